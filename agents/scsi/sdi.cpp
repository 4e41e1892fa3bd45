// The SDI access layer. Each request opens its device and closes it again, and every
// pass-through reads the EDT anew. The platform's node for the SDI driver, the setuid and
// the memory lock that pass-through needed there have no counterpart here: the driver is
// opened by its name, and nothing is made under /tmp.
#include "agents/scsi/sdi.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "agentlib/agent/runtime.h"
#include "agentlib/log.h"
#include "agentlib/settings.h"
#include "agents/scsi/command.h"
#include "platform/dev/dev.h"
#include "platform/dev/le.h"
#include "platform/dev/sdi.h"

// Static storage starts as zeros, which would read as controller 0 in each place, so
// build_controller_lists or sdi_reset has to run before the lists are used.
int controller_lists[TAG_COUNT][SDI_SLOTS];
int current_driver_kind = DRIVER_TVKSC;
int current_lun = 0;
int tvksc_count = -1;
int adst70_count = -1;
int box_count = -1;
void (*sdi_error_exit)() = exit_handler;

namespace {

// Indexed by driver_tag, so the order must follow that enum. The closing comma keeps a tag from
// matching a longer driver name that begins the same way.
constexpr const char* driver_tags[TAG_COUNT] = {"(tvksc,", "(adss,", "(adsc,", "(adse,",
                                                "(adst70,"};
constexpr const char* box_text = "TORVEK  QUARLENT";

constexpr int message_size = 512;
constexpr int hba_open_attempts = 3;
constexpr int passthru_attempts = 5;
// One hour, against 30 seconds for the sense request.
constexpr std::uint32_t passthru_timeout_ms = 3600000;
constexpr std::uint32_t sense_timeout_ms = 30000;
// More entries than any bus holds: a count beyond it is taken as a failed allocation.
constexpr int edt_limit = 4096;

// Cleared by the first failed open of an enclosure device and set again by sdi_reset.
bool boxes_usable = true;
std::uint32_t sdi_device = 0;  // what SI86SDIDEV last reported
// Shared by the requests that bring no sense buffer; the next such request overwrites it.
std::uint8_t static_sense[SENSE_SIZE];

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The message of a routine: its head line, the text, the system error when errno is set.
void report(const char* head, const char* format, va_list args) {
  // Saved first, because the formatting and the log writes below may change errno.
  int saved = errno;
  char text[message_size];
  std::vsnprintf(text, sizeof text, format, args);
  write_log(stderr, "%s", head);
  write_log(stderr, "%s", text);
  if (saved != 0) write_log(stderr, "System Call Error is: %s\n", std::strerror(saved));
  std::fflush(stderr);
}

// Closes a device when the request leaves.
struct device_guard {
  int fd;
  // A negative descriptor is skipped, so a caller can wrap the result of an open before testing
  // it.
  ~device_guard() {
    if (fd >= 0) tvk::dev_close(fd);
  }
};

std::uint8_t edt_type(const std::vector<std::uint8_t>& edt, int i) {
  return edt[static_cast<std::size_t>(i) * tvk::EDT_ENTRY_SIZE + tvk::EDT_TYPE];
}
int edt_u16(const std::vector<std::uint8_t>& edt, int i, std::size_t field) {
  return tvk::le_get16(edt.data() + static_cast<std::size_t>(i) * tvk::EDT_ENTRY_SIZE + field);
}
int edt_controller(const std::vector<std::uint8_t>& edt, int i) {
  return edt_u16(edt, i, tvk::EDT_CONTROLLER);
}
int edt_target(const std::vector<std::uint8_t>& edt, int i) {
  return edt_u16(edt, i, tvk::EDT_TARGET);
}
int edt_bus(const std::vector<std::uint8_t>& edt, int i) {
  return edt[static_cast<std::size_t>(i) * tvk::EDT_ENTRY_SIZE + tvk::EDT_BUS];
}
// The identification text, never read beyond its entry.
std::string_view edt_text(const std::vector<std::uint8_t>& edt, int i) {
  const char* text = reinterpret_cast<const char*>(edt.data()) +
                     static_cast<std::size_t>(i) * tvk::EDT_ENTRY_SIZE + tvk::EDT_TEXT;
  // The text may fill its field without a terminator, so the search for its end stops at the
  // field's size.
  return {text, strnlen(text, tvk::EDT_TEXT_SIZE)};
}

// Ends the agent on a slot outside 0 to 7, where controller_number would just return -1.
void check_slot(int slot) {
  if (slot < 0 || slot >= SDI_SLOTS) sdi_error("Invalid host adapter number (TVK1028).\n");
}

// The collection cycle tests box_count against -1, so an empty count has to become -1 rather than
// 0.
int count_or_none(int n) { return n == 0 ? -1 : n; }

// The control block, its argument and the buffers beside them for one pass-through.
struct passthru_call {
  // The buffers point into this object's own scb, so a copy would still hand the driver the
  // original's memory. Build it in place and keep it, with the caller's cdb and data, until issue
  // returns.
  std::uint8_t arg[tvk::PASSTHRU_ARG_SIZE] = {};
  std::uint8_t scb[tvk::SCB_SIZE] = {};
  tvk::dev_buffer buffers[3];

