// The driver layer's handles, the enumeration of host controllers and paths, and the vasa
// transport. Requests to the vasa driver go with a 20-byte argument naming the loop and node;
// the record or request travels beside it.
#include "agents/fca/fcauwlow.h"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "agentlib/log.h"
#include "agents/fca/fcacmd.h"
#include "platform/dev/dev.h"
#include "platform/dev/fcdrv.h"
#include "platform/dev/le.h"

// Finds host controllers and the storage systems behind them, and carries command blocks and SCSI
// requests to one of two drivers. A scan goes from host_cntrl_devices through GetNextFcaHostCntrl
// to a host handle, then through GetNextFcaBoxHandle to a path handle, which the pass-through
// calls take. Handles of kind FCA_VXIS are passed on to the Vxis functions; for the others the
// request is built here as a vasa ioctl. Descriptors, current loop and node, and logging memory
// sit in layer. The device table must be filled before a scan, and fca_close_devices belongs last,
// as handles carry copies of its descriptors.
char* host_cntrl_devices[FCA_MAX_DEVICES];
int host_cntrl_device_count;

namespace {

using tvk::le_get32;
using tvk::le_put16;
using tvk::le_put32;

constexpr int FAILURE_KEYS = 255;
constexpr std::uint16_t LOGICAL_STATUS_SIZE = 1024;
constexpr std::uint8_t NO_LOGICAL_DRIVES = 2;

// The maker's fibre-channel host controllers of the vasa kind, by board id.
struct host_model {
  std::uint32_t board_id;
  std::uint8_t model;
};
constexpr host_model host_models[] = {
    {.board_id = 0x1D7A0C02, .model = 2},
    {.board_id = 0x1D7A0C03, .model = 3},
    {.board_id = 0x1D7A0C04, .model = 4},
};

// The VXIS host controller model whose slot numbers carry bit 0x40 (vendor, device).
constexpr std::uint32_t SLOT_OFFSET_MODEL = 0x1D7A0B40;
constexpr std::uint32_t SLOT_OFFSET = 0x40;

// Process-wide state of the layer; single-threaded.
struct layer_state {
  std::array<int, FCA_MAX_DEVICES> descriptors;
  int current_descriptor = -1;
  std::uint32_t current_loop = 0;
  std::uint32_t current_node = 0;
  // Wider than a loop number, so that -1 can equal no loop.
  std::int64_t cached_loop = -1;  // the loop whose node count is kept
  std::uint32_t node_count = 0;
  bool rescan = false;
  int key_count = 0;
  std::uint32_t keys[FAILURE_KEYS] = {};
  bool scsi_logged = false;

