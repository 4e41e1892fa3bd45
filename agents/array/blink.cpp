// The blink set handler.
#include "agents/array/blink.h"

#include <cstdio>
#include <cstring>

#include "agentlib/log.h"
#include "agents/array/array.h"
#include "agents/array/command.h"
#include "agents/array/controller.h"
#include "agents/array/discovery.h"

namespace {

// Starts drive trays blinking on a set request and reads back how long they still blink. The set
// path finds the controller through the object's first attribute and controller_map, flags the
// drives in a buffer and sends it, changing the attribute only after the command succeeds. The
// read path uses the currently selected controller instead: sense_blinking_trays fills the reply
// that drive_blink_time then interprets.
constexpr int blink_buffer_size = BLINK_REPLY_SIZE;
constexpr int blink_flags = 8;  // one flag byte per drive id from here
constexpr int log_blink = 14;   // attribute indexes of the three BlinkTime attributes
constexpr int ctlr_blink = 21;
constexpr int phys_blink = 55;
constexpr int drive_ids = 256;

struct blink_request {
  uint8_t buffer[blink_buffer_size] = {};
  bool sas = false;

  // Drive ids carry bit 7, except on SAS controllers.
  void mark(unsigned id) {
    // Id 5 marks byte 141 (8 + 133), or byte 13 on SAS.
    unsigned at = blink_flags + (sas ? id : (id | 0x80u));
    if (at < sizeof buffer) buffer[at] = 1;
  }
};

// The bytes of the object's attribute of that name, nullptr when it has none.
const ITEM_T* attribute(const OBJECT_T* object, const char* name) {
  int i = lookup_item(object, name);
  return i >= 0 ? &object_items(object)[i] : nullptr;
}

}  // namespace

int blink_set_handler(int operation, OBJECT_T* object, ITEM_T* item, void* value) {
  int index = item->index;
  if (index != log_blink && index != ctlr_blink && index != phys_blink) return -1;
  // Other operations are accepted before the map is consulted, so an unknown controller is refused
  // only at SET_SET.
  if (operation != SET_SET) return 0;

  uint32_t blink_time = 0;
  std::memcpy(&blink_time, value, sizeof blink_time);
  uint32_t controller = item_get_u32(&object_items(object)[0]);
  if (controller >= ARRAY_SLOTS || controller_map[controller] < 0) return -1;
  int32_t mapped = controller_map[controller];
  // The larger offset is tested first: 203 is SAS index 3, 102 is VXIS index 2 and 7 is plain
  // index 7.
  array_family family = mapped >= CONTROLLER_MAP_SAS    ? array_family::sas
                        : mapped >= CONTROLLER_MAP_VXIS ? array_family::vxis
                                                        : array_family::qra;
  int driver_index = mapped - (family == array_family::sas    ? CONTROLLER_MAP_SAS
                               : family == array_family::vxis ? CONTROLLER_MAP_VXIS
                                                              : 0);

  blink_request request;
  request.sas = family == array_family::sas;
  uint32_t shown = blink_time == 0 || blink_time == 0xFFFFFFFFu ? 1 : blink_time;
  std::memcpy(request.buffer, &shown, sizeof shown);
  uint32_t parameter = 0;
  if (index == ctlr_blink) {
    // Off SAS, ids 0 and 128 share a byte, so the loop marks 128 bytes; on SAS it marks 256.
    for (unsigned id = 0; id < drive_ids; ++id) request.mark(id);
  } else if (index == log_blink) {
    const ITEM_T* ids = attribute(object, "tvkDaLogDrvPhyDrvIDs");
    const ITEM_T* spares = attribute(object, "tvkDaLogDrvAvailSpares");
    if (ids == nullptr || spares == nullptr) return -1;
    const auto* a = reinterpret_cast<const uint8_t*>(item_value(ids));
    const auto* b = reinterpret_cast<const uint8_t*>(item_value(spares));
    // The lists are read in step, so the shorter one sets the limit; a position that is zero in
    // both ends them sooner.
    int positions = ids->size < spares->size ? ids->size : spares->size;
    for (int p = 0; p < positions && (a[p] != 0 || b[p] != 0); ++p) {
      request.mark(a[p]);
      request.mark(b[p]);
    }
  } else {
    const ITEM_T* drive = attribute(object, "tvkDaPhyDrvIndex");
    if (drive == nullptr) return -1;
    uint32_t id = item_get_u32(drive);
    if (id < drive_ids) request.mark(id);
    if (request.sas) parameter = id;
  }

  int fd = family_device(family).fd;
  if (fd < 0 || qra_family_command(family, fd, driver_index, BLINK_DRIVE_TRAY, request.buffer,
                                   blink_buffer_size, 0, parameter, DIRECTION_OUT, 0,
                                   nullptr) < 0) {
    write_log(stderr, "BLINK_DRIVE_TRAY Failed for controller num %d\n", driver_index);
    return -1;
  }
  // Stores the value as requested, so a 0 stays 0 although 1 was sent.
  item_set_u32(item, blink_time);
  return log_data(object);
}

void sense_blinking_trays(uint8_t* reply, int drive, uint32_t parameter) {
  std::memset(reply, 0, BLINK_REPLY_SIZE);
  if (qra_command(current.fd, current.driver_index, SENSE_BLINKING_DRIVE_TRAY, reply,
                  BLINK_REPLY_SIZE, 0, parameter, DIRECTION_IN, 0, nullptr) >= 0)
    return;
  write_log(stderr, "SENSE_BLINKING_DRIVE_TRAY Failed for drive %d, lc\n", drive);
  // Cleared again so that nothing a failed command may have left behind reads as a blinking drive.
  std::memset(reply, 0, BLINK_REPLY_SIZE);
}

uint32_t drive_blink_time(const uint8_t* reply, int id) {
  int at = blink_flags + id + (current.family == array_family::sas ? 0 : 0x80);
  if (id < 0 || at >= BLINK_REPLY_SIZE || (reply[at] & 1) == 0) return 0;
  uint32_t duration = reply_u32(reply, 0), elapsed = reply_u32(reply, 4);
  // A duration of 60 with 45 elapsed gives 15.
  return duration == 0 ? static_cast<uint32_t>(-2) : duration - elapsed;
}
