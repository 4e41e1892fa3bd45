// Adapter state and status, the connectivity traps and their objects.
#include "agents/nic/connectivity.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/command.h"
#include "agentlib/log.h"
#include "agents/nic/drivernic.h"
#include "agents/nic/iflogmap.h"
#include "agents/nic/ifphys.h"
#include "agents/nic/macs.h"
#include "agents/nic/models.h"
#include "agents/nic/netcmd.h"
#include "agents/nic/nic.h"
#include "platform/fs.h"
#include "platform/root.h"

namespace {

// Turns the condition found by a poll into the adapter row's state and status, and reports lost
// and restored connectivity as SNMP traps. evaluate_adapter compares the new condition with the
// previous one and, on a change that matters, calls raise, which formats the message and looks up
// the adapter's name. raise_nic_trap then builds a registry object from the row, the board's
// information file, getone and the interface's address, writes it, sends it and frees it. Both
// trap numbers draw on one shared sequence.
constexpr const char* info_dir = "/usr/lib/netcfg/info/";
constexpr const char* server_id_oid = "1.3.6.1.4.1.3997711.2.2.4.17.0";
constexpr std::size_t info_line = 256;
constexpr std::size_t desc_skip = 12;
constexpr std::size_t desc_length = 56;
constexpr std::size_t board_name_length = 42;

namespace trap {
// The record is packed, each offset being the one before plus its size: STATUS is 17 because the
// 9-byte text starts at 8. A changed size moves the later offsets and SIZE.
inline constexpr int SLOT = 0;
inline constexpr int PORT = 4;
inline constexpr int SERVER_ID = 8;     // 9-byte text
inline constexpr int STATUS = 17;
inline constexpr int BOARD_NAME = 21;   // 256-byte text
inline constexpr int PART_NUMBER = 277; // 256-byte text
inline constexpr int IP_ADDRESS = 533;  // 32 bytes
inline constexpr int SIZE = 565;
}  // namespace trap

// These values index both the attributes table and the object's items, so the two orders must stay
// the same.
enum : int { TRAP_SLOT, TRAP_PORT, TRAP_SERVER_ID, TRAP_STATUS, TRAP_BOARD_NAME, TRAP_PART_NUMBER, TRAP_IP, TRAP_ITEMS };

// The trap objects' attributes: every one RD without a handler; some name other MIBs'
// objects, which the SMUX daemon's object definitions carry.
constexpr std::array<nic_attribute, TRAP_ITEMS> attributes{{
    {.name = "tvkNicIfPhysAdapterSlot", .offset = trap::SLOT, .size = 4, .type = SIGNED},
    {.name = "tvkNicIfPhysAdapterPort", .offset = trap::PORT, .size = 4, .type = SIGNED},
    {.name = "tvkSiServerSystemId", .offset = trap::SERVER_ID, .size = 9, .type = STRING},
    {.name = "tvkNicIfPhysAdapterStatus", .offset = trap::STATUS, .size = 4, .type = SIGNED},
    {.name = "tvkSePciSlotBoardName", .offset = trap::BOARD_NAME, .size = 256, .type = STRING},
    {.name = "tvkNicIfPhysAdapterPartNumber", .offset = trap::PART_NUMBER, .size = 256, .type = STRING},
    {.name = "ipAdEntAddr", .offset = trap::IP_ADDRESS, .size = 32, .type = RAW},
}};
static_assert(trap::IP_ADDRESS + 32 == trap::SIZE);

// Counts traps of both numbers, so a first loss and the return after it are named 18006.0 and
// 18005.1. After 65535 it wraps to 0.
uint16_t sequence = 0;

std::size_t at(int slot) { return static_cast<std::size_t>(slot); }

// The board's information file, or nothing when it cannot be read.
bool read_info(const std::string& device, std::string* text) {
  std::FILE* file = tvk::fs_fopen((info_dir + device).c_str(), "r");
  if (file == nullptr) return false;
  char line[info_line + 1];
  text->clear();
  while (std::fgets(line, sizeof line, file) != nullptr) {
    *text += line;
    // Lines longer than the reader takes go on as lines of their own.
    if (text->back() != '\n') *text += '\n';
  }
  std::fclose(file);
  return true;
}

// Asks the local SNMP agent through getone. Without a community, or when the command fails, the
// identity is empty and the trap is still sent.
std::string server_identity() {
  const char* community = nic_community();
  if (community == nullptr) return {};
  std::string getone = tvk::command_path("getone");
  const char* argv[] = {getone.c_str(), "127.0.0.1", community, server_id_oid, nullptr};
  char output[512];
  if (run_program(argv, output, sizeof output) != 0) return {};
  return server_id_of(output);
}

// The IP address of the adapter's interface: a standby's is its sibling's.
std::string ip_address(const std::string& adapter_name) {
  std::string interface = adapter_name;
  int slot = adapter_slot(adapter_name);
  // Just a definite ND_NO leads to the sibling; an unknown slot or another answer keeps the
  // adapter's own name.
  if (slot >= 0 && nic_table.primary_answer[at(slot)] == ND_NO) {
    std::string line;
    if (first_sibling_line(adapter_name, &line) != 0) return {};
    interface = line.substr(0, line.find('\n'));
  }
  return interface_ipv4(interface);
}

void raise(const OBJECT_T* adapter, const char* format, int trap, const std::string& device) {
  char text[128];
  std::snprintf(text, sizeof text, format, data_get(adapter, phys::SLOT), data_get(adapter, phys::PORT));
  // A row without an index gives -1 and hence an empty name, which keeps the array access in
  // range.
  int32_t number = adapter->index_len > 0 ? adapter->TableIndex[0] : -1;
  std::string name = number >= 0 && number < NIC_SLOTS ? nic_table.adapter_name[at(number)] : std::string();
  raise_nic_trap(adapter, text, trap, name, device);
}

}  // namespace