  // The array has no initial value of its own; -1 marks an entry as not open, and
  // fca_close_devices relies on this when it assigns a fresh object.
  layer_state() { descriptors.fill(-1); }
};
layer_state layer;

// One request of the vasa driver. errno is cleared before it and is 0 after a success.
int vasa_ioctl(int fd, unsigned long code, std::uint32_t loop, std::uint32_t node, void* record,
               std::size_t record_size, void* data = nullptr, std::size_t data_size = 0) {
  std::uint8_t arg[tvk::VASA_ARG_SIZE] = {};
  le_put32(arg + tvk::VASA_ARG_LOOP, loop);
  le_put32(arg + tvk::VASA_ARG_NODE, node);
  const tvk::dev_buffer buffers[] = {
      {.slot = tvk::VASA_ARG_KEY, .data = record, .size = record_size},
      {.slot = tvk::VASA_DATA_KEY, .data = data, .size = data_size},
  };
  // Callers such as node_information take errno as the result, so a value left by an earlier call
  // must not survive.
  errno = 0;
  int rc = tvk::dev_ioctl(fd, code, arg, sizeof arg, {buffers, data != nullptr ? 2u : 1u});
  if (rc >= 0) errno = 0;
  return rc;
}

int host_information(int fd, std::uint32_t loop, std::uint8_t* record) {
  std::memset(record, 0, tvk::VASA_HOST_INFO_SIZE);
  return vasa_ioctl(fd, tvk::FC_HOST_INFO, loop, 0, record, tvk::VASA_HOST_INFO_SIZE);
}

// GetNodeInfo into record: 0 when the node answered.
int node_information(int fd, std::uint32_t loop, std::uint32_t node, std::uint8_t* record) {
  std::memset(record, 0, tvk::VASA_NODE_INFO_SIZE);
  // Success is judged by errno, which vasa_ioctl leaves at 0 after a good request.
  vasa_ioctl(fd, tvk::VASA_NODE_INFO, loop, node, record, tvk::VASA_NODE_INFO_SIZE);
  return errno;
}

// A pass-through request to the current loop and node.
int vasa_pass_through(int fd, std::uint8_t* request, void* data, std::size_t size) {
  return vasa_ioctl(fd, tvk::VASA_PASS_THRU, layer.current_loop, layer.current_node, request,
                    tvk::VASA_REQUEST_SIZE, data, size);
}

// The short-argument request {number, length, address} with its record beside it.
int short_request(int fd, unsigned long code, std::uint32_t number, void* record, std::size_t size) {
  std::uint8_t arg[tvk::FC_ARG_SIZE] = {};
  le_put32(arg + tvk::FC_ARG_NUMBER, number);
  le_put32(arg + tvk::FC_ARG_LENGTH, static_cast<std::uint32_t>(size));
  const tvk::dev_buffer buffer{.slot = tvk::FC_ARG_KEY, .data = record, .size = size};
  return tvk::dev_ioctl(fd, code, arg, sizeof arg, {&buffer, 1});
}

// True the first time a failing command's key is seen; the table keeps up to 255 keys,
// after which every key not in it counts as new each time.
bool new_failure_key(std::uint32_t key) {
  for (int i = 0; i < layer.key_count; ++i)
    if (layer.keys[i] == key) return false;
  if (layer.key_count < FAILURE_KEYS) layer.keys[layer.key_count++] = key;
  return true;
}

bool uses_unit(std::uint8_t op) { return op == 0x10 || op == 0x12 || op == 0x50 || op == 0xA3; }

int open_vxis_host(FcaHandle* h, int fd) {
  h->vxis = 1;
  h->kind = FCA_VXIS;
  std::uint8_t instance[tvk::VXIS_INSTANCE_SIZE] = {};
  if (short_request(fd, tvk::FC_HOST_INFO, 0, instance, sizeof instance) < 0) {
    write_log(stderr, "Device Instance not found \n");
    return -1;
  }
  std::uint32_t number = tvk::le_get16(instance);
  std::uint8_t slot[tvk::VXIS_SLOT_INFO_SIZE] = {};
  if (short_request(fd, tvk::FC_SLOT_INFO, number, slot, sizeof slot) < 0) {
    write_log(stderr, "Controller slot not found \n");
    return -1;
  }
  h->slot = tvk::le_get16(slot + tvk::VXIS_SLOT_NUMBER);
  // For this model the bit is added to the number: slot 3 becomes 0x43, or 67.
  if (le_get32(slot + tvk::VXIS_SLOT_PCI_ID) == SLOT_OFFSET_MODEL) h->slot |= SLOT_OFFSET;
  h->loop = number;
  return 0;
}

int open_vxis_path(FcaHandle* host, std::uint32_t node, FcaHandle** path) {
  FcaHandle* p = nullptr;
  if (FcaAlloc(sizeof *p, reinterpret_cast<void**>(&p)) != 0) return -1;
  p->descriptor = host->descriptor;
  p->device_index = host->device_index;
  p->loop = host->loop;
  p->slot = host->slot;
  p->kind = FCA_VXIS;
  // The node goes into the address bytes, which the Vxis calls are given; p->node stays 0 from
  // FcaAlloc.
  le_put32(p->address, node);
  p->vxis = host->vxis;
  *path = p;
  return 0;
}

}  // namespace

int IsVxisDriver(int descriptor) {
  char name[tvk::FC_DRIVER_NAME_SIZE] = {};
  int rc = short_request(descriptor, tvk::FC_DRIVER_NAME, 0, name, sizeof name);
  if (rc < 0) return rc;
  // 0 means yes here, so callers compare with 0. strnlen keeps the comparison inside the array
  // when the driver fills all of it without a terminator.
  return std::string_view(name, strnlen(name, sizeof name)) == "vxis" ? 0 : -1;
}

