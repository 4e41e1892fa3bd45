// Drive addressing and the drive-map tests of the selected controller.
#include "agents/array/drives.h"

#include <cstdio>

#include "agentlib/log.h"

namespace {

constexpr int small_drives = 14;
constexpr int small_per_bus = 7;
constexpr int max_per_bus = 16;  // bits of a map word

// A bit number outside 0 to 31 reads as clear, which also keeps the shift defined.
bool bit_set(uint32_t value, int bit) { return bit >= 0 && bit < 32 && ((value >> bit) & 1u) != 0; }

// The scheme's place of drive n in a map whose small-map form is word n / 7, bit n % 7.
bool map_word_bit(int n, int* word, int* bit) {
  if (n < 0) return false;
  if (addressing_scheme() == drive_scheme::small_map) {
    *word = n / small_per_bus;
    *bit = n % small_per_bus;
    // Drive 9 gives word 1, bit 2; drive 56 would need word 8 and is refused.
    return *word < ARRAY_MAX_BUSES;
  }
  return drive_word_bit(n, word, bit);
}

bool in_map(const drive_map& map, int word, int bit) { return bit_set(map[word], bit); }

}  // namespace

drive_scheme addressing_scheme() {
  // The family is tested first, so the flag byte plays no part for SAS. For the others the answer
  // depends on id_ctlr, so ID_CTLR must have been read for this controller.
  if (current.family == array_family::sas) return drive_scheme::sas;
  return (current.id_ctlr[IDC_FLAGS] & 0x80) != 0 ? drive_scheme::big_map
                                                  : drive_scheme::small_map;
}

bool big_maps() { return addressing_scheme() == drive_scheme::big_map; }

// Must run after ID_CTLR and before a big-map lookup, since drive_word_bit divides by the
// drives_per_bus set here.
void set_drive_addressing() {
  switch (addressing_scheme()) {
    case drive_scheme::small_map:
      current.drives_per_bus = small_per_bus;
      current.drive_count = small_drives;
      return;
    case drive_scheme::sas:
      current.drives_per_bus = ARRAY_MAX_DRIVES;
      current.drive_count = ARRAY_MAX_DRIVES;
      return;
    case drive_scheme::big_map:
      break;
  }
  int buses = current.id_ctlr[IDC_BUSES];
  int per_bus = current.id_ctlr[IDC_DRIVES_PER_BUS];
  // The cuts keep drive numbers within the maps: 10 buses of 20 drives become 8 of 16, a
  // drive_count of 128.
  if (buses > ARRAY_MAX_BUSES) {
    write_log(stderr, "\nController reports %d buses, device: %s, slot: %d; %d are watched\n",
              buses, current.device, current.slot_number, ARRAY_MAX_BUSES);
    buses = ARRAY_MAX_BUSES;
  }
  if (per_bus > max_per_bus) {
    write_log(stderr,
              "\nController reports %d drives a bus, device: %s, slot: %d; %d are watched\n",
              per_bus, current.device, current.slot_number, max_per_bus);
    per_bus = max_per_bus;
  }
  if (per_bus == 0 && buses != 0)
    write_log(stderr, "\nController reports no drives a bus, device: %s, slot: %d\n",
              current.device, current.slot_number);
  current.drives_per_bus = per_bus;
  current.drive_count = buses * per_bus;
}

bool drive_word_bit(int n, int* word, int* bit) {
  if (n < 0) return false;
  if (addressing_scheme() == drive_scheme::sas) {
    *word = n >> 4;
    *bit = n & 15;
  } else {
    // set_drive_addressing can leave 0 drives a bus; without this test the next lines would divide
    // by zero.
    if (current.drives_per_bus <= 0) return false;
    *word = n / current.drives_per_bus;
    *bit = n % current.drives_per_bus;
  }
  // With 14 drives a bus, drive 17 is word 1, bit 3.
  return *word < ARRAY_MAX_BUSES && *bit < max_per_bus;
}

int drive_present(int n) {
  // The small presence map is one 32-bit word indexed straight by drive number, without the split
  // into sevens.
  if (addressing_scheme() == drive_scheme::small_map)
    return bit_set(reply_u32(current.id_ctlr, IDC_SMALL_PRESENCE), n) ? 1 : 0;
  int word = 0, bit = 0;
  if (!drive_word_bit(n, &word, &bit)) return 0;
  return bit_set(reply_u16(current.id_ctlr, IDC_BIG_PRESENCE + 2 * word), bit) ? 1 : 0;
}

int drive_configured(int n) { return drive_in_map_flat(n, current.configured); }

int drive_in_map(int n, const drive_map& map) {
  int word = 0, bit = 0;
  return map_word_bit(n, &word, &bit) && in_map(map, word, bit) ? 1 : 0;
}

// For small maps, drive 9 is bit 9 of word 0 here but word 1, bit 2 in drive_in_map. A map must be
// read in the form it was written in; the configured map is written flat.
int drive_in_map_flat(int n, const drive_map& map) {
  if (addressing_scheme() == drive_scheme::small_map) return bit_set(map[0], n) ? 1 : 0;
  return drive_in_map(n, map);
}

void drive_map_set(drive_map& map, int n) {
  int word = 0, bit = 0;
  // A drive without a place in the map is dropped silently.
  if (map_word_bit(n, &word, &bit)) map[word] = static_cast<uint16_t>(map[word] | 1u << bit);
}

int drive_bus(int n) {
  switch (addressing_scheme()) {
    case drive_scheme::sas:
      return n >> 4;
    case drive_scheme::big_map:
      return current.drives_per_bus > 0 ? n / current.drives_per_bus : 0;
    case drive_scheme::small_map:
      break;
  }
  return current.extended_firmware && n > 6 ? 1 : 0;
}

int any_configured_drive() {
  if (addressing_scheme() == drive_scheme::small_map) return 1;
  // A drive_count of 0 gives 15 / 16 = 0 words, so the loop is skipped and the answer is 0.
  int words = (current.drive_count + 15) / 16;
  if (words > ARRAY_MAX_BUSES) words = ARRAY_MAX_BUSES;
  for (int w = 0; w < words; ++w)
    if (current.configured[w] != 0) return 1;
  return 0;
}

int drive_number_base() {
  uint32_t low = current.board_id & 0xFF;
  return low == 0x01 || low == 0x02 ? 1 : 0;
}
