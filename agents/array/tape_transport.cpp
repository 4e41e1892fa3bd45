// The tape transport over the host-adapter requests and the tape nodes' SDI request.
#include "agents/array/tape_transport.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "agentlib/log.h"
#include "platform/dev/dev.h"
#include "platform/dev/le.h"
#include "platform/dev/qra.h"
#include "platform/dev/tape.h"

// Carries SCSI and array commands to tape devices, choosing the route by the controller's family.
// VXIS and SAS wrap the CDB in the controller's own pass-through, while QRA uses one descriptor
// shared by the whole process, which open_sdi_passthrough must have set first. The start-up probe
// only sets the presence flags and counts controllers: it closes each node it opens and keeps none
// for later commands.
bool tape_drives_present = false;
bool tape_counters_present = false;
bool tape_last_block_zero = false;

namespace {

using namespace tvk::qra;

// Owned here once handed over, -1 when there is none. It is closed when a different descriptor
// replaces it or by close_sdi_passthrough.
int sdi_fd = -1;

// A negative length becomes 0 instead of wrapping to a huge buffer size.
std::size_t byte_length(int length) { return length > 0 ? static_cast<std::size_t>(length) : 0; }

// The SCSI form of the VXIS (314 bytes) or SAS (316 bytes) pass-through request.
int array_scsi_command(const tape_handle& h, const scsi_request& r, int length, uint8_t* data) {
  uint8_t attached[ARRAY_SCSI_REQUEST_SIZE];
  array_scsi_request(r, attached);
  // Sized for the larger SAS form; for VXIS only the first VXIS_REQUEST_SIZE bytes are described
  // to the driver.
  uint8_t request[SAS_REQUEST_SIZE] = {};
  std::size_t size = h.family == array_family::sas ? SAS_REQUEST_SIZE : VXIS_REQUEST_SIZE;
  // Offsets 16, 24 and 48 are the layout array_scsi_request writes, so the two have to change
  // together.
  std::memcpy(request + tvk::tape::REQ_LUN_ADDRESS, attached + 16, 8);
  std::memcpy(request + tvk::tape::REQ_CDB, attached + 24, tvk::tape::REQ_CDB_SIZE);
  request[REQ_DIRECTION] = 0;
  tvk::le_put16(request + REQ_LENGTH, static_cast<uint16_t>(byte_length(length)));
  tvk::le_put32(request + REQ_COMMAND_LENGTH, attached[48]);
  uint8_t arg[ARG_SIZE] = {};
  tvk::le_put32(arg + ARG_INDEX, static_cast<uint32_t>(h.driver_index));
  tvk::le_put32(arg + ARG_LENGTH, static_cast<uint32_t>(size));
  const tvk::dev_buffer buffers[] = {
      {.slot = ARG_KEY, .data = request, .size = size},
      {.slot = REQ_DATA_KEY, .data = data, .size = byte_length(length)},
  };
  if (tvk::dev_ioctl(h.fd, VXIS_PASS_THRU, arg, sizeof arg, buffers) < 0) {
    write_log(stderr, "VXIS_PASS_THRU ioctl failed \n");
    return -1;
  }
  return 0;
}

// The SDI request on the kept tape node. A failure is a failed command: the agent goes on.
int sdi_scsi_command(const scsi_request& r, int length, uint8_t* data) {
  using namespace tvk::tape;
  std::size_t cdb_length = r.cdb_length > MAX_CDB ? MAX_CDB : r.cdb_length;
  uint8_t cdb[MAX_CDB] = {};
  std::memcpy(cdb, r.cdb, cdb_length);
  uint8_t request[SDI_REQUEST_SIZE] = {};
  tvk::le_put32(request + SDI_TYPE, SDI_COMMAND);
  tvk::le_put16(request + SDI_DIRECTION, SDI_FROM_DEVICE);
  tvk::le_put32(request + SDI_CDB_LENGTH, static_cast<uint32_t>(cdb_length));
  tvk::le_put32(request + SDI_DATA_LENGTH, static_cast<uint32_t>(byte_length(length)));
  const tvk::dev_buffer buffers[] = {
      {.slot = SDI_CDB, .data = cdb, .size = cdb_length},
      {.slot = SDI_DATA, .data = data, .size = byte_length(length)},
  };
  if (sdi_fd < 0 || tvk::dev_ioctl(sdi_fd, SDI_SEND, request, sizeof request, buffers) < 0) {
    // errno is taken before the log calls, which may overwrite it. Without a descriptor no ioctl
    // ran and errno means nothing, so ENODEV stands in.
    int err = sdi_fd < 0 ? ENODEV : errno;
    write_log(stdout, "ioctl failed\n");
    write_log(stderr, "ioctl test for opcode: %x failed\n", r.cdb[0]);
    write_log(stderr, "%s\n", std::strerror(err));
    return -1;
  }
  if (length == 512) tape_last_block_zero = data[0] == 0;
  return 0;
}

}  // namespace

