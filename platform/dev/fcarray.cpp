// Simulated storage systems behind the fibre-channel host adapters: one state file per
// storage system, whose two array controllers answer the array commands and environment
// pages from named fields (the table below), so that a person can describe an array.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/dev/fcsim.h"
#include "platform/dev/le.h"
#include "platform/dev/state_file.h"
#include "platform/root.h"

namespace tvk {

namespace {

// Replies by command code; two that a code alone does not name.
constexpr int DRIVE_STATUS_NOW = 0x1A0;  // drive status (0xA0) with selector 1
// The added bit keeps pages apart from commands, whose codes fit one byte: page 0x83 becomes reply
// 0x1083.
constexpr int PAGE_REPLY = 0x1000;       // | page code: an environment page

// Where a field's value is kept.
enum class scope : std::uint8_t {
  system,      // [system]
  controller,  // [controller SLOT], the answering controller
  partner,     // [controller 1-SLOT]
  object,      // the section of the logical drive, drive, bus, page or event addressed
};

enum class kind : std::uint8_t {
  number,  // little-endian integer of width bytes
  bytes,   // at most width bytes ("text" or hex)
  map,     // drive ids: a u32 bit map, or 8 u16 words at ext under extended maps
  flag,    // sets the bits of width in the byte
  id,      // a drive id byte, at ext under extended maps
};

// One row ties a setting's key to a place in a reply. The type decides how `width` is read: a byte
// count for numbers, an upper limit for bytes, a bit mask for flags; maps and ids ignore it. Maps
// and ids move from `offset` to `ext` when the system has extended maps. A key may have several
// rows in one reply, as "bay" has in 0x15.
struct reply_field {
  int reply;
  scope where;
  std::string_view key;
  std::uint16_t offset;
  kind type;
  std::uint16_t width;
  std::uint16_t ext = 0;
};

// The last argument differs by macro: a byte count here and in BYTES, the extended offset in MAP,
// the bit mask in FLAG.
#define NUM(r, w, k, o, n) {.reply = r, .where = scope::w, .key = k, .offset = o, .type = kind::number, .width = n}
#define BYTES(r, w, k, o, n) {.reply = r, .where = scope::w, .key = k, .offset = o, .type = kind::bytes, .width = n}
#define MAP(r, w, k, o, e) {.reply = r, .where = scope::w, .key = k, .offset = o, .type = kind::map, .width = 0, .ext = e}
#define FLAG(r, w, k, o, m) {.reply = r, .where = scope::w, .key = k, .offset = o, .type = kind::flag, .width = m}

// fill_reply applies the matching rows in table order, so a later row wins where two overlap. A
// "blocks" value of 0x12345 in reply 0x10 puts 45 23 01 00 at bytes 2 to 5.
constexpr reply_field reply_fields[] = {
    // identify logical drive
    NUM(0x10, object, "block-size", 0, 2),
    NUM(0x10, object, "blocks", 2, 4),
    // identify controller
    NUM(0x11, system, "logical-drives", 0, 1),
    BYTES(0x11, controller, "firmware", 5, 4),
    MAP(0x11, system, "present", 18, 54),
    MAP(0x11, system, "external", 22, 70),
    NUM(0x11, system, "board-id", 26, 4),
    BYTES(0x11, controller, "product-revision", 40, 1),
    FLAG(0x11, system, "extended", 41, 0x80),
    NUM(0x11, system, "buses", 44, 1),
    NUM(0x11, system, "clock", 49, 4),
    NUM(0x11, system, "bays", 53, 1),
    FLAG(0x11, controller, "standby", 105, 0x01),
    NUM(0x11, system, "redundancy", 106, 1),
    NUM(0x11, system, "redundancy-error", 108, 1),
    // logical drive status
    NUM(0x12, object, "status", 0, 1),
    MAP(0x12, object, "failed", 1, 539),
    NUM(0x12, object, "remaining", 421, 4),
    {.reply = 0x12, .where = scope::object, .key = "rebuilding", .offset = 425, .type = kind::id,
     .width = 1, .ext = 987},
    MAP(0x12, object, "spares-inactive", 490, 811),
    MAP(0x12, object, "spares-in-use", 494, 827),
    FLAG(0x12, object, "accelerated", 498, 0x01),
    // identify physical drive
    NUM(0x15, object, "bay", 1, 1),
    NUM(0x15, object, "block-size", 2, 2),
    NUM(0x15, object, "blocks", 4, 4),
    BYTES(0x15, object, "model", 12, 40),
    BYTES(0x15, object, "serial", 52, 40),
    BYTES(0x15, object, "firmware", 92, 8),
    NUM(0x15, object, "monitoring", 101, 1),
    NUM(0x15, object, "failure-code", 102, 1),
    NUM(0x15, object, "transfer", 103, 1),
    NUM(0x15, object, "smart", 104, 1),
    NUM(0x15, object, "speed-flags", 106, 1),
    NUM(0x15, object, "bay", 115, 1),
    NUM(0x15, object, "rpm", 116, 4),
    NUM(0x15, object, "drive-type", 120, 1),
    NUM(0x15, object, "sata", 121, 1),
    // logical drive configuration
    NUM(0x50, object, "stamp", 0, 4),
    NUM(0x50, object, "data-drives", 10, 2),
    NUM(0x50, object, "fault-tolerance", 12, 2),
    MAP(0x50, object, "drives", 46, 98),
    NUM(0x50, object, "stripe", 50, 2),
    MAP(0x50, object, "spares", 52, 114),
    NUM(0x50, object, "rebuild-blocks", 78, 4),
    // controller parameters
    NUM(0x64, system, "rebuild-priority", 14, 1),
    NUM(0x64, system, "expand-priority", 15, 1),
    BYTES(0x64, system, "name", 82, 32),
    // bus parameters
    BYTES(0x65, object, "vendor", 8, 8),
    BYTES(0x65, object, "model", 16, 16),
    BYTES(0x65, object, "firmware", 32, 4),
    NUM(0x65, object, "backplane", 36, 1),
    NUM(0x65, object, "failed", 107, 1),
    NUM(0x65, object, "temperature", 108, 1),
    NUM(0x65, object, "monitored", 109, 1),
    NUM(0x65, object, "fan-degraded", 131, 1),
    NUM(0x65, object, "speed", 132, 1),
    NUM(0x65, object, "board-revision", 133, 1),
    BYTES(0x65, object, "serial", 268, 32),
    // subsystem information
    BYTES(0x66, system, "serial", 4, 32),
    BYTES(0x66, controller, "wwn", 36, 8),
    BYTES(0x66, controller, "serial", 44, 32),
    BYTES(0x66, controller, "accel-serial", 76, 32),
    BYTES(0x66, partner, "wwn", 108, 8),
    BYTES(0x66, partner, "serial", 116, 32),
    BYTES(0x66, partner, "accel-serial", 148, 32),
    BYTES(0x66, system, "system-board-serial", 180, 23),
    BYTES(0x66, system, "system-board-revision", 203, 3),
    BYTES(0x66, system, "power-board-serial", 212, 23),
    BYTES(0x66, system, "power-board-revision", 235, 3),
    BYTES(0x66, system, "scsi-board-serial", 244, 23),
    BYTES(0x66, system, "scsi-board-revision", 267, 3),
    BYTES(0x66, system, "fan-serial", 276, 23),
    BYTES(0x66, system, "fan-revision", 299, 3),
    BYTES(0x66, system, "supply-1-serial", 308, 23),
    BYTES(0x66, system, "supply-1-revision", 331, 3),
    BYTES(0x66, system, "supply-1-firmware", 334, 2),
    BYTES(0x66, system, "supply-2-serial", 340, 23),
    BYTES(0x66, system, "supply-2-revision", 363, 3),
    BYTES(0x66, system, "supply-2-firmware", 366, 2),
    BYTES(0x66, system, "wwn", 420, 8),
    // logical drive parameters
    NUM(0x70, object, "auto-reliability", 100, 2),
    // drive status, selector 0
    BYTES(0xA0, object, "serial", 0, 20),
    BYTES(0xA0, object, "firmware", 20, 8),
    BYTES(0xA0, object, "model", 28, 40),
    NUM(0xA0, object, "reference-time", 68, 4),
    NUM(0xA0, object, "reads", 72, 4),
    NUM(0xA0, object, "reads-high", 76, 4),
    NUM(0xA0, object, "hard-read-errors", 80, 4),
    NUM(0xA0, object, "read-retries", 84, 4),
    NUM(0xA0, object, "writes", 96, 4),
    NUM(0xA0, object, "writes-high", 100, 4),
    NUM(0xA0, object, "hard-write-errors", 104, 4),
    NUM(0xA0, object, "write-retries", 108, 4),
    NUM(0xA0, object, "seeks", 112, 4),
    NUM(0xA0, object, "seeks-high", 116, 4),
    NUM(0xA0, object, "seek-errors", 120, 4),
    NUM(0xA0, object, "seek-errors-high", 124, 4),
    NUM(0xA0, object, "spin-up", 132, 2),
    NUM(0xA0, object, "function-1", 136, 2),
    NUM(0xA0, object, "function-2", 138, 2),
    NUM(0xA0, object, "function-3", 140, 2),
    NUM(0xA0, object, "reallocations", 146, 4),
    NUM(0xA0, object, "other-timeouts", 152, 2),
    NUM(0xA0, object, "read-failures", 158, 2),
    NUM(0xA0, object, "write-failures", 160, 2),
    NUM(0xA0, object, "format-errors", 162, 2),
    NUM(0xA0, object, "not-ready", 166, 4),
    NUM(0xA0, object, "bus-faults", 178, 4),
    NUM(0xA0, object, "hot-plugs", 182, 4),
    NUM(0xA0, object, "media-errors", 198, 2),
    NUM(0xA0, object, "hardware-errors", 200, 2),
    NUM(0xA0, object, "aborted-commands", 202, 2),
    NUM(0xA0, object, "spin-up-errors", 204, 2),
    NUM(0xA0, object, "bad-target-errors", 206, 2),
    // drive status, selector 1: the current values
    NUM(DRIVE_STATUS_NOW, object, "now-spin-up", 132, 2),
    NUM(DRIVE_STATUS_NOW, object, "now-function-1", 136, 2),
    NUM(DRIVE_STATUS_NOW, object, "now-function-2", 138, 2),
    NUM(DRIVE_STATUS_NOW, object, "now-function-3", 140, 2),
    // drive thresholds
    NUM(0xA2, object, "spin-up-threshold", 42, 2),
    NUM(0xA2, object, "function-1-threshold", 46, 2),
    NUM(0xA2, object, "function-2-threshold", 48, 2),
    NUM(0xA2, object, "function-3-threshold", 50, 2),
    NUM(0xA2, object, "reallocation-threshold", 52, 4),
    // drive monitoring controls
    NUM(0xA4, object, "control-spin-up", 28, 2),
    NUM(0xA4, object, "control-function-1", 32, 2),
    NUM(0xA4, object, "control-function-2", 34, 2),
    NUM(0xA4, object, "control-function-3", 36, 2),
    NUM(0xA4, object, "control-reallocations", 40, 2),
    // accelerator status
    NUM(0xC1, controller, "accel-unserved", 0, 4),
    NUM(0xC1, controller, "accel-read-cache", 4, 2),
    NUM(0xC1, controller, "accel-write-cache", 6, 2),
    NUM(0xC1, controller, "accel-none", 8, 1),
    NUM(0xC1, controller, "accel-flags", 32, 4),
    NUM(0xC1, controller, "accel-error", 36, 2),
    NUM(0xC1, controller, "accel-memory", 38, 2),
    NUM(0xC1, controller, "batteries", 40, 2),
    NUM(0xC1, controller, "batteries-charged", 42, 2),
    NUM(0xC1, controller, "accel-read-errors", 44, 2),
    NUM(0xC1, controller, "accel-write-errors", 46, 2),
    NUM(0xC1, controller, "batteries-failed", 208, 2),
    // event notification
    NUM(0xD0, object, "class", 4, 2),
    NUM(0xD0, object, "subclass", 6, 2),
    NUM(0xD0, object, "detail", 8, 2),
    BYTES(0xD0, object, "state", 12, 2),
    // environment pages
    NUM(PAGE_REPLY | 0x83, object, "fan", 4, 1),
    NUM(PAGE_REPLY | 0x84, object, "supply-1", 2, 1),
    NUM(PAGE_REPLY | 0x84, object, "supply-2", 4, 1),
    BYTES(PAGE_REPLY | 0x85, object, "sensor-1", 2, 4),
    BYTES(PAGE_REPLY | 0x85, object, "sensor-2", 6, 4),
    BYTES(PAGE_REPLY | 0x85, object, "sensor-3", 10, 4),
    BYTES(PAGE_REPLY | 0x85, object, "sensor-4", 14, 4),
    NUM(PAGE_REPLY | 0x87, object, "bays", 4, 1),
    NUM(PAGE_REPLY | 0x87, object, "duplex", 6, 1),
};

#undef NUM
#undef BYTES
#undef MAP
#undef FLAG

constexpr std::size_t ext_map_size = 16;  // 8 buses of 16 bays, one u16 word each
// One byte per spare holds the drive it replaced, indexed by the whole spare id in the first area
// and by its low seven bits in the extended one.
constexpr std::size_t replaced_base = 499, replaced_ext_base = 843;

// The sections one reply reads.
struct reply_context {
  // Points into the caller's state_file, which must outlive the context.
  const dev_state* state;
  int slot;
  // Section indexes, -1 while absent. begin sets the first three; `object` is chosen later for
  // each command or page.
  int system = -1, controller = -1, partner = -1, object = -1;
  bool extended = false;
};

// A result of -1 makes fill_reply skip the field, so a missing section leaves zeros or base bytes.
int section_of(const reply_context& c, scope where) {
  switch (where) {
    case scope::system: return c.system;
    case scope::controller: return c.controller;
    case scope::partner: return c.partner;
    case scope::object: return c.object;
  }
  return -1;
}

// Blanks, tabs and commas separate alike and may repeat, so "1, 2,,5" gives three numbers and an
// empty value an empty list. The first item that is not a number ends the parse with -1, leaving
// the earlier items in `out`.
int int_list(std::string_view value, std::vector<std::int64_t>* out) {
  out->clear();
  std::size_t i = 0;
  while (i < value.size()) {
    if (value[i] == ' ' || value[i] == '\t' || value[i] == ',') {
      ++i;
      continue;
    }
    std::size_t end = value.find_first_of(" \t,", i);
    if (end == std::string_view::npos) end = value.size();
    std::int64_t n = 0;
    if (state_int(value.substr(i, end - i), &n) != 0) return -1;
    out->push_back(n);
    i = end;
  }
  return 0;
}

// A list that does not parse contains nothing, so a malformed "fail" setting fails no command.
bool in_list(std::string_view value, std::int64_t n) {
  std::vector<std::int64_t> items;
  return int_list(value, &items) == 0 && std::find(items.begin(), items.end(), n) != items.end();
}

// Writes bytes at offset, as far as the reply reaches.
void put_bytes(std::span<std::uint8_t> data, std::size_t offset, const std::uint8_t* p, std::size_t n) {
  // Bytes past the end of the reply are dropped silently, which lets a caller with a short buffer
  // get the front of a long reply. The test for n also keeps memcpy from an empty vector's null
  // pointer.
  if (n == 0 || offset >= data.size()) return;
  std::memcpy(data.data() + offset, p, std::min(n, data.size() - offset));
}

// Writes the low `width` bytes, lowest first, and drops the rest: 0x12345 at width 2 becomes 45
// 23. The width must not exceed 8, because put_bytes copies that many bytes from the local array.
void put_number(std::span<std::uint8_t> data, std::size_t offset, std::uint64_t v, std::size_t width) {
  std::uint8_t b[8] = {};
  for (std::size_t k = 0; k < width && k < sizeof b; ++k) b[k] = static_cast<std::uint8_t>(v >> (8 * k));
  put_bytes(data, offset, b, width);
}

// A drive map of ids at the field's offset, in the system's encoding. 0 or EIO.
int put_map(std::span<std::uint8_t> data, const reply_field& f, bool extended,
            std::span<const std::int64_t> ids) {
  // Extended ids run from 0x80 to 0xFF, with the bus in bits 4 to 6 and the bay in the low four.
  // Id 0x9A is bus 1, bay 10, so it sets bit 2 of byte 3, which is bit 10 of the second
  // little-endian word.
  if (extended) {
    std::uint8_t words[ext_map_size] = {};
    for (std::int64_t id : ids) {
      if (id < 0x80 || id > 0xFF) return EIO;
      int bus = static_cast<int>(id >> 4) & 7, bay = static_cast<int>(id) & 15;
      words[2 * bus + bay / 8] |= static_cast<std::uint8_t>(1u << (bay % 8));
    }
    put_bytes(data, f.ext, words, sizeof words);
    return 0;
  }
  // Here the id is the bit number: ids 0 and 5 give 0x21. An id above 31 is refused, since the
  // shift would be undefined.
  std::uint32_t bits = 0;
  for (std::int64_t id : ids) {
    if (id < 0 || id > 31) return EIO;
    bits |= 1u << id;
  }
  put_number(data, f.offset, bits, 4);
  return 0;
}

// The match is exact and in lower case; other words count as no and raise no error.
bool is_yes(std::string_view value) {
  return value == "1" || value == "yes" || value == "on" || value == "true";
}

// Converts one setting into its reply bytes. A value that does not parse gives EIO, which
// fill_reply passes on, so one bad setting fails the whole reply; a flag is the exception and
// simply stays unset.
int put_field(std::span<std::uint8_t> data, const reply_field& f, bool extended,
              std::string_view value) {
  std::int64_t n = 0;
  switch (f.type) {
    case kind::number:
      if (state_int(value, &n) != 0) return EIO;
      // A number too large for its field is cut to the low bytes, whereas the id case below
      // rejects what does not fit one byte.
      put_number(data, f.offset, static_cast<std::uint64_t>(n), f.width);
      return 0;
    case kind::id:
      if (state_int(value, &n) != 0 || n < 0 || n > 0xFF) return EIO;
      put_number(data, extended ? f.ext : f.offset, static_cast<std::uint64_t>(n), 1);
      return 0;
    case kind::flag:
      // Bits are only ever set, so a "no" does not clear a bit that came from the base bytes. The
      // bounds test is needed because this write bypasses put_bytes.
      if (f.offset < data.size() && is_yes(value))
        data[f.offset] |= static_cast<std::uint8_t>(f.width);
      return 0;
    case kind::bytes: {
      std::vector<std::uint8_t> bytes;
      if (state_bytes(value, &bytes, nullptr) != 0) return EIO;
      // A longer value is cut to the field; a shorter one is not padded, so the rest keeps its
      // zeros or base bytes.
      put_bytes(data, f.offset, bytes.data(), std::min<std::size_t>(bytes.size(), f.width));
      return 0;
    }
    case kind::map: {
      std::vector<std::int64_t> ids;
      if (int_list(value, &ids) != 0) return EIO;
      return put_map(data, f, extended, ids);
    }
  }
  return EIO;
}

// Returns the first row for the pair. derived_fields dereferences the result unchecked for reply
// 0x11 and "present", so that row must stay in the table.
const reply_field* find_field(int reply, std::string_view key) {
  for (const auto& f : reply_fields)
    if (f.reply == reply && f.key == key) return &f;
  return nullptr;
}

// Ids of the sections of a kind, in file order.
std::vector<std::int64_t> section_ids(const dev_state& state, std::string_view kind) {
  std::vector<std::int64_t> ids;
  for (int s = state_next_section(state, kind); s >= 0; s = state_next_section(state, kind, s)) {
    std::int64_t n = 0;
    // A section whose id is not a number is left out instead of failing the reply.
    if (state_int(state_section_id(state, s), &n) == 0) ids.push_back(n);
  }
  return ids;
}

// What the table does not hold: counts and maps a person need not write, the replaced
// drives of the spares, the answering controller's slot.
int derived_fields(const reply_context& c, int reply, std::span<std::uint8_t> data) {
  const dev_state& st = *c.state;
  // Tests whether the key exists, not what it holds: a count written as 0 is kept and not replaced
  // by a derived one.
  auto missing = [&](int section, std::string_view key) {
    return section < 0 || state_next_entry(st, section, key) < 0;
  };
  switch (reply) {
    case 0x11:
      // With three "[logical N]" sections and no "logical-drives" setting, byte 0 becomes 3.
      if (missing(c.system, "logical-drives"))
        put_number(data, 0, section_ids(st, "logical").size(), 1);
      if (missing(c.system, "present")) {
        std::vector<std::int64_t> ids = section_ids(st, "drive");
        // The ids of the drive sections must suit the map encoding in use, otherwise put_map fails
        // the reply with EIO.
        return put_map(data, *find_field(0x11, "present"), c.extended, ids);
      }
      return 0;
    case 0x12:
      // "replaced.SPARE = DRIVE": the drive that the spare replaced
      for (int e = state_next_entry(st, c.object, ""); e >= 0; e = state_next_entry(st, c.object, "", e)) {
        // The empty key walks every entry of the section, so the other settings of the logical
        // drive are passed over by their prefix.
        std::string_view key = state_entry_key(st, e);
        std::int64_t spare = 0, drive = 0;
        if (!key.starts_with("replaced.")) continue;
        if (state_int(key.substr(9), &spare) != 0 || spare < 0 || spare > 0xFF ||
            state_int(state_entry_value(st, e), &drive) != 0)
          return EIO;
        // Spare 0x83 that replaced drive 0x81 writes 0x81 at byte 846 (843 + 3) with extended
        // maps, and at byte 630 (499 + 131) without.
        std::size_t at = c.extended ? replaced_ext_base + (spare & 0x7F) : replaced_base + spare;
        put_number(data, at, static_cast<std::uint64_t>(drive), 1);
      }
      return 0;
    case 0x50:
      // The count is the length of the "drives" list, so four ids give 4. The data drives
      // therefore include those holding parity or mirror copies unless the state names a count
      // itself.
      if (missing(c.object, "data-drives") && c.object >= 0) {
        std::vector<std::int64_t> ids;
        if (int_list(state_get(st, c.object, "drives"), &ids) != 0) return EIO;
        put_number(data, 10, ids.size(), 2);
      }
      return 0;
    case 0x65:
      // An existing bus section has a backplane unless it says otherwise; a missing section leaves
      // the byte at 0.
      if (missing(c.object, "backplane") && c.object >= 0) put_number(data, 36, 1, 1);
      return 0;
    case 0x66:
      put_number(data, 0, static_cast<std::uint64_t>(c.slot), 1);
      return 0;
    default:
      // A page starts with its own code: reply 0x1083 stores 0x83 in byte 0.
      if (reply & PAGE_REPLY) put_number(data, 0, static_cast<std::uint64_t>(reply & 0xFF), 1);
      return 0;
  }
}

// "data.REPLY = bytes" is the reply's base, "at.REPLY.OFFSET = bytes" overrides what the
// named fields wrote; both in the section of the primary scope.
int raw_bytes(const reply_context& c, int reply, int section, bool base, std::span<std::uint8_t> data) {
  // fill_reply calls this twice, first for the base and last for the overrides. With no primary
  // section there are no raw bytes, which is no error.
  const dev_state& st = *c.state;
  if (section < 0) return 0;
  for (int e = state_next_entry(st, section, ""); e >= 0; e = state_next_entry(st, section, "", e)) {
    std::string_view key = state_entry_key(st, e);
    std::string_view prefix = base ? "data." : "at.";
    if (!key.starts_with(prefix)) continue;
    key.remove_prefix(prefix.size());
    std::int64_t offset = 0, id = 0;
    std::size_t dot = key.find('.');
    // After "data." the whole rest of the key is the reply number, and the offset stays 0. After
    // "at." it splits at the first dot: "at.18.107" is reply 18 (0x12), byte 107. Drive status
    // with selector 1 and the pages go by their own numbers, 416 (0x1A0) and 4096 plus the page
    // code.
    if (base) {
      if (state_int(key, &id) != 0) return EIO;
    } else if (dot == std::string_view::npos || state_int(key.substr(0, dot), &id) != 0 ||
               state_int(key.substr(dot + 1), &offset) != 0 || offset < 0) {
      return EIO;
    }
    // The key is parsed before this test, so a malformed key fails every reply drawn from the
    // section, while a malformed value fails only its own reply.
    if (id != reply) continue;
    std::vector<std::uint8_t> bytes;
    if (state_bytes(state_entry_value(st, e), &bytes, nullptr) != 0) return EIO;
    put_bytes(data, static_cast<std::size_t>(offset), bytes.data(), bytes.size());
  }
  return 0;
}

// Builds a reply in layers, each overwriting the one before: zeros, the "data." base, the table's
// fields, the derived fields, the "at." overrides. For byte 0 of reply 0x12, "status" beats
// "data.18" and "at.18.0" beats both. `primary` is the section that holds the raw bytes; the named
// fields may come from other sections.
int fill_reply(const reply_context& c, int reply, int primary, std::span<std::uint8_t> data) {
  std::fill(data.begin(), data.end(), 0);
  if (int err = raw_bytes(c, reply, primary, true, data); err != 0) return err;
  for (const auto& f : reply_fields) {
    if (f.reply != reply) continue;
    int section = section_of(c, f.where);
    if (section < 0) continue;
    int entry = state_next_entry(*c.state, section, f.key);
    // An absent setting leaves what the base put there, so a state file needs to name only the
    // values that matter.
    if (entry < 0) continue;
    if (int err = put_field(data, f, c.extended, state_entry_value(*c.state, entry)); err != 0) return err;
  }
  if (int err = derived_fields(c, reply, data); err != 0) return err;
  return raw_bytes(c, reply, primary, false, data);
}

// BLINK_DRIVE_TRAY: the requested time (1 stops), the drives with bit 0 of byte 8 + id, and
// when it started.
int blink(dev_state& state, std::span<const std::uint8_t> data) {
  // The drive flags start at byte 8, so a shorter block is refused; one that ends before the last
  // drive simply flags fewer drives.
  if (data.size() < 8) return EIO;
  std::uint32_t time = le_get32(data.data());
  std::string drives;
  // A time of 1 skips the loop and leaves the list empty. The bound of 256 keeps both hex digits
  // in range; the flag of drive 0x81 is at byte 137.
  for (std::size_t id = 0; time != 1 && 8 + id < data.size() && id < 256; ++id) {
    if ((data[8 + id] & 1) == 0) continue;
    if (!drives.empty()) drives += ' ';
    drives += "0x";
    static constexpr char digits[] = "0123456789ABCDEF";
    drives += digits[id >> 4];
    drives += digits[id & 15];
  }
  int section = state_section(state, "blink", "");
  // The section is created by the first request and reused afterwards, so a new request replaces
  // the running one.
  if (section < 0) section = state_add_section(&state, "blink", "");
  // The stop request is stored as 0, which blink_sense takes as nothing blinking.
  state_set(&state, section, "time", std::to_string(time == 1 ? 0 : time));
  state_set(&state, section, "drives", drives);
  // Wall-clock seconds go into the state, so a later call can work out the elapsed time with no
  // timer running.
  state_set(&state, section, "started", std::to_string(static_cast<long long>(std::time(nullptr))));
  return 0;
}

// SENSE_BLINKING_DRIVE_TRAY: the requested time, the seconds since it started and the
// drives blinking; once the time has run out nothing blinks any more.
int blink_sense(dev_state& state, std::span<std::uint8_t> data) {
  // Cleared first, so the early returns for no request and for an expired one both answer an idle
  // tray.
  std::fill(data.begin(), data.end(), 0);
  int section = state_section(state, "blink", "");
  if (section < 0) return 0;
  std::vector<std::int64_t> ids;
  if (int_list(state_get(state, section, "drives"), &ids) != 0) return EIO;
  const std::int64_t time = fc_number(state, section, "time", 0);
  const std::int64_t started = fc_number(state, section, "started", 0);
  // Clamped at 0 in case the clock was set back after the start.
  const std::int64_t elapsed = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::time(nullptr)) - started);
  // A request for 10 seconds started at 100 reports 9 elapsed at 109 and is over at 110.
  if (time == 0 || elapsed >= time) {
    // Clears the record only while something is left in it, so repeated polling of an idle tray
    // changes no state.
    if (!ids.empty() || time != 0) {
      state_set(&state, section, "time", "0");
      state_set(&state, section, "drives", "");
    }
    return 0;
  }
  put_number(data, 0, static_cast<std::uint64_t>(time), 4);
  put_number(data, 4, static_cast<std::uint64_t>(elapsed), 4);
  for (std::int64_t id : ids) {
    if (id < 0 || id > 0xFF) return EIO;
    // A drive whose flag lies beyond the caller's buffer is left out without an error.
    if (8 + static_cast<std::size_t>(id) < data.size()) data[8 + id] |= 1;
  }
  return 0;
}

