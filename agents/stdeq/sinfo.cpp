// The system information object, the agent's module row of the system information MIB and
// the set handler of the writable system information attributes.
#include "agents/stdeq/sinfo.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "agentlib/agent/runtime.h"
#include "agentlib/command.h"
#include "agentlib/hw/rom.h"
#include "agents/stdeq/names.h"
#include "agents/stdeq/reads.h"
#include "agents/stdeq/reboot.h"
#include "agents/stdeq/stdeq.h"
#include "platform/root.h"

// Builds the agent's two objects from tables of typed columns, fills them with starting values and
// writes them. Creation and rewriting share one path, object_entry, which keeps a new object in
// its global pointer, has a define function fill it through that pointer and then writes it.
// Changes from outside arrive at sinfo_set, which picks a setter by the attribute's position. The
// setters here check the value in both phases and store it only outside SET_GET. An object must
// have been created before it can be rewritten.
OBJECT_T* sinfo = nullptr;

namespace {

OBJECT_T* sinfo1 = nullptr;

constexpr stdeq_column S4{.size = 4, .type = SIGNED};
constexpr stdeq_column text(int size) { return {.size = size, .type = STRING}; }
// Takes the column by value, so S4 itself stays as it is and only the returned copy becomes
// writable through sinfo_set.
constexpr stdeq_column settable(stdeq_column column) {
  column.access = RD_WR;
  column.handler = sinfo_set;
  return column;
}
constexpr stdeq_column R4 = settable(S4);

// Entries belong to the positions of sinfo_attribute by order alone, so a new attribute needs the
// same place here as in the enum. The static_assert below checks the count and would not notice
// two swapped entries. The RD_WR entry without a handler is SINFO_POLL_FREQ.
constexpr auto sinfo_attributes = stdeq_named(
    NAMES_SINFO,
    {R4, S4, text(SINFO_TEXT_SIZE), S4, text(SINFO_TEXT_SIZE), text(7),
     S4, S4, S4, S4, S4, S4, S4, S4, S4, S4, S4, S4,
     R4, text(SINFO_DATE_SIZE), text(SINFO_DATE_SIZE), S4, S4, S4,
     {.size = 4, .type = SIGNED, .access = RD_WR},
     R4, settable(text(SINFO_TEXT_SIZE)), R4,
     text(SINFO_TEXT_SIZE), text(SINFO_TEXT_SIZE), text(SINFO_DATE_SIZE),
     text(SINFO_TEXT_SIZE)});
static_assert(sinfo_attributes.size() == SINFO_ATTRIBUTES);

constexpr auto sinfo1_attributes = stdeq_named(
    NAMES_SINFO1, {S4, text(SINFO_TEXT_SIZE), text(SINFO1_VERSION_SIZE),
                   {.size = 7, .type = RAW}, text(SINFO_TEXT_SIZE)});

constexpr int mib_rev_major = 1;
constexpr int mib_rev_minor = 23;
constexpr int mib_condition = 1;
constexpr int common_poll_freq = 60;
constexpr int reboot_offered = 3;
constexpr int reboot_not_offered = 1;
constexpr int reboot_flags_offered = 10;
constexpr int reboot_flags_rbl = 0x23;  // added when the ROM has TKHRBL

constexpr const char* module_name = "Torvek Standard Equipment Agent for UnixWare 7";
constexpr const char* module_purpose = "To gather Standard Equipment data for UnixWare.";
constexpr const char* swver_command = "/opt/torvek/server/etc/swver";
constexpr std::size_t swver_line = 79;

void set_int(OBJECT_T* object, int position, int value) {
  item_set_i32(row_attribute(object, position), value);
}

void define_sinfo() {
  set_int(sinfo, SINFO_MIB_REV_MAJOR, mib_rev_major);
  set_int(sinfo, SINFO_MIB_REV_MINOR, mib_rev_minor);
  set_int(sinfo, SINFO_MIB_CONDITION, mib_condition);
  set_int(sinfo, SINFO_POLL_FREQ, common_poll_freq);
  set_int(sinfo, SINFO_RACK_ROLE, 1);
  for (int p : {SINFO_SYS_SERIAL_NUM, SINFO_PRODUCT_NAME, SINFO_RACK_MASTER_NAME,
                SINFO_SERVICE_NUM, SINFO_ASSET_TAG, SINFO_SERVER_SYSTEM_ID, SINFO_SYS_PRODUCT_ID})
    item_set_text(row_attribute(sinfo, p), "");

  // Both options must be 0 for a reboot to be offered; otherwise the flags stay 0, the ROM
  // variable is not read and the probe is skipped.
  bool offered = sets_option == 0 && reboot_enabled == 0;
  set_int(sinfo, SINFO_REBOOT, offered ? reboot_offered : reboot_not_offered);
  int flags = offered ? reboot_flags_offered : 0;
  if (flags == reboot_flags_offered) {
    std::uint8_t rbl[2];
    int length = sizeof rbl;
    // Only the success of the read counts, the bytes are not used: 10 | 0x23 gives 0x2B.
    if (read_rom_variable("TKHRBL", rbl, &length) == 0) flags |= reboot_flags_rbl;
  }
  set_int(sinfo, SINFO_REBOOT_FLAGS, flags);
  // Reset before the probe, so that these values stand when no reboot is offered.
  reboot_support = 0;
  utility_state = UTILITY_NOT_FOUND;
  if (item_get_i32(row_attribute(sinfo, SINFO_REBOOT)) == reboot_offered)
    probe_reboot_support(sinfo);

  set_int(sinfo, SINFO_SYSTEM_ID, 0);
  set_int(sinfo, SINFO_PRODUCT_ID, 0);
  std::memset(item_value(row_attribute(sinfo, SINFO_RADOV_ODIV_ROM_DATE)), 0, 7);
  set_int(sinfo, SINFO_FLASH_ROM_SUPPORT, 1);
  set_int(sinfo, SINFO_AUXILIARY_INPUT, 3);
  // Relies on the ten security attributes and the form factor being consecutive in the enum.
  for (int p = SINFO_POWER_ON_PASSWORD; p <= SINFO_FORM_FACTOR; ++p) set_int(sinfo, p, 1);
  item_set_text(row_attribute(sinfo, SINFO_CUR_REV_DATE), "N/A");
  item_set_text(row_attribute(sinfo, SINFO_PREV_REV_DATE), "N/A");
}

void define_sinfo1() {
  set_int(sinfo1, 0, 1);
  item_set_text(row_attribute(sinfo1, 1), module_name);
  char output[1024];
  std::string program = tvk::rooted(swver_command);
  const char* argv[] = {program.c_str(), nullptr};
  // Stays empty when the command fails, as the output is then not parsed.
  char version[SINFO1_VERSION_SIZE + 1] = "";
  if (run_program(argv, output, sizeof output) == 0) swver_version(output, version);
  // Copies six bytes without the NUL, so a version of six characters fills the whole attribute.
  std::memcpy(item_value(row_attribute(sinfo1, 2)), version, SINFO1_VERSION_SIZE);
  std::memset(item_value(row_attribute(sinfo1, 3)), 0, 7);
  item_set_text(row_attribute(sinfo1, 4), module_purpose);
}

// The defined object rewritten, or a new one defined and written.
OBJECT_T* object_entry(int flag, OBJECT_T*& held, const char* file, int parse_flag,
                       std::span<const stdeq_attribute> table, void (*define)()) {
  if (flag != ROW_CREATE) {
    if (held == nullptr) return nullptr;
    write_object(held);
    return held;
  }
  OBJECT_T* object = stdeq_create_object(file, parse_flag, table);
  if (object == nullptr) return nullptr;
  // Must precede define(), which takes no argument and reaches the object through sinfo or sinfo1,
  // the pointer that held refers to. After a failed creation the earlier pointer is still in
  // place.
  held = object;
  define();
  write_object(held);
  return held;
}

int set_form_factor(int operation, ITEM_T* item, const void* value) {
  std::uint32_t form_factor;
  std::memcpy(&form_factor, value, sizeof form_factor);
  // The unsigned type makes this refuse negative values too: -1 reads as 0xFFFFFFFF, which is
  // above 7.
  if (form_factor < 2 || form_factor > 7) return -1;
  if (operation == SET_GET) return 0;
  int result = set_form_factor_flag(static_cast<int>(form_factor));
  // The attribute changes only after the flag was set, so a failure leaves the old value showing.
  if (result == 0) item_set_u32(item, form_factor);
  return result;
}

int set_rack_role(int operation, ITEM_T* item, const void* value) {
  std::int32_t role = set_value_i32(value);
  if (role < 1 || role > 3) return -1;
  if (operation == SET_GET) return 0;
  item_set_i32(item, role);
  return 0;
}

int set_master_name(int operation, ITEM_T* item, const void* value) {
  // The runtime's buffer holds the attribute's size and a NUL.
  const char* name = static_cast<const char*>(value);
  // 255 characters pass and 256 are refused, which leaves room for the NUL; strnlen also bounds
  // the scan.
  if (strnlen(name, SINFO_TEXT_SIZE) >= SINFO_TEXT_SIZE) return -1;
  if (operation == SET_GET) return 0;
  item_set_text(item, name);
  return 0;
}

}  // namespace

