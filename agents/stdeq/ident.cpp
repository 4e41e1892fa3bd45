// The machine's identification.
#include "agents/stdeq/ident.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "agentlib/hw/ioport.h"
#include "agentlib/hw/rom.h"
#include "agentlib/hw/smbios.h"
#include "agentlib/log.h"
#include "agents/stdeq/boardid.h"
#include "agents/stdeq/eisa_config.h"
#include "agents/stdeq/misc.h"
#include "agents/stdeq/reads.h"
#include "agents/stdeq/romdate.h"
#include "agents/stdeq/sinfo.h"
#include "agents/stdeq/smbios_decode.h"
#include "agents/stdeq/smbios_fields.h"
#include "agents/stdeq/stdeq.h"

namespace {

// Collects what identifies the machine from CMOS, ROM variables, EISA board ids, I/O ports and
// SMBIOS, and stores it in the shared sinfo row or through set_keyboard_desc and set_isa_cmos. The
// CMOS machine id steers the choice of product name, while the server system id takes the first
// source that yields text. Collectors that write to sinfo return -1 when it is null; a missing
// optional source is no failure.
constexpr int cmos_machine_id = 0x24;
constexpr int machine_id_by_board = 0x7F;
constexpr const char* generic_name = "Torvek Personal Computer";
constexpr int type_system = 1;
constexpr int type_oem_strings = 11;
constexpr int type_server_id = 195;
constexpr std::uint32_t keyboard_byte = 0x496;
constexpr int text_limit = 255;

// The maker's models by CMOS machine id.
constexpr std::array<const char*, 128> models = [] {
  std::array<const char*, 128> m{};
  // Unlisted ids hold an empty string, not null, so product_name can test the first character
  // directly.
  m.fill("");
  m[0x01] = "Torvek Deskpro 386/20";
  m[0x02] = "Torvek Deskpro 386/25";
  m[0x03] = "Torvek SystemPro";
  m[0x04] = "Torvek Deskpro 486/33";
  m[0x08] = "Torvek SystemPro/LT";
  m[0x0A] = "Torvek ProServe 1000";
  m[0x0B] = "Torvek ProServe 2000";
  m[0x0C] = "Torvek ProServe 4000";
  m[0x10] = "Torvek ProServe 1500";
  m[0x11] = "Torvek ProServe 5000";
  m[0x12] = "Torvek ProServe 6000";
  m[0x20] = "Torvek ProServe DL380";
  m[0x21] = "Torvek ProServe DL580";
  m[0x22] = "Torvek ProServe ML370";
  m[0x23] = "Torvek ProServe ML530";
  return m;
}();

void set_text(int position, const char* text) { row_set_text(sinfo, position, text); }

// The "BOARD" name of a system board id; ours for a board of the maker without an entry.
void system_board_name(const std::uint8_t (&id)[5], char* out, std::size_t size) {
  char text[16];
  std::snprintf(text, sizeof text, "%c%c%c%02X%02X", id[0], id[1], id[2], id[3], id[4]);
  int found = 0;
  const char* name = board_name("BOARD", text, &found);
  if (std::strncmp(name, "TVK", 3) == 0) name = generic_name;
  std::snprintf(out, size, "%s", name);
}

void product_name(int machine_id, char* out, std::size_t size) {
  std::uint8_t id[5];
  const std::uint8_t* s = nullptr;
  // The order matters: a machine id other than 0x7F takes its table name, and 0x7F takes the board
  // name. When that name is not to be had, SMBIOS is asked next and the generic name is the last
  // resort. An unlisted id such as 0x05 does not consult the board.
  if (machine_id != machine_id_by_board && model_name(machine_id)[0] != '\0')
    std::snprintf(out, size, "%s", model_name(machine_id));
  else if (machine_id == machine_id_by_board && eisa_unavailable == 0 &&
           get_system_board_id(id) == 0)
    system_board_name(id, out, size);
  else if (smbios_present() != 0 && find_smbios_struct(type_system, 0, &s) == 1)
    // Name and version together are cut to the attribute.
    std::snprintf(out, size, "%.255s %.10s", string_at(s, 5), string_at(s, 6));
  else
    std::snprintf(out, size, "%s", generic_name);
}

void eisa_serial_number() {
  // Goes on only when is_eisa_machine returns 0 and rom_date_after returns 1; otherwise the serial
  // number attribute keeps what it had.
  if (is_eisa_machine() != 0 || rom_date_after(6, 26, 92) != 1) return;
  char serial[17] = {};
  if (get_system_serial_number(serial) == 0 && serial[0] != '\0')
    set_text(SINFO_SYS_SERIAL_NUM, serial);
}

}  // namespace

const char* model_name(int machine_id) {
  if (machine_id < 0 || machine_id >= static_cast<int>(models.size())) return "";
  return models[static_cast<std::size_t>(machine_id)];
}