// The next unread event this controller may report; -1 when the queue is empty.
int next_event(const dev_state& state, int slot) {
  for (int s = state_next_section(state, "event"); s >= 0; s = state_next_section(state, "event", s)) {
    if (state_flag(state, s, "read")) continue;
    // An event with no "slot" setting matches whichever controller asks. The read mark is shared,
    // so such an event is reported once, to the first to ask, and not once per controller.
    if (fc_number(state, s, "slot", slot) == slot) return s;
  }
  return -1;
}

// The section a command addresses and whether a missing one fails it.
struct target {
  // An empty kind means the command addresses no section by id.
  std::string_view kind;
  std::int64_t id = 0;
  bool required = false;
};

// The id comes from a different place for each group of commands: the unit, parameter byte 3 or
// parameter byte 0. A missing physical drive is an error, while a missing logical drive or bus
// still gets a reply without its fields. The event command falls to the default because its
// section comes from the queue.
target target_of(const fc_command& cmd) {
  switch (cmd.opcode) {
    case 0x10: case 0x12: case 0x50: case 0x70:
      return {"logical", cmd.unit, false};
    case 0x15:
      return {"drive", cmd.param[3], true};
    case 0xA0: case 0xA2: case 0xA4:
      return {"drive", cmd.param[0], true};
    case 0x65:
      return {"bus", cmd.param[3], false};
    default:
      return {};
  }
}

