// The model table, in the maker's order.
#include "agents/nic/models.h"

#include <array>
#include <string_view>

namespace {

// Holds a fixed table of adapter models, checks its text lengths while compiling and hands it out
// as a read-only view. Nothing is computed or copied at run time: nic_models returns a span over
// the constant array, and the caller does its own searching. The speeds are in Mb/s, whereas
// link_speed in netcmd.cpp answers in bits per second, so 100 here corresponds to 100000000 there.
// The array's size is written out, so a new row needs the count raised with it; more rows than the
// count do not compile.
constexpr std::array<nic_model, 44> models{{
    {.board_id = "QNR1100", .model = "VN1110", .spare_part = "402110-001", .speed = 100},
    {.board_id = "QNR1123", .model = "VN1112", .spare_part = "403689-001", .speed = 100},
    {.board_id = "QNR1146", .model = "VN1114", .spare_part = "405268-001", .speed = 100},
    {.board_id = "QNR1169", .model = "VN1120", .spare_part = "406847-001", .speed = 100},
    {.board_id = "QNR118C", .model = "VN1122", .spare_part = "408426-001", .speed = 100},
    {.board_id = "QNR11AF", .model = "VN1124", .spare_part = "410005-001", .speed = 100},
    {.board_id = "QNR11D2", .model = "VN1130", .spare_part = "411584-001", .speed = 100},
    {.board_id = "QNR11F5", .model = "VN1132", .spare_part = "413163-001", .speed = 100},
    {.board_id = "QNR1218", .model = "VN1134", .spare_part = "414742-001", .speed = 100},
    {.board_id = "QNR123B", .model = "VN1140", .spare_part = "416321-001", .speed = 100},
    {.board_id = "QNR125E", .model = "VN2310", .spare_part = "417900-001", .speed = 1000},
    {.board_id = "QNR1281", .model = "VN2312", .spare_part = "419479-001", .speed = 1000},
    {.board_id = "QNR12A4", .model = "VN2320", .spare_part = "421058-001", .speed = 1000},
    {.board_id = "QNR12C7", .model = "VN2330", .spare_part = "422637-001", .speed = 1000},
    {.board_id = "QNR12EA", .model = "VN2340", .spare_part = "424216-001", .speed = 1000},
    {.board_id = "QNR130D", .model = "VN2350", .spare_part = "425795-001", .speed = 1000},
    {.board_id = "QNR1330", .model = "VN2360", .spare_part = "427374-001", .speed = 1000},
    {.board_id = "QNR1353", .model = "VN2370", .spare_part = "428953-001", .speed = 1000},
    {.board_id = "QNR1376", .model = "VN2380", .spare_part = "430532-001", .speed = 1000},
    {.board_id = "QNR1399", .model = "VN2390", .spare_part = "432111-001", .speed = 1000},
    {.board_id = "QNR13BC", .model = "VN4210", .spare_part = "433690-001", .speed = 1000},
    {.board_id = "QNR13DF", .model = "VN4220", .spare_part = "435269-001", .speed = 1000},
    {.board_id = "QNR1402", .model = "VN4230", .spare_part = "436848-001", .speed = 1000},
    {.board_id = "QNR1425", .model = "VN4240", .spare_part = "438427-001", .speed = 1000},
    {.board_id = "QNR1448", .model = "VN4250", .spare_part = "440006-001", .speed = 1000},
    {.board_id = "QNR146B", .model = "VN4260", .spare_part = "441585-001", .speed = 1000},
    {.board_id = "QNR148E", .model = "VN4270", .spare_part = "443164-001", .speed = 1000},
    {.board_id = "QNR14B1", .model = "VN4280", .spare_part = "444743-001", .speed = 1000},
    {.board_id = "QNR14D4", .model = "VN5810", .spare_part = "446322-001", .speed = 1000},
    {.board_id = "QNR14F7", .model = "VN5820", .spare_part = "447901-001", .speed = 1000},
    {.board_id = "QNR151A", .model = "VN5830", .spare_part = "449480-001", .speed = 1000},
    {.board_id = "QNR153D", .model = "VN5840", .spare_part = "451059-001", .speed = 1000},
    {.board_id = "QNR1560", .model = "VN5850", .spare_part = "452638-001", .speed = 1000},
    {.board_id = "QNR1583", .model = "VN5860", .spare_part = "454217-001", .speed = 1000},
    {.board_id = "QNR15A6", .model = "VN9110", .spare_part = "455796-001", .speed = 10000},
    {.board_id = "QNR15C9", .model = "VN9120", .spare_part = "457375-001", .speed = 10000},
    {.board_id = "QNR15EC", .model = "VN9130", .spare_part = "458954-001", .speed = 10000},
    {.board_id = "QNR160F", .model = "VN9140", .spare_part = "460533-001", .speed = 10000},
    {.board_id = "QNR1632", .model = "VN9150", .spare_part = "462112-001", .speed = 10000},
    {.board_id = "QNR1655", .model = "VN9160", .spare_part = "463691-001", .speed = 10000},
    {.board_id = "QNR1678", .model = "VN9170", .spare_part = "465270-001", .speed = 10000},
    {.board_id = "QNR169B", .model = "VN9180", .spare_part = "466849-001", .speed = 10000},
    {.board_id = "QNR16BE", .model = "VN9190", .spare_part = "468428-001", .speed = 10000},
    {.board_id = "QNR16E1", .model = "VN9195", .spare_part = "470007-001", .speed = 10000},
}};

// Every text fits its column of the maker's table, terminator included.
constexpr bool fits() {
  // A text may have one character fewer than its column is wide, since the terminator takes the
  // last byte: 9 for the 10-byte board id, 19 for the 20-byte model and spare part. "QNR1100" has
  // 7 characters and "402110-001" has 10, so both pass. string_view finds the length in a constant
  // expression, which the check below needs.
  for (const auto& m : models)
    if (std::string_view(m.board_id).size() > 9 || std::string_view(m.model).size() > 19 ||
        std::string_view(m.spare_part).size() > 19)
      return false;
  return true;
}
// Stops the build when a text is too long. It also catches a count raised beyond the rows given:
// the left-over elements would have null texts, and a string_view cannot be made from a null
// pointer in a constant expression.
static_assert(fits());

}  // namespace

// The span points into static storage, so it and the string literals behind it stay valid for the
// whole run, and the caller frees nothing.
std::span<const nic_model> nic_models() { return models; }