int collect_service_number() {
  if (sinfo == nullptr) return -1;
  char text[text_limit + 1] = {};
  int length = text_limit;
  if (read_rom_variable("TKHSRV", text, &length) != 0 || length < 0) length = 0;
  // The buffer has one byte beyond the limit for the terminator, and the clamp keeps the index
  // inside it should the reported length be larger. A failed read stores an empty text.
  text[length > text_limit ? text_limit : length] = '\0';
  set_text(SINFO_SERVICE_NUM, text);
  return 0;
}

int collect_machine_id() {
  if (sinfo == nullptr) return -1;
  std::uint8_t byte = 0;
  if (get_byte(cmos_machine_id, &byte) != 0) {
    write_log(stderr, "Machine ID From Configuration Memory\n");
    return -1;
  }
  // Dropping bit 7 keeps the id within the 128 table entries: 0x83 becomes 3, "Torvek SystemPro".
  int machine_id = byte & 0x7F;
  char name[SINFO_TEXT_SIZE] = {};
  product_name(machine_id, name, sizeof name);
  set_text(SINFO_PRODUCT_NAME, name);

  std::uint8_t id[5];
  // The two product bytes, high one first: 0x07 and 0x10 give 1808. Without a board id the
  // attribute is 0.
  int system_id = eisa_unavailable == 0 && get_system_board_id(id) == 0 ? id[3] * 256 + id[4] : 0;
  item_set_i32(row_attribute(sinfo, SINFO_SYSTEM_ID), system_id);
  item_set_i32(row_attribute(sinfo, SINFO_PRODUCT_ID), machine_id);

  if (smbios_present() != 0 && read_enclosure_strings() == 1) return 0;
  eisa_serial_number();
  return 0;
}

int collect_keyboard() {
  std::uint8_t byte = 0;
  if (read_phys_buffer(keyboard_byte, 1, &byte) != 0) return -1;
  return set_keyboard_desc((byte & 0x10) != 0 ? "101-Key Enhanced Keyboard"
                                              : "AT-Compatible Keyboard");
}

int collect_isa_cmos() {
  std::uint8_t bytes[ISA_CMOS_SIZE] = {};
  // Bytes from 55 up are not read and hold 0xFF; a failed read is stored as 0 and does not stop
  // the loop.
  for (int i = 0; i < ISA_CMOS_SIZE; ++i)
    if (i >= 55)
      bytes[i] = 0xFF;
    else if (get_byte(i, &bytes[i]) != 0)
      bytes[i] = 0;
  return set_isa_cmos(bytes);
}

int collect_server_system_id() {
  if (sinfo == nullptr) return -1;
  char id[SINFO_DATE_SIZE] = {};
  if (is_eisa_machine() == 0) std::snprintf(id, sizeof id, "%s", eisa_system_board_text);
  if (id[0] == '\0') {
    std::uint8_t high = 0, low = 0;
    if (read_io_port(0xC82, &high) == 0 && read_io_port(0xC83, &low) == 0) {
      unsigned word = high * 256u + low;
      // 0 and 0xFFFF count as no id, so the later sources still get their turn.
      if (word != 0 && word != 0xFFFF) std::snprintf(id, sizeof id, "TVK%04x", word);
    }
  }
  const std::uint8_t* s = nullptr;
  bool has_server_id = smbios_present() != 0 && find_smbios_struct(type_server_id, 0, &s) == 1;
  if (id[0] == '\0' && has_server_id) {
    char text[20] = {};
    std::snprintf(text, sizeof text, "%s", string_at(s, 4));
    // Only the text after the mark is kept. A server id structure without the mark leaves the id
    // empty and also rules out the ROM signature below.
    if (const char* mark = std::strstr(text, "0B7A"))
      std::snprintf(id, sizeof id, "TVK%s", mark + 4);
  }
  if (id[0] == '\0' && !has_server_id) {
    int found = 0;
    std::uint16_t value = 0;
    find_vendor_rom_signature(&found, &value);
    // The two bytes of the signature are swapped before printing: 0x1A07 becomes "TVK071a".
    if (found != 0)
      std::snprintf(id, sizeof id, "TVK%04x", static_cast<unsigned>((value >> 8 | value << 8) & 0xFFFF));
  }
  set_text(SINFO_SERVER_SYSTEM_ID, id);
  return 0;
}

int collect_system_product_id() {
  if (sinfo == nullptr) return -1;
  const std::uint8_t* s = nullptr;
  if (smbios_present() == 0 || find_smbios_struct(type_oem_strings, 0, &s) != 1) return 0;
  constexpr std::string_view prefix = "Product ID: ";
  // SMBIOS strings are numbered from 1, with their count in byte 4; the first match ends the
  // search.
  for (int n = 1; n <= u8_at(s, 4); ++n) {
    const char* text = get_smbios_string(s, n);
    if (text != nullptr && std::string_view(text).starts_with(prefix)) {
      set_text(SINFO_SYS_PRODUCT_ID, text + prefix.size());
      return 0;
    }
  }
  return 0;
}