// A command absent from this list fails with EIO before anything else is looked at, so a new one
// needs an entry here as well as its table rows.
bool known_command(std::uint8_t opcode) {
  static constexpr std::uint8_t codes[] = {0x10, 0x11, 0x12, 0x15, 0x16, 0x17, 0x50, 0x64,
                                           0x65, 0x66, 0x70, 0xA0, 0xA2, 0xA4, 0xC1, 0xD0};
  return std::find(std::begin(codes), std::end(codes), opcode) != std::end(codes);
}

// Opens the storage system and finds the answering controller: 0 or an errno value.
int begin(std::string_view system, int slot, state_file* file, reply_context* c) {
  // Limiting the slot to 0 or 1 is what makes 1 - slot the partner. The path is checked before it
  // is used to open a state file.
  if (!fc_valid_system_path(system) || slot < 0 || slot > 1) return ENXIO;
  if (int err = state_file_begin(rooted(system), file); err != 0) return err;
  c->state = &file->state;
  c->slot = slot;
  c->system = state_section(file->state, "system", "");
  c->controller = fc_numbered_section(file->state, "controller", slot);
  // The partner may be absent; its fields are then left out of the reply.
  c->partner = fc_numbered_section(file->state, "controller", 1 - slot);
  c->extended = c->system >= 0 && state_flag(file->state, c->system, "extended");
  // This failure comes after the state file was begun, so the caller must still end the file.
  if (c->controller < 0 || state_flag(file->state, c->controller, "dead")) return EIO;
  return 0;
}