int tape_scsi_command(const tape_handle& h, const scsi_request& r, int length, uint8_t* data) {
  // The SDI route takes no handle: the command reaches the node last given to
  // open_sdi_passthrough, so that has to be the one the request is meant for.
  if (h.family != array_family::qra) return array_scsi_command(h, r, length, data);
  return sdi_scsi_command(r, length, data);
}

void tape_array_request(uint8_t* out, uint8_t code, uint8_t bus, uint8_t drive,
                        uint32_t length) {
  std::memset(out, 0, TAPE_ARRAY_REQUEST_SIZE);
  out[1] = code;
  out[2] = bus;
  out[5] = drive;
  tvk::le_put16(out + 6, 1);
  tvk::le_put32(out + 8, length);
}

int tape_array_command(const tape_handle& h, const uint8_t* request, uint8_t* data) {
  uint8_t code = request[1];
  int length = static_cast<int>(tvk::le_get32(request + 8));
  if (h.family == array_family::qra) {
    if (qra_family_command(array_family::qra, h.fd, 0, code, data, length, 0, request[2],
                           DIRECTION_IN, 0, nullptr) < 0) {
      write_log(stderr, "\nDatape - QRAPassThrough IOCTL failed\n");
      return -1;
    }
    return 0;
  }
  // Bytes 2 to 5 go out as one little-endian number, bus lowest and drive byte highest: bus 1 with
  // drive byte 2 gives 0x02000001. A SAS controller gets this command as well as the one below,
  // into the same buffer, and the second result alone decides the return.
  int result = qra_family_command(array_family::vxis, h.fd, h.driver_index, code, data, length,
                                  0, tvk::le_get32(request + 2), DIRECTION_IN, 0, nullptr);
  if (result < 0) write_log(stderr, "\nDatape - QRAVxisPassThrough IOCTL failed\n");
  if (h.family == array_family::sas) {
    result = qra_family_command(array_family::sas, h.fd, h.driver_index, code, data, length, 0,
                                0, DIRECTION_IN, request[5], nullptr);
    if (result < 0) write_log(stderr, "\nDatape - QRASASPassThrough IOCTL failed\n");
  }
  return result < 0 ? -1 : 0;
}

int open_sdi_passthrough(int fd) {
  // Handing over the descriptor already kept must not close it, hence the comparison.
  if (sdi_fd >= 0 && sdi_fd != fd) tvk::dev_close(sdi_fd);
  sdi_fd = fd;
  return 0;
}

void close_sdi_passthrough() {
  if (sdi_fd >= 0) tvk::dev_close(sdi_fd);
  // Cleared so that a second call closes nothing and later SDI commands fail with ENODEV.
  sdi_fd = -1;
}

int probe_tape_devices() {
  int found = 0;
  for (int c = 0; c < 32; ++c) {
    bool opened = false;
    // The opened test in both loops ends the search at a controller's first node, so it counts
    // once however many drives it has.
    for (int b = 0; b < 3 && !opened; ++b)
      for (int t = 0; t < 16 && !opened; ++t) {
        char path[40];
        std::snprintf(path, sizeof path, "/dev/rmt/c%db%dt%dl0", c, b, t);
        int fd = tvk::dev_open(path, O_RDWR | O_CLOEXEC);
        // An open that fails for whatever reason counts as no node at that address.
        if (fd < 0) continue;
        opened = true;
        tape_drives_present = tape_counters_present = true;
        tape_last_block_zero = false;
        tvk::dev_close(fd);
      }
    if (opened) ++found;
  }
  return found;
}