  passthru_call(std::uint32_t device, std::uint8_t* cdb, int cdb_bytes, std::uint8_t* data,
                std::uint32_t length, std::uint32_t timeout) {
    tvk::le_put32(arg + tvk::PASSTHRU_DEVICE, device);
    tvk::le_put32(scb + tvk::SCB_TYPE, tvk::SCB_COMMAND);
    tvk::le_put16(scb + tvk::SCB_CDB_LENGTH, static_cast<std::uint32_t>(cdb_bytes));
    scb[tvk::SCB_MODE] = tvk::SCB_READ;
    tvk::le_put32(scb + tvk::SCB_DATA_LENGTH, length);
    tvk::le_put32(scb + tvk::SCB_TIMEOUT, timeout);
    buffers[0] = {.slot = tvk::PASSTHRU_SCB_SLOT, .data = scb, .size = sizeof scb};
    buffers[1] = {.slot = tvk::SCB_CDB_SLOT, .data = cdb, .size = static_cast<std::size_t>(cdb_bytes)};
    buffers[2] = {.slot = tvk::SCB_DATA_SLOT, .data = data, .size = length};
  }
  // Can be called again on the same object, which is how a busy adapter is retried.
  int issue(int fd) {
    return tvk::dev_ioctl(fd, tvk::SDI_IOC_PASSTHRU, arg, sizeof arg, buffers);
  }
  std::uint32_t completion() const { return tvk::le_get32(scb + tvk::SCB_COMPLETION); }
  std::uint8_t status() const { return scb[tvk::SCB_STATUS]; }
};

// REQUEST SENSE, which clears a check condition; its ioctl's result.
int request_sense(int fd, std::uint32_t device, std::uint8_t* sense) {
  std::uint8_t cdb[6] = {0x03, 0, 0, 0, 0, 0};
  passthru_call call(device, cdb, sizeof cdb, sense, SENSE_SIZE, sense_timeout_ms);
  return call.issue(fd);
}

}  // namespace

void log_request_error() {
  if (errno != 0)
    write_log(stderr, "Error %d %s\n", errno, errno < 1 ? "Unknown Error" : std::strerror(errno));
}

int sdi_pause_ms() { return env_milliseconds("TVK_SDI_PAUSE_MS", 5000); }
int sdi_retry_ms() { return env_milliseconds("TVK_SDI_RETRY_MS", 1000); }

void sdi_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  report("ERROR: \n", format, args);
  va_end(args);
  pause_ms(sdi_pause_ms());
  sdi_error_exit();
  std::abort();  // the exit action must not return
}

void sdi_warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  report("WARNING: \n", format, args);
  va_end(args);
  // report prints any errno that is set, so a value left here would turn up under a later,
  // unrelated message.
  errno = 0;
  pause_ms(sdi_pause_ms());
}