int OpenFcaHostCntrlHandle(std::uint32_t index, FcaHandle** handle) {
  *handle = nullptr;
  FcaHandle* h = nullptr;
  if (FcaAlloc(sizeof *h, reinterpret_cast<void**>(&h)) != 0) return -1;
  int fd = -1;
  if (index < FCA_MAX_DEVICES && host_cntrl_devices[index] != nullptr) {
    // 0 and below count as not open, so a device that failed to open is tried again on the next
    // call.
    if (layer.descriptors[index] <= 0)
      layer.descriptors[index] = tvk::dev_open(host_cntrl_devices[index], O_RDONLY | O_CLOEXEC);
    fd = layer.descriptors[index];
  }
  if (fd <= 0) {
    write_log(stderr, " Controller Not Found\n");
    FcaFree(h);
    return -1;
  }
  layer.current_descriptor = fd;
  h->device_index = index;
  h->kind = FCA_BUILDING;
  // A driver that does not answer the name request is taken for a vasa driver and must then pass
  // the host information request below.
  if (IsVxisDriver(fd) == 0) {
    if (open_vxis_host(h, fd) != 0) {
      FcaFree(h);
      return -1;
    }
  } else {
    std::uint8_t record[tvk::VASA_HOST_INFO_SIZE];
    host_information(fd, index, record);
    if (errno != 0) {
      // Saved before logging, which may change errno. The result is then a positive errno value,
      // so callers must test for nonzero and not for a negative number.
      int err = errno;
      write_log(stderr, "OpenFcaHostCntrlHandle: vasa_ioctl error %d\n", err);
      FcaFree(h);
      return err;
    }
    h->slot = le_get32(record + tvk::VASA_HOST_SLOT);
    h->kind = FCA_VASA_HOST;
    h->loop = index;
  }
  h->descriptor = layer.current_descriptor;
  h->node = 0;
  *handle = h;
  return 0;
}

int GetNextFcaHostCntrl(FcaHandle* previous, FcaHandle** handle, std::uint32_t* index,
                        std::uint8_t* slot) {
  *handle = nullptr;
  // previous is neither freed nor changed here, so it stays the caller's to close. The scan
  // resumes at the device after it.
  for (std::uint32_t i = previous ? previous->device_index + 1 : 0;
       i < static_cast<std::uint32_t>(host_cntrl_device_count); ++i) {
    FcaHandle* h = nullptr;
    if (OpenFcaHostCntrlHandle(i, &h) != 0) continue;
    *handle = h;
    *index = i;
    *slot = static_cast<std::uint8_t>(h->slot);
    break;
  }
  // Also 0 when the devices are exhausted; *handle stays null then, which is the sign to stop.
  return 0;
}

int GetFcaHostCntrlInfo(FcaHandle* handle, FcaHostCntrlInfo* info, int first_time) {
  if (handle == nullptr) return -1;
  layer.current_loop = handle->loop;
  std::uint8_t record[tvk::VASA_HOST_INFO_SIZE];
  host_information(handle->descriptor, handle->loop, record);
  if (errno == ENXIO) {
    write_log(stderr, "errno = %d lc = %d\n", errno, static_cast<int>(handle->loop));
    return -1;
  }
  if (!first_time) return 0;
  info->status = 2;
  info->wwn[0] = '\0';
  info->location[0] = '\0';
  info->vxis = handle->vxis;
  if (handle->vxis) {
    info->model = 1;
    return GetVxisHostCntrlInfo(handle, handle->address, info->wwn, info->location);
  }
  std::uint32_t board = 0;
  // High byte first: 1D 7A 0C 03 gives 0x1D7A0C03, which the table maps to model 3. A board not in
  // the table keeps model 1.
  for (int k = 0; k < 4; ++k) board = board << 8 | record[tvk::VASA_HOST_BOARD + k];
  info->model = 1;
  const host_model* known = nullptr;
  for (const auto& m : host_models)
    if (m.board_id == board) known = &m;
  if (known != nullptr) info->model = known->model;
  else write_log(stderr, "Unknown controller 0x%x\n", board);
  fca_hex_text(info->wwn, record + tvk::VASA_HOST_WWN, 8);
  return 0;
}