int answer_command(state_file& file, reply_context& c, const fc_command& cmd,
                   std::span<std::uint8_t> data) {
  dev_state& st = file.state;
  // The controller's "fail" list refuses a command for everything behind it, the addressed
  // section's list only for that object. This check precedes every state change, so a refused
  // event command leaves its event unread.
  if (!known_command(cmd.opcode) || in_list(state_get(st, c.controller, "fail"), cmd.opcode))
    return EIO;
  target t = target_of(cmd);
  if (!t.kind.empty()) {
    c.object = fc_numbered_section(st, t.kind, t.id);
    if (c.object < 0 && t.required) return EIO;
    if (c.object >= 0 && in_list(state_get(st, c.object, "fail"), cmd.opcode)) return EIO;
  }
  switch (cmd.opcode) {
    case 0x16:
      return blink(st, data);
    case 0x17:
      return blink_sense(st, data);
    case 0xD0: {
      // The queue is tested here and not by target_of, since an empty one is a success with an
      // all-zero reply.
      c.object = next_event(st, c.slot);
      if (c.object < 0) {
        std::fill(data.begin(), data.end(), 0);
        return 0;
      }
      // Marking the event read makes the next call move on to the one after it.
      state_set(&st, c.object, "read", "yes");
      return fill_reply(c, 0xD0, c.object, data);
    }
    case 0x11: case 0x64: case 0x66: case 0xC1:
      // The controller section is the primary one here, though many of the fields come from
      // "[system]". Raw "data." and "at." settings for these replies therefore belong in
      // "[controller SLOT]".
      return fill_reply(c, cmd.opcode, c.controller, data);
    case 0xA0:
      // The selector in parameter byte 1 swaps the table rows, while the "fail" lists above know
      // both variants as 0xA0.
      return fill_reply(c, cmd.param[1] == 1 ? DRIVE_STATUS_NOW : 0xA0, c.object, data);
    default:
      return fill_reply(c, cmd.opcode, c.object, data);
  }
}

}  // namespace