// Each failure ends in sdi_error, which does not return, so a caller gets a table of at least one
// entry and needs no check of its own.
std::vector<std::uint8_t> readxedt(int* count) {
  *count = 0;
  std::uint32_t device = 0;
  if (tvk::sysi86(tvk::SI86SDIDEV, &device) == -1) sdi_error(":387:ioctl(SI86SDIDEV) failed.\n");
  // unixware_passthru builds its device number from this value, so its table read has to come
  // before that step.
  sdi_device = device;
  errno = 0;
  int fd = tvk::dev_open(tvk::SDI_DEVICE, O_RDONLY);
  if (fd < 0) sdi_error(":382:Cannot open sdi device: %s\n", tvk::SDI_DEVICE);
  std::uint8_t word[4] = {};
  if (tvk::dev_ioctl(fd, tvk::B_EDT_CNT, word, sizeof word) < 0) {
    tvk::dev_close(fd);
    sdi_error(":388:ioctl(B_EDT_CNT) failed\n");
  }
  // Read as signed, so a count word with its top bit set turns negative and is refused below
  // together with 0.
  auto n = static_cast<std::int32_t>(tvk::le_get32(word));
  if (n <= 0) {
    tvk::dev_close(fd);
    // No system call failed here, so errno is cleared to keep a stray system error out of the
    // message.
    errno = 0;
    sdi_error(":383:Unable to determine the number of EDT entries.\n");
  }
  std::vector<std::uint8_t> table;
  if (n <= edt_limit) {
    try {
      table.assign(static_cast<std::size_t>(n) * tvk::EDT_ENTRY_SIZE, 0);
    } catch (const std::bad_alloc&) {
      table.clear();
    }
  }
  // Empty when the count was above 4096 or the allocation threw. As n is at least 1 here, a table
  // that was allocated is not empty.
  if (table.empty()) {
    tvk::dev_close(fd);
    errno = 0;
    sdi_error(":379:Calloc for XEDT structure failed\n");
  }
  if (tvk::dev_ioctl(fd, tvk::B_RXEDT, table.data(), table.size()) < 0) {
    tvk::dev_close(fd);
    sdi_error(":389:ioctl(B_RXEDT) failed\n");
  }
  tvk::dev_close(fd);
  *count = n;
  return table;
}

// The prefix comes first. A text shorter than the prefix gives 0, and an empty prefix matches any
// text.
int prefix_match(std::string_view prefix, std::string_view text) {
  return text.starts_with(prefix) ? 1 : 0;
}

int count_edt_hbas(std::string_view text) {
  int count = 0;
  std::vector<std::uint8_t> edt = readxedt(&count);
  int found = 0;
  // On a match the inner loop skips the entries just before it that have the same controller
  // number, whatever their type or text. Matching entries of controllers 3, 3, 5 count 5 first,
  // then one 3 for its pair, giving 2; in the order 3, 5, 3 no two are neighbours and the result
  // is 3.
  for (int i = count - 1; i >= 0;) {
    if (edt_type(edt, i) != tvk::EDT_PROCESSOR || !prefix_match(text, edt_text(edt, i))) {
      --i;
      continue;
    }
    ++found;
    int controller = edt_controller(edt, i);
    for (--i; i >= 0 && edt_controller(edt, i) == controller; --i) {
    }
  }
  return found;
}

int count_tvksc_hbas() { return count_or_none(count_edt_hbas(driver_tags[TAG_TVKSC])); }
int count_adst70_hbas() { return count_or_none(count_edt_hbas(driver_tags[TAG_ADST70])); }
int count_box_enclosures() { return count_or_none(count_edt_hbas(box_text)); }

void build_controller_lists() {
  for (auto& list : controller_lists)
    for (int& number : list) number = -1;
  // Both are just zeroed here; count_tvksc_hbas and count_adst70_hbas work out the numbers and
  // return them without storing them.
  tvksc_count = adst70_count = 0;
  int count = 0;
  std::vector<std::uint8_t> edt = readxedt(&count);
  int filled[TAG_COUNT] = {};
  for (int i = 0; i < count; ++i) {
    if (edt_type(edt, i) != tvk::EDT_PROCESSOR) continue;
    for (int tag = 0; tag < TAG_COUNT; ++tag) {
      if (!prefix_match(driver_tags[tag], edt_text(edt, i))) continue;
      // Adapters past the eighth of a tag are left out, so the list cannot overrun. Entries that
      // repeat a controller number each take a place, as nothing merges them here.
      if (filled[tag] < SDI_SLOTS) controller_lists[tag][filled[tag]++] = edt_controller(edt, i);
      break;
    }
  }
}

