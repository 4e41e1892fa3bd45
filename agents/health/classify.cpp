// The platform classification of the health agent.
#include "agents/health/classify.h"

#include <array>

#include "agentlib/hw/ioport.h"
#include "agentlib/hw/sit.h"
#include "agents/health/segment_wait.h"

int mem_family = MEM_FAMILY_NONE;
int mem_decode_class = 0;
int corr_threshold = 5;
std::uint8_t board_mask = 0;

namespace {

constexpr int default_threshold = 5;

// The maker's system boards, by the product bytes of their EISA id, in six groups: groups
// 1 to 3 decode memory errors by their own family, groups 4 to 6 by the decode class of the
// ROM's "!SIT" record 12. The keys are the project's own (docs/health-agent.md).
struct board_key {
  unsigned key;
  int group;
};

constexpr std::array board_keys{
    board_key{.key = 0x0401, .group = 1}, board_key{.key = 0x0402, .group = 1},
    board_key{.key = 0x0403, .group = 1}, board_key{.key = 0x0501, .group = 2},
    board_key{.key = 0x0502, .group = 2}, board_key{.key = 0x0503, .group = 2},
    board_key{.key = 0x0601, .group = 3}, board_key{.key = 0x0602, .group = 3},
    board_key{.key = 0x0603, .group = 3}, board_key{.key = 0x0701, .group = 4},
    board_key{.key = 0x0702, .group = 4}, board_key{.key = 0x0703, .group = 4},
    board_key{.key = 0x0801, .group = 5}, board_key{.key = 0x0802, .group = 5},
    board_key{.key = 0x0803, .group = 5}, board_key{.key = 0x0901, .group = 6},
    board_key{.key = 0x0902, .group = 6}, board_key{.key = 0x0903, .group = 6},
};
static_assert(board_keys.size() == 18);

constexpr int families = 3;  // groups 1 to 3 name their family

// The memory-board status port: boards 0-3 and 4-7 each report in bit 1 of a read.
constexpr std::uint16_t board_status_port = 0xC63;
constexpr std::uint8_t boards_fitted_bit = 0x02;

// Family 2's fitted boards: after port 0xC64's bit 0 is set, the second read of port 0xC63
// tells the low four boards, the sixth the high four. A failure before the second read
// leaves the mask 0; the later reads are not checked.
void read_board_mask() {
  std::uint8_t value = 0;
  if (set_port_c64_bit(&value) != 0) return;
  if (read_io_port(board_status_port, &value) != 0 || read_io_port(board_status_port, &value) != 0)
    return;
  std::uint8_t mask = (value & boards_fitted_bit) != 0 ? 0x0F : 0x05;
  for (int i = 0; i < 4; ++i) read_io_port(board_status_port, &value);
  mask |= (value & boards_fitted_bit) != 0 ? 0xF0 : 0x50;
  board_mask = mask;
}

// "!SIT" record 12: byte 3 the decode class (low 7 bits), bytes 4-5 the threshold (0: keep).
void read_memory_record() {
  constexpr int memory_record = 12;
  std::uint8_t record[8] = {};
  int length = sizeof record;
  if (find_sit_record(memory_record, record, &length) != 0) return;
  mem_decode_class = record[3] & 0x7F;
  unsigned threshold = record[4] | record[5] << 8;
  if (threshold != 0) corr_threshold = static_cast<int>(threshold);
}

}  // namespace

int board_family(unsigned key) {
  for (const auto& b : board_keys)
    if (b.key == key) return b.group <= families ? b.group : MEM_FAMILY_NONE;
  return MEM_FAMILY_NONE;
}

void classify_platform() {
  forget_classification();
  if (eisa_unavailable == 0 && system_id_status == 0)
    mem_family = board_family(system_board_id[3] * 256u + system_board_id[4]);
  if (mem_family == 2) read_board_mask();
  read_memory_record();
}

void forget_classification() {
  mem_family = MEM_FAMILY_NONE;
  mem_decode_class = 0;
  corr_threshold = default_threshold;
  board_mask = 0;
}
