// The rules that read the network commands' answers and the board information files, on
// any text: each result stays within what its rule allows, and nothing is read outside the
// text or written outside the row.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "agents/nic/connectivity.h"
#include "agents/nic/driverdata.h"
#include "agents/nic/ifphys.h"
#include "agents/nic/models.h"
#include "agents/nic/netcmd.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool is_part(const std::string& part) {
  if (part.empty()) return true;
  for (const nic_model& m : nic_models())
    if (part == m.spare_part) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  int yes_no = nd_yes_no_of(text);
  check(yes_no == ND_NO || yes_no == ND_YES || yes_no == ND_OTHER);
  std::string sibling;
  if (nd_sibling_of(text, &sibling) == 1) check(sibling.size() <= 99 && sibling.find("net") != std::string::npos);
  std::string name;
  int found = nd_sibling_name_of(text, &name);
  check(found == ND_SIBLING_NONE || (found == ND_SIBLING_FOUND && !name.empty()));
  std::string line;
  if (nd_first_line_of(text, &line) == 0) check(line.size() <= 69);
  check(nd_mdi_name_of(text).size() <= 22);
  std::string list = device_list_of(text);
  check(list.size() <= 53 && list.ends_with("lo0 "));
  uint32_t speed = speed_of(text);
  check(speed == 0 || speed == 10000000u || speed == 100000000u || speed == 1000000000u);
  octets_of(text);
  check(ipv4_of(text).find_first_of(" \t\n") == std::string::npos);
  check(is_part(part_number_of(text)));
  std::string board = board_name_of(text);
  check(board.empty() || (board.size() <= 42 && board.starts_with("Quenro")));
  std::string id = server_id_of(text);
  check(id.empty() || id.starts_with("TVK"));

  // A row of the adapter family on its own: a header, no descriptors, the data area.
  std::vector<unsigned char> block(OBJECT_HEADER_SIZE + phys::SIZE + 16, 0xA5);
  auto* row = reinterpret_cast<OBJECT_T*>(block.data());
  std::memset(block.data(), 0, OBJECT_HEADER_SIZE);
  row->item_count = 0;
  row->data_size = phys::SIZE;
  resmgr_resources(std::string(text), RESMGR_MODULE, size % 4, row);
  for (std::size_t i = OBJECT_HEADER_SIZE + phys::SIZE; i < block.size(); ++i) check(block[i] == 0xA5);
  return 0;
}
