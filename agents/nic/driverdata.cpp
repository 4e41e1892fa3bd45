// The driver kinds, the resource manager's resources and the refresh of a physical row from
// the adapter's management driver.
#include "agents/nic/driverdata.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "agents/nic/drivernic.h"
#include "agents/nic/ifphys.h"
#include "agents/nic/netcmd.h"
#include "agents/nic/nic.h"
#include "platform/dev/dev.h"
#include "platform/dev/le.h"
#include "platform/fs.h"

namespace {

// Fills a physical adapter's row from the failover queries, the resource manager and the adapter's
// management driver. resource_tables finds the driver kind in dlpimdi, stores it in
// nic_table.driver_kind, reads the resource manager for kind 2 and then calls refresh_driver_data.
// The poll calls refresh_driver_data directly, which relies on the stored kind to choose its
// retries. A refresh sets the failover state, asks the device, and then puts back the row fields
// that the driver's record may have overwritten.
constexpr const char* dlpimdi_path = "/etc/inst/nd/dlpimdi";
constexpr int dlpimdi_line = 78;
constexpr int dlpimdi_entries = 20;
constexpr std::size_t resmgr_line = 80;

// Kinds in the order they are tested; the unit number starts `unit_after` characters after
// the start of the matched text.
struct driver_kind_row {
  int kind;
  const char* text;
  int unit_after;
};
// The first matching row wins. The eeE8 row skips one character beyond its text, so "eeE8x2" gives
// unit 2, while "bcme1" gives unit 1 from directly behind the text.
constexpr driver_kind_row driver_kinds[] = {
    {.kind = 2, .text = RESMGR_MODULE, .unit_after = 4},  // the maker's older boards
    {.kind = 1, .text = "qne", .unit_after = 3},          // the maker's first driver
    {.kind = 3, .text = "eeE8", .unit_after = 5},
    {.kind = 4, .text = "e1008g", .unit_after = 6},
    {.kind = 4, .text = "qngige", .unit_after = 6},       // the maker's gigabit driver
    {.kind = 5, .text = "bcme", .unit_after = 4},
    {.kind = 6, .text = "bnx2", .unit_after = 4},
};

// Each array holds nine characters and the terminator, matching the %9s of the scan; the sizes and
// widths must change together.
struct dlpimdi_entry {
  char name[10];
  char driver[10];
};

// "/etc/inst/nd/dlpimdi" read afresh: the lines holding a ':', each read as interface and
// driver once the colons are blanks.
std::vector<dlpimdi_entry> read_dlpimdi() {
  std::vector<dlpimdi_entry> entries;
  std::FILE* file = tvk::fs_fopen(dlpimdi_path, "r");
  if (file == nullptr) return entries;
  char line[dlpimdi_line + 1];
  // The limit counts accepted entries, not lines read, and is tested first so that no further line
  // is taken once 20 are held.
  while (entries.size() < dlpimdi_entries && std::fgets(line, sizeof line, file) != nullptr) {
    if (std::strchr(line, ':') == nullptr) continue;
    for (char* c = line; *c != '\0'; ++c)
      if (*c == ':') *c = ' ';
    dlpimdi_entry e{};
    // "net0:bcme1" becomes the words net0 and bcme1; a line with fewer than two words is dropped.
    if (std::sscanf(line, "%9s %9s", e.name, e.driver) == 2) entries.push_back(e);
  }
  std::fclose(file);
  return entries;
}

// A "-" means the resource is not assigned and gives the caller's substitute. Other values keep
// their low 32 bits, so hexadecimal d0000000 is stored as -805306368 with the same bit pattern.
int32_t field_value(const std::string& word, int base, int32_t none) {
  if (word == "-") return none;
  return static_cast<int32_t>(static_cast<uint32_t>(std::strtoul(word.c_str(), nullptr, base)));
}

// One management request on the open device with the buffer of the layout's size.
bool request(int fd, uint32_t command, void* buffer, std::size_t size) {
  // Zeroed so that the fields not set below go out as 0. The data buffer travels separately, as a
  // dev_buffer naming its place in the block.
  uint8_t block[tvk::STRIOCTL_SIZE] = {};
  tvk::le_put32(block + tvk::STRIOCTL_CMD, command);
  tvk::le_put32(block + tvk::STRIOCTL_LENGTH, static_cast<uint32_t>(size));
  tvk::dev_buffer data{.slot = tvk::STRIOCTL_DATA, .data = buffer, .size = size};
  return tvk::dev_ioctl(fd, tvk::I_STR, block, sizeof block, {&data, 1}) == 0;
}

std::size_t at(int slot) { return static_cast<std::size_t>(slot); }

// The failover state before the driver speaks: condition 2, and the state of the adapter's
// place in its team.
void failover_state(int slot, const std::string& name, OBJECT_T* row) {
  data_set(row, phys::CONDITION, 2);
  int partner = nic_table.failover_partner[at(slot)];
  // Without a partner there is no failover to judge, and the row's state stays as it was.
  if (partner < 0) return;
  // A primary whose backup is in use has lost its link, so condition and state both become 4;
  // otherwise both are 2.
  if (nic_table.primary_answer[at(slot)] == ND_YES) {
    bool backup = using_backup(name) == ND_YES;
    data_set(row, phys::CONDITION, backup ? 4 : 2);
    data_set(row, phys::STATE, backup ? 4 : 2);
    return;
  }
  data_set(row, phys::STATE, 3);
  // A standby is 3 while idle and 2 while it carries the team's traffic, which is learned by
  // asking about its partner rather than itself.
  if (nic_init_flag == 0 && using_backup(nic_table.adapter_name[at(partner)]) == ND_YES)
    data_set(row, phys::STATE, 2);
}

// The device the refresh asks, and the name it answers for; "" when there is none.
std::string choose_device(const std::string& name, int32_t role, std::string* device_name) {
  std::string sibling;
  // In this case the sibling's management device is asked instead, and device_name tells the
  // caller so, because a later trap reads the board file of that device.
  if (sibling_name(name, &sibling) == ND_SIBLING_FOUND && using_backup_strict(sibling) == 0) {
    *device_name = sibling;
    std::string mdi = associated_mdi(sibling);
    return mdi.empty() ? std::string() : "/dev/mdi/" + mdi;
  }
  *device_name = name;
  if (role == PHYS_ROLE_STANDBY) {
    std::string mdi = associated_mdi(name);
    return mdi.empty() ? std::string() : "/dev/mdi/" + mdi;
  }
  if (role == PHYS_ROLE_PRIMARY) return "/dev/" + name;
  // A role that is neither standby nor primary has no device, and the empty path makes the refresh
  // fail without an open.
  return {};
}

// The management requests: the 706-byte record into the row, else the retries the driver
// kind allows. The layout that answered, or nullptr.
const tvk::mdi_layout* ask_driver(int fd, int kind, OBJECT_T* row, std::vector<uint8_t>* alternative) {
  // The full record lands directly in the row and replaces its index, role and state too. The
  // smaller records go to the alternative buffer and leave the row untouched.
  if (request(fd, tvk::MDI_GET_RECORD, object_data(row), phys::SIZE)) return &tvk::mdi_record706;
  // Saved at once, since later calls may change errno and the kind 2 retry depends on it.
  int error = errno;
  bool tried634 = false, tried60 = false;
  // Ends after at most one retry: the kind does not change, and each flag lets its branch run
  // once. Kind 2 retries just on EFAULT, kind 3 on any error.
  for (;;) {
    if (kind == 2 && error == EFAULT && !tried634) {
      tried634 = true;
      alternative->assign(static_cast<std::size_t>(tvk::mdi_record634.size), 0);
      if (request(fd, tvk::MDI_GET_RECORD, alternative->data(), alternative->size())) return &tvk::mdi_record634;
    } else if (kind == 3 && !tried60) {
      tried60 = true;
      alternative->assign(static_cast<std::size_t>(tvk::mdi_record60.size), 0);
      if (request(fd, tvk::MDI_GET_SHORT, alternative->data(), alternative->size())) return &tvk::mdi_record60;
    } else {
      return nullptr;
    }
    error = errno;
  }
}

}  // namespace