OBJECT_T* sinfo_object(int flag) {
  return object_entry(flag, sinfo, "sinfo", 0, sinfo_attributes, define_sinfo);
}

OBJECT_T* sinfo1_object(int flag) {
  return object_entry(flag, sinfo1, "sinfo1.1", 1, sinfo1_attributes, define_sinfo1);
}

void swver_version(const char* output, char* version) {
  version[0] = '\0';
  std::string_view rest(output);
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // The last line may lack a newline. Since npos + 1 wraps to 0, substr would then return the
    // same text again and the loop would not end.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    line = line.substr(0, swver_line);
    if (line.find("Agents") == std::string_view::npos) continue;
    // The first colon of the line counts, wherever "Agents" stands: "Agents:5.30A:x" gives
    // "5.30A". A blank after the colon is kept as part of the version.
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view text = line.substr(colon + 1);
    text = text.substr(0, text.find(':'));
    // An empty field does not erase the version an earlier line gave.
    if (text.empty()) continue;
    std::size_t n = std::min<std::size_t>(text.size(), SINFO1_VERSION_SIZE);
    std::memcpy(version, text.data(), n);
    version[n] = '\0';
  }
}

int sinfo_set(int operation, OBJECT_T* object, ITEM_T* item, void* value) {
  // The item's distance from the object's first item is its position in sinfo_attribute.
  switch (item - object_items(object)) {
    case SINFO_REBOOT: {
      int result = Set_Reboot(operation, object, value);
      const reboot_code* code = find_reboot_code(set_value_i32(value));
      // The code is looked at only after a successful SET_SET, so a check phase or a refused value
      // cannot start the shutdown.
      if (result == 0 && operation == SET_SET && code->shuts_down_now) run_shutdown_now();
      return result;
    }
    case SINFO_FORM_FACTOR:
      return set_form_factor(operation, item, value);
    case SINFO_RACK_ROLE:
      return set_rack_role(operation, item, value);
    case SINFO_RACK_MASTER_NAME:
      return set_master_name(operation, item, value);
    case SINFO_REBOOT_FLAGS: {
      int result = Set_Reboot_Flags(operation, object, value);
      const reboot_flags_code* code = find_reboot_flags_code(set_value_i32(value));
      if (result == 0 && operation == SET_SET && code->shuts_down_now) run_shutdown_now();
      return result;
    }
    default:
      return -1;
  }
}

void forget_sinfo() {
  sinfo = nullptr;
  sinfo1 = nullptr;
}