int GetNextFcaBoxHandle(FcaHandle* host, FcaHandle* previous, FcaHandle** path, std::uint32_t* key,
                        std::uint8_t* info, std::uint8_t* not_ready) {
  bool afresh = previous == nullptr || layer.rescan;
  std::uint32_t start = afresh ? 0 : previous->node + 1;
  *path = nullptr;
  *key = 0;
  *not_ready = 0;
  if (host == nullptr) return -1;
  // One request for a rescan serves one call. It is cleared after the null check, so a call
  // without a host does not use it up.
  layer.rescan = false;
  if (host->kind == FCA_VXIS)
    return GetNextVxisBoxHandle(host, afresh ? nullptr : previous, path, key, info, not_ready);
  if (layer.cached_loop != host->loop) {
    layer.cached_loop = host->loop;
    layer.current_loop = host->loop;
    std::uint8_t record[tvk::VASA_HOST_INFO_SIZE];
    if (host_information(host->descriptor, host->loop, record) < 0) {
      write_log(stderr, "FCA controller not responding\n");
      return -1;
    }
    layer.node_count = le_get32(record + tvk::VASA_HOST_NODES);
  }
  int result = 0;
  for (std::uint32_t node = start; node < layer.node_count; ++node) {
    FcaHandle* p = nullptr;
    result = OpenFcaBoxHandle(host, node, &p);
    if (result != 0) continue;
    // With nodes 0 to 2 silent and 3 answering, opening node 0 returns 3, and the loop goes on at
    // 4 and not at 1, which would find 3 again.
    node = p->node;  // the nodes below it did not answer
    if (IsFcaBoxAlive(p) != 1) {
      CloseFcaHandle(p);
      result = 0;
      continue;
    }
    std::memset(info, 0, FCA_SUBSYSTEM_INFO_SIZE);
    std::uint8_t ready = 0;
    result = fca_subsystem_info(p, info, &ready);
    if (result == 0) {
      *path = p;
      *key = p->node;
      // The handle is now the caller's to close. *not_ready may be 1 even so, set by an earlier
      // node that was becoming ready.
      return 0;
    }
    CloseFcaHandle(p);
    if (ready) *not_ready = 1;
  }
  // This is 0 with a null *path when no node was left to try, so the end of the scan has to be
  // read from *path, not from the result.
  return result;
}

int OpenFcaBoxHandle(FcaHandle* host, std::uint32_t node, FcaHandle** path) {
  *path = nullptr;
  if (host == nullptr) return -1;
  if (host->kind == FCA_VXIS) return open_vxis_path(host, node, path);
  layer.current_loop = host->loop;
  layer.current_node = node;
  FcaHandle* p = nullptr;
  if (FcaAlloc(sizeof *p, reinterpret_cast<void**>(&p)) != 0) return -1;
  std::uint8_t record[tvk::VASA_HOST_INFO_SIZE];
  if (host_information(host->descriptor, host->loop, record) < 0) {
    write_log(stderr, "FCA controller not responding\n");
    FcaFree(p);
    return -1;
  }
  std::uint32_t count = le_get32(record + tvk::VASA_HOST_NODES);
  // Moves past nodes that do not answer, so the handle may be for a higher node than asked;
  // callers take the number from the handle.
  std::uint32_t found = node;
  std::uint8_t state[tvk::VASA_NODE_INFO_SIZE];
  while (found < count && node_information(host->descriptor, host->loop, found, state) != 0) ++found;
  if (found >= count) {
    FcaFree(p);
    return -1;
  }
  p->descriptor = host->descriptor;
  p->device_index = host->device_index;
  p->loop = host->loop;
  p->node = found;
  p->kind = FCA_VASA_PATH;
  write_log(stderr, "The value of ulPort in fcauwlow.c is %d\n", static_cast<int>(host->loop));
  *path = p;
  return 0;
}

// Besides 0 and 1 it gives -1 for a null path, so compare with 1; -1 would pass as true.
int IsFcaBoxAlive(FcaHandle* path) {
  if (path == nullptr) return -1;
  if (path->kind == FCA_VXIS) return IsVxisBoxAlive(path, path->address);
  std::uint8_t state[tvk::VASA_NODE_INFO_SIZE];
  if (node_information(path->descriptor, path->loop, path->node, state) != 0) return 0;
  return state[0] >= 1 && state[0] <= 3 ? 1 : 0;
}