// Any kind other than DRIVER_ADST70 reads the tvksc list. After settle_slot_plan the adst70 list
// is indexed by poll slot, so with -1, -1, 5 slot 2 gives 5.
int controller_number(int slot) {
  if (slot < 0 || slot >= SDI_SLOTS) return -1;
  return controller_lists[current_driver_kind == DRIVER_ADST70 ? TAG_ADST70 : TAG_TVKSC][slot];
}

int open_hba_device(int slot) {
  // Cleared so that the warning below shows an error from this open and not an older one.
  errno = 0;
  check_slot(slot);
  int controller = controller_number(slot);
  if (controller == -1) return -1;
  char path[64];
  // Controller 3 gives /dev/hba/c3b0t7; only the controller number varies.
  std::snprintf(path, sizeof path, "/dev/hba/c%db0t7", controller);
  int fd = -1;
  // The pause follows each failure, the last one included. With the default times an adapter that
  // will not open costs three seconds here and five more in the warning.
  for (int attempt = 0; attempt < hba_open_attempts && fd < 0; ++attempt) {
    fd = tvk::dev_open(path, O_RDWR);
    if (fd < 0) pause_ms(sdi_retry_ms());
  }
  if (fd < 0) sdi_warning("%d pass-thru open failed on %s (TVK1018).\n", fd, path);
  return fd;
}

// Each step depends on the one before: the slot gives the controller, the table read proves the
// target is there and refreshes sdi_device, and only then is the adapter opened. A negative result
// with completion 0 means that the target is not in the table or the adapter did not open, while
// NO_CONTROLLER marks an empty slot.
int unixware_passthru(passthru_request* request) {
  command_block* block = request->block;
  // Cleared at once, so the early returns below leave no codes from an earlier use of the block.
  block->completion = 0;
  block->target_status = 0;
  std::uint8_t* sense = request->sense != nullptr ? request->sense : static_sense;
  std::memset(sense, 0, SENSE_SIZE);
  check_slot(request->slot);
  int controller = controller_number(request->slot);
  if (controller == -1) {
    block->completion = NO_CONTROLLER;
    return -1;
  }

  // The unit must be in the table: an entry of the controller at the target on bus 0; the
  // adapter's own entry (a processor entry at its id) does not count.
  int count = 0;
  std::vector<std::uint8_t> edt = readxedt(&count);
  bool equipped = false;
  // Targets 8 and 16 count even as processor entries; at any other id a processor entry does not.
  for (int i = 0; i < count && !equipped; ++i) {
    int target = edt_target(edt, i);
    equipped = edt_controller(edt, i) == controller && target == request->target &&
               edt_bus(edt, i) == 0 &&
               (target == 8 || target == 16 || edt_type(edt, i) != tvk::EDT_PROCESSOR);
  }
  if (!equipped) return -1;

  device_guard fd{open_hba_device(request->slot)};
  if (fd.fd < 0) return fd.fd;
  int cdb_bytes = cdb_length(block->cdb[0]);
  // A length of 0 marks an opcode that cannot be sent, and this ends the agent instead of failing
  // the one request.
  if (cdb_bytes == 0) sdi_error("Invalid SCSI command (op=%d) (TVK1013).\n", block->cdb[0]);
  // Bytes that the target does not send then read as 0 and not as the remains of an earlier reply.
  if (block->data != nullptr) std::memset(block->data, 0, block->length);
  std::uint32_t device =
      tvk::sdi_passthru_device(sdi_device, controller, request->target, request->lun, 0);
  passthru_call call(device, block->cdb, cdb_bytes, block->data,
                     block->data != nullptr ? block->length : 0, passthru_timeout_ms);
  int result = call.issue(fd.fd);
  // Only a busy result is tried again, up to five issues in all, so the default pauses add at most
  // four seconds. Any other failure is handled at once.
  for (int attempt = 1; attempt < passthru_attempts && result == tvk::SDI_BUSY; ++attempt) {
    pause_ms(sdi_retry_ms());
    result = call.issue(fd.fd);
  }
  if (result != 0) {
    // A result of -1 is stored as 255. Other failures are logged here by sdi_warning, which clears
    // errno; -1 keeps its errno for log_request_error in scsi_command.
    block->completion = static_cast<std::uint8_t>(result);
    block->target_status = 0;
    if (result != -1) sdi_warning("%d SDI_IOC_PASSTHRU failure (TVK1016).\n", result);
    return result;
  }
  std::uint32_t code = call.completion();
  block->target_status = call.status();
  // With these two codes the target's own status byte decides the outcome, so the completion is
  // reported as 0.
  if (code == tvk::SDI_ASW || code == tvk::SDI_CKSTAT) {
    block->completion = 0;
  } else {
    block->completion = static_cast<std::uint8_t>(code);
    // Only the low byte of the code is kept, and it can be 0: a code of 0x100 would look like a
    // good end. ENDED_SHORT prevents that, while a status the target did give is left as it is.
    if (block->target_status == 0) block->target_status = ENDED_SHORT;
  }
  // Sent on the descriptor that is still open. Its result replaces the command's 0, so if the
  // sense request fails, the caller sees that failure and not the check condition.
  if (block->target_status == tvk::SCSI_CHECK_CONDITION) result = request_sense(fd.fd, device, sense);
  return result;
}