std::string part_number_of(std::string_view info) {
  std::string part;
  for (std::string_view line : output_lines(info)) {
    std::size_t desc = line.find("DESC");
    if (desc == std::string_view::npos) continue;
    // std::min keeps the start inside the line, because substr throws beyond its end. With DESC at
    // 0, the text is characters 12 to 67.
    std::string_view text = line.substr(std::min(line.size(), desc + desc_skip), desc_length);
    for (const nic_model& m : nic_models())
      if (text.find(m.model) != std::string_view::npos) part = m.spare_part;
  }
  // The search does not stop at a match, so a later model row or a later DESC line replaces an
  // earlier result.
  return part;
}

std::string board_name_of(std::string_view info) {
  for (std::string_view line : output_lines(info))
    if (std::size_t at = line.find("Quenro"); at != std::string_view::npos)
      return std::string(line.substr(at, board_name_length));
  return {};
}

std::string server_id_of(std::string_view output) {
  for (std::string_view line : output_lines(output))
    if (std::size_t at = line.find("TVK"); at != std::string_view::npos) return std::string(line.substr(at));
  return {};
}

void trap_sequence_reset() { sequence = 0; }

int raise_nic_trap(const OBJECT_T* adapter, const char* text, int trap, const std::string& adapter_name,
                   const std::string& device) {
  char path[160];
  // The number is used up here, even if the object then cannot be created.
  std::snprintf(path, sizeof path, "%s/%d.%u", nic_directory(), trap, static_cast<unsigned>(sequence++));
  OBJECT_T* object = create_object(nullptr, next_object_id(), path, 1, trap::SIZE, TRAP_ITEMS);
  if (object == nullptr) {
    write_log(stderr, "can't create trap obj  path=%s\n", path);
    return -1;
  }
  define_nic_items(object, attributes, nullptr);
  ITEM_T* items = object_items(object);
  data_set(object, trap::SLOT, data_get(adapter, phys::SLOT));
  data_set(object, trap::PORT, data_get(adapter, phys::PORT));
  data_set(object, trap::STATUS, data_get(adapter, phys::STATUS));

  std::string info;
  // The file is found by the device that was asked, which may be the sibling's, while the IP
  // address below goes by the adapter's own name. An unreadable file is logged and does not stop
  // the trap.
  if (read_info(device, &info)) {
    item_set_text(&items[TRAP_PART_NUMBER], part_number_of(info));
    item_set_text(&items[TRAP_BOARD_NAME], board_name_of(info));
  } else {
    write_log(stderr, "The fopen command on /usr/lib/netcfg/info/%s failed.\r\n", device.c_str());
  }
  item_set_text(&items[TRAP_SERVER_ID], server_identity());
  std::string ip = ip_address(adapter_name).substr(0, 32);
  std::memcpy(item_value(&items[TRAP_IP]), ip.data(), ip.size());
  // The address is raw bytes without a terminator, so the length must tell how many count; it is 0
  // when no address was found.
  items[TRAP_IP].len = static_cast<int16_t>(ip.size());

  log_data(object);
  const int indices[TRAP_ITEMS] = {0, 1, 2, 3, 4, 5, 6};
  int sent = send_trap(object, indices, TRAP_ITEMS, text, trap);
  free_object(object);
  return sent == 0 ? 0 : -1;
}

// The refresh overwrites the condition in the row, so the caller must save the previous one
// beforehand. A condition outside 1 to 4, such as the -1 of a failed refresh, changes neither
// state nor status and raises nothing.
void evaluate_adapter(const OBJECT_T* logical, OBJECT_T* adapter, int32_t previous, const std::string& device) {
  int32_t c = data_get(adapter, phys::CONDITION);
  if (c == 1) {
    data_set(adapter, phys::STATE, 1);
    data_set(adapter, phys::STATUS, 1);
  } else if (c == 2) {
    if (previous == 4)
      raise(adapter, "Connectivity is restored for adapter in slot %d, port %d\n", TRAP_CONNECTIVITY_RESTORED, device);
    data_set(adapter, phys::STATE, data_get(adapter, phys::ROLE) == PHYS_ROLE_PRIMARY ? 2 : 3);
    data_set(adapter, phys::STATUS, 2);
  } else if (c == 3 || c == 4) {
    data_set(adapter, phys::STATE, 4);
    bool single = data_get(logical, logmap::ADAPTER_COUNT) == 1;
    // A sole member gets status 4, since no other adapter can take over. In a larger team the
    // status becomes 3, except that a 4 already there is kept.
    if (single || data_get(adapter, phys::STATUS) != 4) data_set(adapter, phys::STATUS, single ? 4 : 3);
    // Going on from 3 to 4 raises no second trap, because the previous condition is then no longer
    // 2.
    if (previous == 2)
      raise(adapter, "Connectivity lost for adapter in slot %d, port %d\n", TRAP_CONNECTIVITY_LOST, device);
  }
  log_data(adapter);
}