int driver_kind_of(const char* driver, int* unit) {
  for (const auto& k : driver_kinds) {
    const char* found = std::strstr(driver, k.text);
    if (found == nullptr) continue;
    // The clamp stops at the terminator when the name is shorter than the skip: "eeE8" has 4
    // characters against a skip of 5, and the unit becomes 0.
    const char* digits = found + std::min<std::size_t>(static_cast<std::size_t>(k.unit_after), std::strlen(found));
    *unit = std::atoi(digits);
    return k.kind;
  }
  return KIND_NONE;
}

// The command's output split without string streams, which would bring the C++ locale's
// code into the agent.
int resmgr_resources(const std::string& output, const char* module, int unit, OBJECT_T* row) {
  int position = 0;
  for (std::string_view whole : output_lines(output)) {
    std::string line(whole.substr(0, resmgr_line));
    if (line.find(module) == std::string::npos) continue;
    // Counts just the lines that hold the module, from 0, so unit 1 takes the second such line.
    if (position++ != unit) continue;
    std::vector<std::string> field;
    constexpr const char* space = " \t\n\v\f\r";
    for (std::size_t w = line.find_first_not_of(space); w != std::string::npos;
         w = line.find_first_not_of(space, w)) {
      std::size_t stop = line.find_first_of(space, w);
      field.push_back(line.substr(w, stop - w));
      // At the last word stop is npos; substr then takes the rest, and the next search from npos
      // ends the loop.
      w = stop;
    }
    // Each field is tested for presence because the line was cut to 80 characters. A short line
    // leaves the remaining columns of the row unchanged.
    if (field.size() > 6) data_set(row, phys::IRQ, field_value(field[6], 10, -1));
    if (field.size() > 7) data_set(row, phys::IO_ADDR, field_value(field[7], 16, -1));
    if (field.size() > 9) data_set(row, phys::MEM_ADDR, field_value(field[9], 16, 0));
    if (field.size() > 16) data_set(row, phys::SLOT, field_value(field[16], 10, -1));
    return 0;
  }
  return -1;
}