int scsi_command(int kind, int slot, int target, std::span<std::uint8_t> reply) {
  command_block block;
  // build_command has to run first, because the size test reads the length it sets. Nothing has
  // been sent yet when this returns -1.
  if (!build_command(kind, current_lun, &block) || reply.size() < block.length) return -1;
  block.data = reply.data();
  passthru_request request{.block = &block, .sense = nullptr, .slot = slot, .target = target,
                           .lun = current_lun};
  errno = 0;
  int result = unixware_passthru(&request);
  // A completion byte wins over the target's status. A check condition has completion 0 and status
  // 2, so it returns 2.
  if (result == 0) return block.completion != 0 ? block.completion : block.target_status;
  log_request_error();
  return result;
}

int hba_ioctl(int command, hba_request* request) {
  unsigned long code = 0;
  switch (command) {
    case 7: code = tvk::HBA_STATISTICS; break;
    case 8: code = tvk::HBA_NEGOTIATION; break;
    case 9: code = tvk::HBA_INFORMATION; break;
    case 99: code = tvk::HBA_BOARD_INFO; break;
    // An unknown command ends the agent before any device is opened.
    default: sdi_error("invalid ioctl (%d)\n", command);
  }
  // Done before the open, so statistics and negotiation replies read as zeros even when the
  // adapter cannot be reached. An information reply is not cleared here.
  if ((command == 7 || command == 8) && request->reply != nullptr)
    std::memset(request->reply, 0, request->length);
  device_guard fd{open_hba_device(request->slot)};
  if (fd.fd < 0) return fd.fd;

  // Board information goes through a block of its own, so reply and length are not used. board_id
  // is written only on success and otherwise keeps the caller's value.
  if (command == 99) {
    std::uint8_t arg[tvk::BOARD_REQUEST_SIZE] = {};
    std::uint8_t info[tvk::BOARD_BLOCK_SIZE] = {};
    arg[tvk::BOARD_REQUEST_SLOT_INDEX] = request->slot;
    tvk::le_put32(info, 1);
    tvk::le_put32(info + tvk::BOARD_BLOCK_VERSION, tvk::BOARD_INTERFACE_VERSION);
    const tvk::dev_buffer buffers[] = {
        {.slot = tvk::BOARD_BLOCK_SLOT, .data = info, .size = sizeof info}};
    int result = tvk::dev_ioctl(fd.fd, code, arg, sizeof arg, buffers);
    if (result < 0) write_log(stderr, "TVK_CHA_SMGR_INFO ioctl call failed\n");
    else request->board_id = tvk::le_get32(info + tvk::BOARD_BLOCK_ID);
    return result;
  }

  // Information requests, and every request to an adst70 adapter, name the adapter by its
  // controller number.
  std::uint8_t arg[tvk::HBA_REQUEST_SIZE] = {};
  // The poll slot stands for tvksc statistics and negotiation requests. Where it is replaced
  // below, the controller number cannot be -1, since the adapter has just been opened by it.
  arg[tvk::HBA_REQUEST_UNIT] = request->slot;
  if (command == 9 || current_driver_kind == DRIVER_ADST70)
    arg[tvk::HBA_REQUEST_UNIT] = static_cast<std::uint8_t>(controller_number(request->slot));
  arg[tvk::HBA_REQUEST_TARGET] = request->target;
  tvk::le_put16(arg + tvk::HBA_REQUEST_LENGTH, request->length);
  const tvk::dev_buffer buffers[] = {
      {.slot = tvk::HBA_REPLY_SLOT, .data = request->reply, .size = request->length}};
  errno = 0;
  int result = tvk::dev_ioctl(fd.fd, code, arg, sizeof arg, buffers);
  // The caller goes on without the reply; the reason is kept in the log.
  if (result < 0) log_request_error();
  return result;
}