int GetFcaBoxScsiAddress(FcaHandle* path, std::uint8_t* port, std::uint8_t* target, std::uint8_t* lun) {
  if (path == nullptr || path->kind != FCA_VXIS) return -1;
  // Word 0x02000005 gives port 2 and target 5; the mask drops the top two bits, so 0x42000005
  // gives port 2 as well.
  std::uint32_t word = le_get32(path->address);
  *port = static_cast<std::uint8_t>(word >> 24 & 0x3F);
  *target = static_cast<std::uint8_t>(word);
  *lun = 0;
  return 0;
}

int ReadFcaBoxEvents(FcaHandle* path, std::uint8_t* events) {
  if (path == nullptr) return -1;
  if (path->kind == FCA_VXIS) return 0;
  return fca_event_notification(path, events);
}

void fca_vasa_request(const FcaCommandBlock* block, std::uint8_t* request) {
  std::memset(request, 0, tvk::VASA_REQUEST_SIZE);
  const std::uint8_t op = block->opcode;
  const std::uint8_t* b = block->param;  // b3 to b6
  const std::uint32_t length = fca_block_length(block);
  // Follows from the opcode; block->direction is not consulted. A new command that sends data must
  // be added here and to the copy in FcaPassthrough.
  const std::uint8_t direction = op == BLINK_DRIVE_TRAY ? tvk::FC_TO_CONTROLLER : tvk::FC_TO_HOST;
  std::uint8_t* cdb = request + tvk::VASA_REQ_CDB;
  cdb[0] = direction;
  if (uses_unit(op)) cdb[1] = block->unit;
  if (op == 0xA0 || op == 0xA2 || op == 0xA3 || op == 0xA4) cdb[2] = b[0];
  if (op == 0xA0 || op == 0xA3 || op == 0xA4) {
    cdb[3] = b[1];
    cdb[4] = b[2];
  }
  if (op == FCA_EVENT_NOTIFY) cdb[5] = 1;
  else if (op == ID_PDRIVE || op == 0xA3 || op == 0xA4) cdb[5] = b[3];
  cdb[6] = op;
  // The descriptor has the length high byte first, 1536 becoming 06 00, while the request's own
  // length field below is little-endian. Lengths above 65535 do not fit in these two bytes.
  cdb[7] = static_cast<std::uint8_t>(length >> 8);
  cdb[8] = static_cast<std::uint8_t>(length);
  std::uint16_t field = 0;
  if (op == 0x10 || op == 0x12 || op == 0x50) field = block->unit;
  else if (op == ID_PDRIVE) field = b[3];
  else if (op == 0xA0 || op == 0xA2 || op == 0xA4) field = b[0];
  le_put16(request + tvk::VASA_REQ_FIELD, field);
  le_put32(request + tvk::VASA_REQ_LENGTH, length);
  request[tvk::VASA_REQ_DIRECTION] = direction;
}

int FcaPassthrough(FcaHandle* handle, FcaCommandBlock* block, void* data) {
  if (handle == nullptr) return -1;
  if (handle->kind == FCA_VXIS) return VxisArrayCommand(handle, block, data, handle->address);
  layer.current_loop = handle->loop;
  layer.current_node = handle->node;
  const std::uint32_t length = fca_block_length(block);
  std::uint8_t* buffer = nullptr;
  // The driver works on a zeroed copy, so data is left as it was when a vasa command returns a
  // failure.
  if (FcaAlloc(length, reinterpret_cast<void**>(&buffer)) != 0) return -1;
  std::uint8_t request[tvk::VASA_REQUEST_SIZE];
  fca_vasa_request(block, request);
  if (block->opcode == BLINK_DRIVE_TRAY) std::memcpy(buffer, data, length);
  int rc = 0;
  if (block->opcode == FCA_LOGICAL_CONFIG) {
    // The configuration of a unit is asked only when the unit is configured.
    FcaCommandBlock status;
    // Uses its own block and request, since the caller's are still to be sent. A failed check sets
    // rc to -1, and the main request is then not sent.
    fca_command_block(&status, FCA_LOGICAL_STATUS, block->unit, 0, 0, 0, 0, 0, LOGICAL_STATUS_SIZE);
    std::uint8_t check[tvk::VASA_REQUEST_SIZE];
    fca_vasa_request(&status, check);
    std::uint8_t reply[LOGICAL_STATUS_SIZE] = {};
    if (vasa_pass_through(handle->descriptor, check, reply, sizeof reply) < 0) {
      write_log(stderr, "ioctl: Can't identify logical status\n");
      rc = -1;
    } else if (reply[0] == NO_LOGICAL_DRIVES) {
      write_log(stderr, "ioctl: No Logical Drives configured\n");
      rc = -1;
    }
  }
  if (rc == 0) {
    rc = vasa_pass_through(handle->descriptor, request, buffer, length);
    // A failed ID_PDRIVE counts as done: data gets the buffer, all zeros unless the driver wrote
    // to it, and the result is 0. The result alone therefore does not tell whether a drive
    // replied.
    if (rc >= 0 || block->opcode == ID_PDRIVE) {
      std::memcpy(data, buffer, length);
      rc = 0;
    } else {
      // Opcode 0x15 on descriptor 5, loop 1, node 3 makes 0x15050103, which tells a repeat of one
      // failure from a new one.
      std::uint32_t key = static_cast<std::uint32_t>(block->opcode) << 24 |
                          static_cast<std::uint32_t>(handle->descriptor) << 16 | layer.current_loop << 8 |
                          layer.current_node;
      if (new_failure_key(key))
        write_log(stderr, "FcaPassthrough: vasa_ioctl error: cmd = x%x fd=%d lc =%d node=%d\n",
                  block->opcode, handle->descriptor, static_cast<int>(layer.current_loop),
                  static_cast<int>(layer.current_node));
    }
  }
  FcaFree(buffer);
  return rc;
}