void resource_tables(int slot, OBJECT_T* row) {
  const std::string& name = nic_table.adapter_name[at(slot)];
  for (const auto& e : read_dlpimdi()) {
    int unit = 0;
    int kind = driver_kind_of(e.driver, &unit);
    // An entry with an unknown driver is passed over even when its name fits, so a later entry for
    // the same interface can still supply the kind.
    if (name != e.name || kind == KIND_NONE) continue;
    nic_table.driver_kind[at(slot)] = kind;
    std::string output;
    if (kind == 2 && resmgr_lines(RESMGR_MODULE, &output) == 0) resmgr_resources(output, RESMGR_MODULE, unit, row);
    break;
  }
  std::string device;
  refresh_driver_data(name, row, &device);
}

void apply_alternative(const tvk::mdi_layout& l, const uint8_t* record, OBJECT_T* row) {
  auto value = [record](int offset) { return static_cast<int32_t>(tvk::le_get32(record + offset)); };
  // The resource manager's values take precedence: the record fills a slot or resource that is
  // still -1. A memory address of 0 counts as set.
  if (data_get(row, phys::SLOT) == -1 && value(l.slot) >= 0) data_set(row, phys::SLOT, value(l.slot));
  struct {
    int row_at, record_at;
  } resources[] = {{phys::IO_ADDR, l.io}, {phys::IRQ, l.irq}, {phys::MEM_ADDR, l.memory}};
  for (const auto& r : resources)
    if (data_get(row, r.row_at) == -1 && value(r.record_at) != 0) data_set(row, r.row_at, value(r.record_at));
  if (value(l.port) != -1) data_set(row, phys::PORT, value(l.port));
  data_set(row, phys::DMA, value(l.dma));
  data_set(row, phys::DUPLEX, value(l.duplex));
  data_set(row, phys::CONDITION, value(l.condition));
  data_set(row, phys::STATUS, value(l.status));
  // A negative counters offset marks a layout without counters, and the row's counters then stay
  // as they are.
  for (int i = 0; l.counters >= 0 && i < phys::COUNTER_COUNT; ++i)
    data_set(row, phys::COUNTERS + 4 * i, value(l.counters + 4 * i));
}

int refresh_driver_data(const std::string& name, OBJECT_T* row, std::string* device) {
  int slot = adapter_slot(name);
  if (slot < 0) return -1;
  failover_state(slot, name, row);
  // The row's number, not a kept copy: a refresh after a failed one puts them right again.
  int32_t number = row->index_len > 0 ? row->TableIndex[0] : slot;
  // Read after failover_state and before the driver is asked, so these copies hold the failover
  // result that the full record may overwrite.
  int32_t role = data_get(row, phys::ROLE);
  int32_t state = data_get(row, phys::STATE);
  int32_t condition = data_get(row, phys::CONDITION);

  std::string path = choose_device(name, role, device);
  int fd = path.empty() ? -1 : tvk::dev_open(path.c_str(), O_RDONLY);
  const tvk::mdi_layout* answered = nullptr;
  std::vector<uint8_t> alternative;
  if (fd >= 0) {
    answered = ask_driver(fd, nic_table.driver_kind[at(slot)], row, &alternative);
    tvk::dev_close(fd);
  }
  // The 706-byte record is already in the row; the other layouts have to be copied field by field.
  if (answered != nullptr && answered != &tvk::mdi_record706) apply_alternative(*answered, alternative.data(), row);

  int kind = nic_table.driver_kind[at(slot)];
  if ((kind == 4 || kind == 5) && data_get(row, phys::IO_ADDR) == -1) data_set(row, phys::IO_ADDR, 0);
  if (data_get(row, phys::GOOD_RECEIVES) != 0) data_set(row, phys::STATS_VALID, 1);
  data_set(row, phys::INDEX, number);
  data_set(row, phys::ROLE, role);
  // The octets are those of the adapter itself, even when the sibling's device answered.
  data_set(row, phys::IN_OCTETS, ndstat_octets(name, false));
  data_set(row, phys::OUT_OCTETS, ndstat_octets(name, true));
  data_set(row, phys::STATE, state);
  // An idle standby keeps the condition from failover_state, which is 2, unless the driver reports
  // 4.
  if (state == 3 && data_get(row, phys::CONDITION) != 4) data_set(row, phys::CONDITION, condition);
  data_set(row, phys::IF_NUMBER, number);

  int result = 0;
  if (answered == nullptr) {
    // Every field becomes -1, so no stale reading outlives a failure. The role is restored because
    // the next refresh needs it to choose the device.
    std::memset(object_data(row), 0xFF, phys::SIZE);
    data_set(row, phys::ROLE, role);
    result = -1;
  }
  // Has to follow the fill above, so that a failed refresh also shows a memory address of 0
  // instead of -1.
  if (data_get(row, phys::MEM_ADDR) == -1) data_set(row, phys::MEM_ADDR, 0);
  if (nic_init_flag != 0 && role == PHYS_ROLE_STANDBY) data_set(row, phys::CONDITION, 2);
  return result;
}