// Takes a controller number, not a poll slot, and uses the first enclosure entry found for it in
// the table.
int open_vled_device(int controller) {
  errno = 0;
  int count = 0;
  std::vector<std::uint8_t> edt = readxedt(&count);
  int box = -1;
  for (int i = 0; i < count && box < 0; ++i)
    if (edt_type(edt, i) == tvk::EDT_PROCESSOR && prefix_match(box_text, edt_text(edt, i)) &&
        edt_controller(edt, i) == controller)
      box = i;
  // A controller without a box is an ordinary case: no warning is given and boxes_usable stays
  // set.
  if (box < 0) return -1;
  char path[64];
  // A box on controller 1, bus 0, target 8 gives /dev/vled/c1b0t8.
  std::snprintf(path, sizeof path, "/dev/vled/c%db%dt%d", controller, edt_bus(edt, box),
                edt_target(edt, box));
  if (!boxes_usable) return -1;
  int fd = tvk::dev_open(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    sdi_warning("%d pass-thru open failed on %s (TVK1018)\n", fd, path);
    // The flag covers the whole process, so one failure also stops the opens for boxes on other
    // controllers, and the warning's pause is not paid at each poll.
    boxes_usable = false;
  }
  return fd;
}

int vled_ioctl(int command, enclosure_request* request) {
  check_slot(request->slot);
  int controller = controller_number(request->slot);
  if (controller == -1) return -1;
  device_guard fd{open_vled_device(controller)};
  // This comes before the command is checked, so an invalid command ends the agent only if the
  // enclosure device opened.
  if (fd.fd < 0) return -1;
  unsigned long code = 0;
  if (command == 1) code = tvk::VLED_INFORMATION;
  else if (command == 3) code = tvk::VLED_STATUS;
  else sdi_error("%d invalid VLED ioctl (TVK1017).\n", command);
  std::uint8_t arg[tvk::VLED_REQUEST_SIZE] = {};
  // The name is cut at the field's size and the rest of the zeroed field pads it: "tvksc" copies 5
  // bytes. A name that fills the field has no terminator.
  std::memcpy(arg + tvk::VLED_REQUEST_DRIVER, request->driver,
              strnlen(request->driver, tvk::VLED_DRIVER_SIZE));
  arg[tvk::VLED_REQUEST_SLOT] = request->slot;
  tvk::le_put16(arg + tvk::VLED_REQUEST_LENGTH, request->length);
  const tvk::dev_buffer buffers[] = {
      {.slot = tvk::VLED_REPLY_SLOT, .data = request->reply, .size = request->length}};
  // A failure is returned without a log line, unlike in hba_ioctl, so reporting it is left to the
  // caller.
  return tvk::dev_ioctl(fd.fd, code, arg, sizeof arg, buffers);
}

// Puts the lists at -1 instead of their initial zeros. A replaced sdi_error_exit stays in place.
void sdi_reset() {
  for (auto& list : controller_lists)
    for (int& number : list) number = -1;
  current_driver_kind = DRIVER_TVKSC;
  current_lun = 0;
  tvksc_count = adst70_count = box_count = -1;
  boxes_usable = true;
  sdi_device = 0;
}