int FcaScsiPassthrough(FcaHandle* handle, const FcaScsiRequest* request, std::uint32_t length,
                       void* data) {
  if (handle == nullptr) return -1;
  if (handle->kind == FCA_VXIS) return VxisScsiCommand(handle, request, length, data, handle->address);
  layer.current_loop = handle->loop;
  layer.current_node = handle->node;
  std::uint8_t* buffer = nullptr;
  if (FcaAlloc(length, reinterpret_cast<void**>(&buffer)) != 0) return -1;
  std::uint8_t vasa[tvk::VASA_REQUEST_SIZE] = {};
  std::memcpy(vasa + tvk::VASA_REQ_CDB, request, tvk::FC_CDB_SIZE);
  le_put16(vasa + tvk::VASA_REQ_TARGET, request->target);
  le_put16(vasa + tvk::VASA_REQ_FIELD, 7);
  le_put32(vasa + tvk::VASA_REQ_LENGTH, length);
  vasa[tvk::VASA_REQ_DIRECTION] = tvk::FC_TO_HOST;
  int rc = vasa_pass_through(handle->descriptor, vasa, buffer, length);
  // Logged once for the whole process, until fca_close_devices resets the layer.
  if (rc < 0 && !layer.scsi_logged) {
    write_log(stderr, "FcaScsiPassthrough: vasa_ioctl call error\n");
    layer.scsi_logged = true;
  }
  // Copied after a failure too, so data is overwritten either way and the result has to be checked
  // before the bytes are used.
  std::memcpy(data, buffer, length);
  FcaFree(buffer);
  // A failed read is a failure: zeros would read as supplies and fans not installed.
  return rc < 0 ? rc : 0;
}

// The model restarts its storage-system numbering beside it (restart_box_numbering).
void SetFcaRescan() { layer.rescan = true; }

void ClearFcaRescan() { layer.rescan = false; }

// Memory comes zeroed, which handles depend on for fields their openers do not set, such as
// luns.report. A size of 0 still asks for one byte, so a null block means that memory ran out.
int FcaAlloc(std::size_t size, void** block) {
  *block = std::calloc(1, size > 0 ? size : 1);
  return *block != nullptr ? 0 : -1;
}

int FcaFree(void* block) {
  std::free(block);
  return 0;
}

int CloseFcaHandle(FcaHandle* handle) {
  if (handle == nullptr) return 0;
  // The report pointer lives in the handle, so it is freed first. The descriptor stays open,
  // because other handles share it through the layer.
  FcaFree(handle->luns.report);
  return FcaFree(handle);
}

// Handles opened earlier hold descriptor numbers that are closed here and must not be used
// afterwards. host_cntrl_devices is left alone, so a later open starts again from the same names.
void fca_close_devices() {
  for (int& fd : layer.descriptors)
    if (fd > 0) tvk::dev_close(fd);
  layer = layer_state();
}
