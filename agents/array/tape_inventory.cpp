// The tape inventory: nodes, device probes, the update of each pass and the log pages.
#include "agents/array/tape_inventory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "agentlib/log.h"
#include "agentlib/storage/tape_libraries.h"
#include "agents/array/command.h"
#include "agents/array/controller.h"
#include "agents/array/ctlr_rows.h"
#include "agents/array/row_values.h"
#include "agents/array/templates.h"
#include "platform/dev/le.h"

// Finds the tape drives and tape libraries behind capable array controllers and keeps their state
// in this list, sorted by controller index. build_tape_node creates a node and probes the devices
// marked in the controller's non-disk map. update_tape_inventory then adds new devices, links
// library elements to drives by serial number, reads log pages and drops removed drives. Drives
// are read before libraries because a library's overall condition includes that of its linked
// drives.
std::vector<tape_node> tape_nodes;

namespace {

// The vendor fills the upper 16 bits and the device the lower, the same layout build_tape_node
// composes: vendor | 0x0024 is 0x7E510024.
constexpr uint32_t vendor = 0x7E51u << 16;
// The boards whose buses carry tape drives and libraries.
constexpr uint32_t tape_boards[] = {
    vendor | 0x0024, vendor | 0x0025, vendor | 0x0026, vendor | 0x0027,
    vendor | 0x0028, vendor | 0x0029, vendor | 0x0044, vendor | 0x0045,
    vendor | 0x0046, vendor | 0x0084, vendor | 0x0085,
};
static_assert(std::size(tape_boards) == 11);

struct tape_model {
  uint8_t type;
  const char* product;  // the drive's name: vendor, a blank, product
};
constexpr tape_model tape_models[] = {
    {2, "TORVEK TDT-4000"},      {3, "TORVEK TDT-8000"},      {4, "TORVEK TDT-20"},
    {5, "TORVEK TDT-40"},        {6, "TORVEK TQ-35"},         {7, "TORVEK TQ-70"},
    {8, "TORVEK TQ-110"},        {9, "TORVEK TQ-160"},        {10, "TORVEK TU-200"},
    {11, "TORVEK TU-400"},       {12, "TORVEK TU-400 AUTO"},  {13, "TORVEK TU-800"},
    {14, "TORVEK TAIT-100"},     {18, "TORVEK TAIT-100 AUTO"},
};
static_assert(std::size(tape_models) == 14);
constexpr int magazine_types[] = {12, 18};

constexpr int inquiry_size = 96;
constexpr int serial_page_size = 68;
constexpr int serial_limit = 64;
constexpr int log_page_size = 1024;
constexpr int mode_page_size = 36;
constexpr int element_status_size = 1936;
constexpr int id_pdrive_size = 1536;
constexpr int element_limit = 10;

// ID_CTLR
constexpr int idc_non_disk = 86;  // 8 x u16
constexpr int idc_word_layout = 145;  // bit 5: 8 words of 16 targets, no bus parameters
// Bus parameters
constexpr int bp_attached = 36;
constexpr int bp_placement = 28;
constexpr int bp_bay_id = 41;     // u16 per target
constexpr int bp_hot_plug = 216;  // u16 per bus


// Cuts at the first NUL and then drops trailing blanks, so a field of blanks yields an empty
// string. Leading blanks stay.
std::string trimmed(const uint8_t* p, std::size_t n) {
  std::string s(reinterpret_cast<const char*>(p), n);
  s = s.substr(0, s.find('\0'));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// This tuple is both the sort order and the identity of a device. Drives store the bus from 0 and
// libraries from 1, so the two kinds of address must not be mixed.
auto address(const tape_drive& d) { return std::make_tuple(d.controller, d.bus, d.target, d.lun); }
auto address(const tape_library& l) {
  return std::make_tuple(l.controller, l.bus, l.target, l.lun);
}

// Inserts in address order; a record with an address already listed is dropped.
template <typename T>
void insert_sorted(std::vector<T>& list, T record) {
  auto at = std::lower_bound(list.begin(), list.end(), record,
                             [](const T& a, const T& b) { return address(a) < address(b); });
  // The record already listed wins, so probing a target again adds no second entry and leaves the
  // first one unchanged.
  if (at != list.end() && address(*at) == address(record)) return;
  list.insert(at, std::move(record));
}

int bus_parameters(const tape_node& node, int bus, uint8_t* reply) {
  // Clearing first means a failed command leaves zeros. probe_word relies on this: it ignores the
  // result, and a zero bp_attached makes add_drive skip the bay data.
  std::memset(reply, 0, BUS_PARAMS_SIZE);
  uint8_t request[TAPE_ARRAY_REQUEST_SIZE];
  tape_array_request(request, SENSE_BUS_PARAMS, static_cast<uint8_t>(bus), 0, BUS_PARAMS_SIZE);
  return tape_array_command(node.handle, request, reply);
}

// Takes the request by value and fills in only bus and target, so a LUN set by the caller is kept.
int scsi(const tape_node& node, scsi_request r, int bus, int target, int length, uint8_t* data) {
  r.bus = static_cast<uint8_t>(bus);
  r.target = static_cast<uint8_t>(target);
  std::memset(data, 0, static_cast<std::size_t>(length));
  return tape_scsi_command(node.handle, r, length, data);
}

int inquiry(const tape_node& node, int bus, int target, int page, int length, uint8_t* data) {
  scsi_request r;
  if (scsi_inquiry_request(r, page, length) != 0) return -1;
  return scsi(node, r, bus, target, length, data);
}

// Identity, name, firmware and serial of a device; whether the maker's identity page
// answered.
template <typename T>
bool identify(const tape_node& node, int bus, int target, const uint8_t* standard, T& record) {
  uint8_t maker[inquiry_size];
  const uint8_t* identity = standard;
  bool maker_identity = false;
  // The 0xCC page is requested only when the low four bits of byte 41 are 0x0C, and it replaces
  // the standard data only if its vendor field is one of the two names below.
  if ((standard[41] & 0x0F) == 0x0C && inquiry(node, bus, target, 0xCC, inquiry_size, maker) == 0) {
    std::string who = trimmed(maker + 8, 8);
    if (who == "TORVEK" || who == "QUENRO") {
      identity = maker;
      maker_identity = true;
    }
  }
  // Vendor, product and revision sit at bytes 8, 16 and 32 of INQUIRY data. The blank between the
  // first two gives the form the tape_models table is matched against.
  record.name = trimmed(identity + 8, 8) + " " + trimmed(identity + 16, 16);
  record.firmware = trimmed(identity + 32, 4);
  uint8_t serial[serial_page_size];
  // Byte 3 is the length of the serial number. Capping it at 64 keeps the read inside the buffer,
  // since 4 + 64 = 68.
  if (inquiry(node, bus, target, 0x80, serial_page_size, serial) == 0)
    record.serial = trimmed(serial + 4, std::min<std::size_t>(serial[3], serial_limit));
  // The callers store this result, and it decides whether update_tape_inventory reads the device's
  // log pages.
  return maker_identity;
}

// Width, speed, protocol and link rate from ID_PDRIVE.
void transfer_values(const tape_node& node, int bus, int target, tape_drive* drive,
                     int32_t& width, int32_t& speed) {
  uint8_t reply[id_pdrive_size] = {};
  uint8_t request[TAPE_ARRAY_REQUEST_SIZE];
  // Packs bus and target into one byte, with the top bit set on controllers that have bus
  // parameters: bus 1, target 3 gives 0x93, or 0x13 without them.
  auto byte = static_cast<uint8_t>((bus << 4 | target) | (node.bus_parameters ? 0x80 : 0));
  tape_array_request(request, ID_PDRIVE, static_cast<uint8_t>(bus), byte, id_pdrive_size);
  if (tape_array_command(node.handle, request, reply) != 0) return;
  uint8_t flags = reply[0x67];
  // When this bit is clear, or the command fails, width, speed and protocol keep the values the
  // record started with.
  if ((flags & 0x02) == 0) return;
  int protocol = reply[0x78] == 0 ? 2 : reply[0x78] == 1 ? 3 : reply[0x78] == 2 ? 4 : 1;
  if (drive != nullptr) drive->protocol = protocol;
  if (protocol == 2) {
    width = (flags & 0x04) != 0 ? 3 : 2;
    // The order sets the priority: bit 0 of byte 0x6A wins over flag 0x80, which wins over 0x40.
    // None of them counts unless flag 0x08 is set.
    if ((flags & 0x08) == 0) speed = 2;
    else if ((reply[0x6A] & 0x01) != 0) speed = 6;
    else if ((flags & 0x80) != 0) speed = 5;
    else if ((flags & 0x40) != 0) speed = 4;
    else speed = 3;
  } else if ((protocol == 3 || protocol == 4) && drive != nullptr) {
    if (reply[0x4C8] == 8) drive->link_rate = 2;
    else if (reply[0x4C8] == 9) drive->link_rate = 3;
  }
}

void add_drive(tape_node& node, int bus, int target, const uint8_t* standard,
               const uint8_t* params) {
  tape_drive d;
  d.controller = node.controller;
  d.bus = static_cast<uint8_t>(bus);
  d.target = static_cast<uint8_t>(target);
  // params is null on controllers without bus parameters; hot-plug state, bay and placement then
  // keep their defaults.
  if (params != nullptr && params[bp_attached] != 0) {
    uint16_t map = tvk::le_get16(params + bp_hot_plug + 2 * bus);
    if ((map >> target & 1u) == 0) {
      d.hot_plug = 3;
    } else {
      d.hot_plug = 2;
      // Remembered so that check_presence can later notice that the bay id has changed.
      d.bay_id = tvk::le_get16(params + bp_bay_id + 2 * target);
    }
    if (params[bp_placement] == 'E') d.placement = 3;
    else if (params[bp_placement] == 'I') d.placement = 2;
  }
  d.counters_supported = identify(node, bus, target, standard, d);
  if ((standard[41] & 0x0F) == 0x0C) d.firmware_subtype = standard[43];
  // The type is looked up by name, so identify must have run first.
  d.type = tape_model_type(d.name);
  if (tape_model_has_magazine(d.type)) {
    scsi_request r;
    scsi_mode_sense_request(r, 0x1D, mode_page_size);
    // The request goes to LUN 1. If it fails, the magazine size keeps its default.
    r.lun = 1;
    uint8_t page[mode_page_size];
    if (scsi(node, r, bus, target, mode_page_size, page) == 0) d.magazine_size = tvk::be_get16(page + 12);
  }
  transfer_values(node, bus, target, &d, d.width, d.speed);
  insert_sorted(node.drives, std::move(d));
}

void add_library(tape_node& node, int bus, int target, const uint8_t* standard) {
  tape_library l;
  // Libraries store the bus from 1, so read_library_pages and read_library_elements subtract 1
  // before sending a command.
  l.bus = static_cast<uint8_t>(bus + 1);
  l.target = static_cast<uint8_t>(target);
  l.controller = node.controller;
  l.maker_identity = identify(node, bus, target, standard, l);
  l.statistics = is_maker_tape_library(l.name);
  transfer_values(node, bus, target, nullptr, l.width, l.speed);
  insert_sorted(node.libraries, std::move(l));
}

// A device at a set bit of the non-disk map: a drive (type 1) or a library (type 8).
void probe_device(tape_node& node, int bus, int target, const uint8_t* params) {
  uint8_t standard[inquiry_size];
  if (inquiry(node, bus, target, -1, inquiry_size, standard) != 0) return;
  // The low five bits of the first INQUIRY byte are the device type; the upper three are a
  // qualifier and are masked off.
  int type = standard[0] & 0x1F;
  if (type == 1) add_drive(node, bus, target, standard, params);
  else if (type == 8) add_library(node, bus, target, standard);
}

// The devices of the word's bits in mask.
void probe_word(tape_node& node, int word, uint16_t mask) {
  uint8_t params[BUS_PARAMS_SIZE] = {};
  if (node.bus_parameters) bus_parameters(node, word, params);
  // The bus parameters are fetched once per word and shared by the probes. The limit of 16 matches
  // the width of the mask.
  for (int t = 0; t < node.per_word && t < 16; ++t)
    if ((mask >> t & 1u) != 0) probe_device(node, word, t, node.bus_parameters ? params : nullptr);
}

void read_non_disk(const uint8_t* id_ctlr, uint16_t* map) {
  for (int w = 0; w < 8; ++w) map[w] = tvk::le_get16(id_ctlr + idc_non_disk + 2 * w);
}

log_value parameter(const uint8_t* page, uint16_t returned, uint16_t code) {
  return log_parameter(page, log_page_size, returned, code);
}

// The page into reply; -1 when the command fails, else the length it counts as returned.
int log_page(const tape_node& node, int bus, int target, uint8_t code, uint8_t* reply) {
  scsi_request r;
  scsi_log_sense_request(r, code, log_page_size);
  if (scsi(node, r, bus, target, log_page_size, reply) != 0) return -1;
  return log_sense_returned(reply, code, log_page_size);
}

// A missing counter becomes -1, so it can be told apart from a true zero; sum instead counts a
// missing one as 0.
int32_t as_count(const log_value& v) { return v.present ? static_cast<int32_t>(v.value) : -1; }

uint32_t sum(std::initializer_list<log_value> values) {
  uint32_t total = 0;
  for (const log_value& v : values) total += v.present ? v.value : 0;
  return total;
}

// Presence of a hot-pluggable drive: a changed bay id marks it removed.
void check_presence(const tape_node& node, tape_drive& d) {
  // Only drives that add_drive found in a hot-plug bay can be marked removed. If the parameters
  // cannot be read, the drive is left as it is.
  if (d.hot_plug != 2) return;
  uint8_t params[BUS_PARAMS_SIZE];
  if (bus_parameters(node, d.bus, params) != 0 || params[bp_attached] == 0) return;
  uint16_t map = tvk::le_get16(params + bp_hot_plug + 2 * d.bus);
  uint16_t bay = tvk::le_get16(params + bp_bay_id + 2 * d.target);
  if ((map >> d.target & 1u) != 0 && bay != d.bay_id) {
    d.bay_id = bay;
    // The drive is only marked here; update_tape_inventory erases it once the node's drives have
    // been read.
    d.removed = true;
  }
}

void read_library_pages(const tape_node& node, tape_library& l) {
  int bus = l.bus - 1;
  uint8_t page[log_page_size];
  int returned = log_page(node, bus, l.target, 0x3E, page);
  if (returned < 0) {
    l.status = 5;
  } else {
    uint32_t v = parameter(page, static_cast<uint16_t>(returned), 1).value;
    // Bits 16 and 17 plus one give the status and bits 27 and 28 the door. A value of 0x08020000
    // gives status 2 + 1 = 3 and door 4.
    l.status = static_cast<int32_t>((v >> 16 & 3u) + 1);
    uint32_t door = v >> 27 & 3u;
    l.door = door == 0 ? 2 : door == 1 ? 4 : 3;
  }
  if (log_page(node, bus, l.target, 0x30, page) >= 0) l.last_error = page[7];
  if (l.statistics && log_page(node, bus, l.target, 0x37, page) >= 0) {
    l.hours = tvk::be_get32(page + 8);
    l.moves = tvk::be_get32(page + 20);
  }
  // Condition values grow with severity, so the worst can be taken with max. Door 4 counts as 3
  // and door 2 as 1; any other door value counts as 2.
  l.condition = l.status == 1 ? 1 : (l.status == 4 || l.status == 5) ? 4 : l.status == 3 ? 3 : 2;
  int door_value = l.door == 2 ? 1 : l.door == 4 ? 3 : 2;
  int overall = std::max(l.condition, door_value);
  // Each linked drive is searched for in all nodes, because serial matching can link a library to
  // a drive on another controller. A link whose drive is gone matches nothing.
  for (const tape_library_drive& e : l.drives)
    for (const tape_node& n : tape_nodes)
      for (const tape_drive& d : n.drives)
        if (address(d) == std::make_tuple(e.controller, e.bus, e.target, e.lun))
          overall = std::max(overall, d.overall_condition);
  l.overall_condition = overall;
}

// Step 1 of the update for one node: the devices its controller shows now and did not.
void new_devices(tape_node& node) {
  uint8_t id_ctlr[ID_CTLR_SIZE] = {};
  uint8_t request[TAPE_ARRAY_REQUEST_SIZE];
  tape_array_request(request, ID_CTLR, 0, 0, ID_CTLR_SIZE);
  // On failure the old map stays, so the next update compares against it again.
  if (tape_array_command(node.handle, request, id_ctlr) != 0) return;
  uint16_t now[8];
  read_non_disk(id_ctlr, now);
  for (int w = 0; w < node.words && w < 8; ++w) {
    // Keeps the bits set now that were clear before: old 0x0005 and new 0x0006 leave 0x0002, so
    // only target 1 is probed.
    auto fresh = static_cast<uint16_t>(now[w] & ~node.non_disk[w]);
    if (fresh != 0) probe_word(node, w, fresh);
  }
  // Takes over the whole map, so a device that vanishes and comes back counts as new. One whose
  // probe failed is not tried again while its bit stays set.
  std::memcpy(node.non_disk, now, sizeof now);
}

}  // namespace

// The name must match a table entry exactly; any other name gives type 1.
int tape_model_type(std::string_view name) {
  for (const tape_model& m : tape_models)
    if (name == m.product) return m.type;
  return 1;
}

bool tape_model_has_magazine(int type) {
  return std::find(std::begin(magazine_types), std::end(magazine_types), type) !=
         std::end(magazine_types);
}

bool tape_capable_board(uint32_t board_id) {
  return std::find(std::begin(tape_boards), std::end(tape_boards), board_id) !=
         std::end(tape_boards);
}

bool build_tape_node(controller_context& c) {
  // Set before any check, so build_tape_nodes does not try this context again even when the node
  // is refused.
  c.done = true;
  uint32_t board = static_cast<uint32_t>(tvk::le_get16(c.id_ctlr + IDC_BOARD_VENDOR)) << 16 |
                   tvk::le_get16(c.id_ctlr + IDC_BOARD_DEVICE);
  if (!tape_capable_board(board) || c.row == nullptr) return false;
  tape_node node;
  node.controller = row_get(c.row, CTLR_INDEX);
  // The handle copies the descriptor number only, so the descriptor must stay open for as long as
  // the node is used.
  node.handle = {.fd = c.fd, .driver_index = c.driver_index, .reserved = c.unset,
                 .family = c.family};
  node.location = std::string(row_text(c.row, CTLR_HW_LOCATION));
  read_non_disk(c.id_ctlr, node.non_disk);
  if ((c.id_ctlr[idc_word_layout] & 0x20) == 0) {
    // The counts come from the controller's reply and are capped at the eight map words and the 16
    // bits in each.
    node.words = std::min<int>(c.id_ctlr[IDC_BUSES], 8);
    node.per_word = std::min<int>(c.id_ctlr[IDC_DRIVES_PER_BUS], 16);
    node.bus_parameters = true;
  } else {
    node.words = 8;
    node.per_word = 16;
  }
  for (int w = 0; w < node.words; ++w)
    if (node.non_disk[w] != 0) probe_word(node, w, node.non_disk[w]);
  auto at = std::lower_bound(tape_nodes.begin(), tape_nodes.end(), node.controller,
                             [](const tape_node& n, uint32_t x) { return n.controller < x; });
  // A second node for the same controller index is discarded after its probing, and the one
  // already listed stays.
  if (at != tape_nodes.end() && at->controller == node.controller) return false;
  tape_nodes.insert(at, std::move(node));
  return true;
}

void build_tape_nodes() {
  for (controller_context& c : controller_contexts)
    if (!c.done) build_tape_node(c);
}

// The pointer leads into a node's drive vector and goes stale once that vector or tape_nodes
// changes. Library links therefore store addresses, not pointers.
tape_drive* find_tape_by_serial(std::string_view serial) {
  for (tape_node& n : tape_nodes)
    for (tape_drive& d : n.drives)
      if (d.serial == serial) return &d;
  return nullptr;
}

int read_library_elements(const tape_node& node, tape_library& library) {
  scsi_request r;
  scsi_read_element_status_request(r, element_status_size);
  std::vector<uint8_t> reply(element_status_size);
  if (scsi(node, r, library.bus - 1, library.target, element_status_size, reply.data()) != 0)
    return -1;
  int elements = tvk::be_get16(reply.data() + 2);
  // Returns before the old links are cleared and leaves elements_pending set, so the next update
  // tries again.
  if (elements >= element_limit) return -1;
  library.drives.clear();
  std::size_t length = tvk::be_get16(reply.data() + 10);
  // The first descriptor starts at byte 16, after two 8-byte headers. When bit 0x80 of byte 9 is
  // set, each descriptor also holds a 36-byte volume tag, which moves the id from 16 to 52.
  std::size_t id_at = (reply[9] & 0x80) != 0 ? 52 : 16;
  for (int e = 0; e < elements && length > 0; ++e) {
    std::size_t start = 16 + static_cast<std::size_t>(e) * length;
    if (start + length > reply.size()) break;  // the descriptors end with the reply
    if (length <= id_at) continue;
    // Takes 20 bytes if the descriptor has room, else at most 10: a length of 68 with the id at 52
    // leaves 16, so 10 are read.
    std::size_t id_length = length - id_at >= 20 ? 20 : std::min<std::size_t>(10, length - id_at);
    std::string serial = trimmed(reply.data() + start + id_at, id_length);
    // An empty id would match any drive whose serial number could not be read, so it is skipped.
    if (serial.empty()) continue;
    tape_drive* d = find_tape_by_serial(serial);
    if (d == nullptr || library.drives.size() >= TAPE_LIBRARY_DRIVES) continue;
    library.drives.push_back({.controller = d->controller, .bus = d->bus, .target = d->target,
                              .lun = d->lun});
    d->library_drive = 2;
  }
  library.elements_pending = false;
  return 0;
}

void read_tape_drive_pages(const tape_node& node, tape_drive& d) {
  uint8_t writes[log_page_size];
  int w = log_page(node, d.bus, d.target, 0x02, writes);
  if (w < 0) {
    // When the write counters cannot be read, the other pages are not requested and the counters
    // keep their earlier values.
    d.status = 5;
  } else {
    d.status = 2;
    uint8_t reads[log_page_size];
    int r = log_page(node, d.bus, d.target, 0x03, reads);
    auto wr = static_cast<uint16_t>(w);
    // A failed read page counts as zero bytes returned, so it does not change the drive's status.
    auto rd = static_cast<uint16_t>(r < 0 ? 0 : r);
    log_value w3 = parameter(writes, wr, 3), w5 = parameter(writes, wr, 5),
              w6 = parameter(writes, wr, 6);
    log_value r3 = parameter(reads, rd, 3), r5 = parameter(reads, rd, 5),
              r6 = parameter(reads, rd, 6);
    d.rewrites = as_count(parameter(writes, wr, 2));
    d.rereads = as_count(parameter(reads, rd, 2));
    bool none = !w3.present && !w6.present && !r3.present && !r6.present;
    // The total needs parameter 6 from at least one page; other missing parameters add 0. With w3
    // = 5, r3 = 2, r6 = 1 and no w6 the total is 8.
    d.total_errors = none || (!w6.present && !r6.present)
                         ? -1
                         : static_cast<int32_t>(sum({w3, w6, r3, r6}));
    d.total_uncorrectable = static_cast<int32_t>(sum({w6, r6}));
    d.total_bytes = !w5.present && !r5.present ? -1 : static_cast<int32_t>(sum({w5, r5}));
    uint8_t cleaning[log_page_size];
    int c = log_page(node, d.bus, d.target, 0x3E, cleaning);
    if (c >= 0) {
      // The flags are in the top byte: 0x05000000 gives 0x05, which sets both columns to 2,
      // replace through bit 0 and cleaning through bit 2.
      uint32_t flags = parameter(cleaning, static_cast<uint16_t>(c), 1).value >> 24;
      d.cleaning_tape_replace = (flags & 0x01) != 0 ? 2 : 3;
      d.cleaning_required = (flags & 0x06) != 0 ? 2 : 3;
      d.cleaning_tape_count = as_count(parameter(cleaning, static_cast<uint16_t>(c), 3));
    }
  }
  check_presence(node, d);
  d.condition = d.status == 1 ? 1 : d.status == 5 ? 4 : 2;
  d.overall_condition = d.condition;
  // A cleaning request raises the overall condition to 3 but never hides a failed drive's 4.
  if (d.condition != 4 && (d.cleaning_required == 2 || d.cleaning_tape_replace == 2))
    d.overall_condition = 3;
}

int update_tape_inventory() {
  int result = 0;
  // New devices are added on all nodes first, so the serial lookup for library elements can find
  // drives on any controller.
  for (tape_node& node : tape_nodes) new_devices(node);
  for (tape_node& node : tape_nodes)
    for (tape_library& l : node.libraries)
      if (l.maker_identity && l.elements_pending && read_library_elements(node, l) != 0 &&
          result == 0)
        result = -1;
  for (tape_node& node : tape_nodes) {
    for (tape_drive& d : node.drives)
      if (d.counters_supported) read_tape_drive_pages(node, d);
    std::erase_if(node.drives, [&node](const tape_drive& d) {
      // Clearing the map bit makes new_devices treat the target as new on the next update, so a
      // replacement drive is probed if the controller shows one. The test on bus protects the
      // eight-word map.
      if (d.removed && d.bus < 8) node.non_disk[d.bus] &= static_cast<uint16_t>(~(1u << d.target));
      return d.removed;
    });
  }
  for (tape_node& node : tape_nodes)
    for (tape_library& l : node.libraries)
      if (l.maker_identity) read_library_pages(node, l);
  if (result != 0) write_log(stderr, "DatpUpdateArrayTape error\n");
  return result;
}

// The done flags of the controller contexts are left alone, so build_tape_nodes skips contexts it
// has already handled.
void reset_tape_inventory() { tape_nodes.clear(); }