// Runs one array command as a single pass over the state file: begin opens it and finds the
// sections, answer_command fills the reply and may edit the state, and state_file_end receives the
// outcome. Both steps share that one exit, so a failure of either reaches it.
int fc_array_command(std::string_view system, int slot, const fc_command& command,
                     std::span<std::uint8_t> data) {
  state_file file;
  reply_context c;
  int err = begin(system, slot, &file, &c);
  if (err == 0) err = answer_command(file, c, command, data);
  return state_file_end(&file, err);
}

int fc_array_page(std::string_view system, int slot, int target, int page,
                  std::span<std::uint8_t> data) {
  state_file file;
  reply_context c;
  int err = begin(system, slot, &file, &c);
  if (err == 0) {
    const dev_state& st = file.state;
    for (int s = state_next_section(st, "page"); s >= 0; s = state_next_section(st, "page", s)) {
      std::int64_t code = 0;
      // A page is matched by code and by target, and a section that names no target stands for
      // target 1. The first match in file order wins.
      if (state_int(state_section_id(st, s), &code) == 0 && code == page &&
          fc_number(st, s, "target", 1) == target) {
        c.object = s;
        break;
      }
    }
    // Unlike a missing logical drive, a page with no section is an error, as is one with its
    // "fail" flag set.
    if (c.object < 0 || state_flag(st, c.object, "fail")) err = EIO;
    else err = fill_reply(c, PAGE_REPLY | page, c.object, data);
  }
  return state_file_end(&file, err);
}

}  // namespace tvk
