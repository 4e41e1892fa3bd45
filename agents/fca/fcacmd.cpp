// Array controller commands: blocks, lengths and result rules, the environment page read,
// hex texts and the sorted u16 list.
#include "agents/fca/fcacmd.h"

#include <cstring>

// Builds controller commands and sends them through a replaceable transport pointer. A wrapper
// picks opcode, direction, length and result rule, send fills a zeroed block from them and calls
// fca_transport, and the rule may then turn a failure into 0. fca_subsystem_info calls the
// transport itself, because it needs the sense data afterwards. The environment read goes through
// FcaScsiPassthrough instead, so replacing fca_transport does not affect it. The text and list
// helpers at the end hold no state.
fca_transport_fn fca_transport = FcaPassthrough;

namespace {

// Sense data of a transport that fills them (fixed format).
constexpr std::uint8_t KEY_NOT_READY = 2;
constexpr std::uint8_t KEY_ILLEGAL_REQUEST = 5;
constexpr std::uint8_t KEY_UNIT_ATTENTION = 6;
constexpr std::uint8_t ASC_NOT_READY = 0x04;
constexpr std::uint8_t ASCQ_BECOMING_READY = 0x01;
constexpr std::uint8_t ASC_POWER_ON_RESET = 0x29;
constexpr std::uint8_t ASC_MEDIUM_NOT_PRESENT = 0x3A;

// The upper four bits of this byte are not part of the key and are masked off.
std::uint8_t sense_key(const FcaCommandBlock& b) { return b.sense[2] & 0x0F; }
std::uint8_t sense_asc(const FcaCommandBlock& b) { return b.sense[12]; }
std::uint8_t sense_ascq(const FcaCommandBlock& b) { return b.sense[13]; }

// A drive bay without a drive answers "medium not present"; for the drive commands that
// is an answer, not a failure.
bool empty_bay(const FcaCommandBlock& b) {
  // All three must match: with sense_valid clear, a failure stays a failure whatever the sense
  // bytes hold.
  return b.sense_valid != 0 && sense_key(b) == KEY_ILLEGAL_REQUEST && sense_asc(b) == ASC_MEDIUM_NOT_PRESENT;
}

enum class rule : std::uint8_t { none, empty_bay };

struct command_shape {
  std::uint8_t opcode;
  std::uint8_t direction;
  // Also the number of bytes the caller's buffer must have room for; nothing here checks the
  // buffer against it.
  std::uint32_t length;
  rule result;
};

int send(FcaHandle* path, const command_shape& c, std::uint8_t unit, std::uint8_t b3, std::uint8_t b4,
         std::uint8_t b5, std::uint8_t b6, void* data) {
  FcaCommandBlock block;
  fca_command_block(&block, c.opcode, unit, c.direction, b3, b4, b5, b6, c.length);
  int rc = fca_transport(path, &block, data);
  // The block is inspected after the call because a transport writes its sense data into it.
  // Turning the failure into 0 does not fill data, so the caller sees whatever its buffer held or
  // the transport put there.
  if (rc != 0 && c.result == rule::empty_bay && empty_bay(block)) return 0;
  return rc;
}

constexpr std::uint8_t in = 0, out = 1;

}  // namespace

void fca_command_block(FcaCommandBlock* block, std::uint8_t opcode, std::uint8_t unit,
                       std::uint8_t direction, std::uint8_t b3, std::uint8_t b4, std::uint8_t b5,
                       std::uint8_t b6, std::uint32_t length) {
  // Clears sense_valid and the sense bytes as well, so a transport that leaves them alone yields
  // key 0 and matches no rule.
  std::memset(block, 0, sizeof *block);
  block->opcode = opcode;
  block->unit = unit;
  block->direction = direction;
  block->param[0] = b3;
  block->param[1] = b4;
  block->param[2] = b5;
  block->param[3] = b6;
  // Low byte first: 1536 is 0x600 and becomes 00 06 00 00.
  for (int k = 0; k < 4; ++k) block->length[k] = static_cast<std::uint8_t>(length >> (8 * k));
}

int fca_identify_logical_drive(FcaHandle* path, std::uint8_t unit, void* reply) {
  return send(path, {FCA_IDENTIFY_LOGICAL, in, 512, rule::none}, unit, 0, 0, 0, 0, reply);
}

int fca_identify_controller(FcaHandle* path, void* reply) {
  return send(path, {ID_CTLR, in, 512, rule::none}, 0, 0, 0, 0, 0, reply);
}

int fca_logical_drive_status(FcaHandle* path, std::uint8_t unit, std::uint32_t length, void* reply) {
  return send(path, {FCA_LOGICAL_STATUS, in, length, rule::none}, unit, 0, 0, 0, 0, reply);
}

int fca_identify_physical_drive(FcaHandle* path, std::uint8_t drive, void* reply) {
  // This command takes the drive in byte 6, while the status, threshold and monitoring commands
  // take it in byte 3.
  return send(path, {ID_PDRIVE, in, 1536, rule::empty_bay}, 0, 0, 0, 0, drive, reply);
}

int fca_blink_drive_tray(FcaHandle* path, void* data) {
  return send(path, {BLINK_DRIVE_TRAY, out, 512, rule::none}, 0, 0, 0, 0, 0, data);
}

int fca_sense_blinking_drive_tray(FcaHandle* path, void* reply) {
  return send(path, {SENSE_BLINKING_DRIVE_TRAY, in, 512, rule::none}, 0, 0, 0, 0, 0, reply);
}

int fca_logical_drive_config(FcaHandle* path, std::uint8_t unit, void* reply) {
  return send(path, {FCA_LOGICAL_CONFIG, in, 512, rule::none}, unit, 0, 0, 0, 0, reply);
}

int fca_controller_parameters(FcaHandle* path, void* reply) {
  return send(path, {FCA_CONTROLLER_PARAMS, in, 512, rule::none}, 0, 0, 0, 0, 0, reply);
}

int fca_bus_parameters(FcaHandle* path, std::uint8_t bus, void* reply) {
  return send(path, {FCA_BUS_PARAMS, in, 512, rule::none}, 0, 0, 0, 0, bus, reply);
}

int fca_subsystem_info(FcaHandle* path, void* reply, std::uint8_t* ready) {
  if (ready) *ready = 0;
  FcaCommandBlock block;
  fca_command_block(&block, FCA_SUBSYSTEM_INFO, 0, in, 0, 0, 0, 0, 1024);
  int rc = fca_transport(path, &block, reply);
  bool becoming_ready = rc != 0 && block.sense_valid != 0 && sense_key(block) == KEY_NOT_READY &&
                        sense_asc(block) == ASC_NOT_READY && sense_ascq(block) == ASCQ_BECOMING_READY;
  // Tested without regard to rc, so a reset reported beside a good reply also sets *ready.
  // Unfilled sense has key 0 and cannot match.
  bool reset = sense_key(block) == KEY_UNIT_ATTENTION && sense_asc(block) == ASC_POWER_ON_RESET;
  if (ready && (becoming_ready || reset)) *ready = 1;
  return rc;
}

int fca_logical_drive_parameters(FcaHandle* path, std::uint8_t unit, void* reply) {
  return send(path, {FCA_LOGICAL_PARAMS, in, 1536, rule::none}, unit, 0, 0, 0, 0, reply);
}

int fca_drive_status(FcaHandle* path, std::uint8_t drive, std::uint8_t selector, void* reply) {
  // Only the counters (selector 0) of an empty bay are an answer.
  rule r = selector == 0 ? rule::empty_bay : rule::none;
  return send(path, {RET_PHYS_STAT, in, 256, r}, 0, drive, selector, 2, 0, reply);
}

int fca_drive_thresholds(FcaHandle* path, std::uint8_t drive, void* reply) {
  return send(path, {FCA_DRIVE_THRESHOLDS, in, 160, rule::empty_bay}, 0, drive, 0, 0, 0, reply);
}

int fca_drive_monitoring(FcaHandle* path, std::uint8_t drive, void* reply) {
  return send(path, {FCA_DRIVE_MONITORING, in, 128, rule::empty_bay}, 0, drive, 0, 0, 0, reply);
}

int fca_accelerator_status(FcaHandle* path, void* reply) {
  return send(path, {FCA_ACCEL_STATUS, in, 512, rule::none}, 0, 0, 0, 0, 0, reply);
}

int fca_event_notification(FcaHandle* path, void* reply) {
  return send(path, {FCA_EVENT_NOTIFY, in, 512, rule::none}, 0, 0, 0, 0, 1, reply);
}

void fca_environment_request(FcaScsiRequest* request, std::uint8_t target, std::uint8_t page,
                             std::uint8_t length) {
  std::memset(request, 0, sizeof *request);
  request->cdb[0] = 0x08;
  request->cdb[3] = page;
  // A single byte, which limits one page read to 255 bytes.
  request->cdb[4] = length;
  request->cdb_length = 6;
  request->target = target;
  request->extra = 7;
}

int fca_read_environment(FcaHandle* path, std::uint8_t target, std::uint8_t page,
                         std::uint8_t length, void* buffer) {
  FcaScsiRequest request;
  fca_environment_request(&request, target, page, length);
  return FcaScsiPassthrough(path, &request, length, buffer);
}

char* fca_hex_text(char* buffer, const std::uint8_t* bytes, int n) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (int i = 0; i < n; ++i) {
    buffer[2 * i] = digits[bytes[i] >> 4];
    buffer[2 * i + 1] = digits[bytes[i] & 15];
  }
  // With n at 0 or below the loop writes nothing and the terminator goes to the start, not in
  // front of the buffer.
  buffer[n > 0 ? 2 * n : 0] = '\0';
  return buffer;
}

char* fca_hex_id(char* buffer, const std::uint8_t* bytes, int n) {
  fca_hex_text(buffer, bytes, n);
  bool zero = true;
  for (int i = 0; i < n; ++i) zero = zero && bytes[i] == 0;
  if (zero) buffer[0] = '\0';
  return buffer;
}

int fca_sorted_insert(std::uint16_t* list, int capacity, std::uint16_t value) {
  int count = list[0];
  // Entries start at list[1], so the list needs capacity + 1 elements.
  if (count >= capacity) return -1;
  // Equal values are passed over, so a duplicate is kept and goes behind the ones already there.
  int at = 0;
  while (at < count && list[1 + at] <= value) ++at;
  // The ranges overlap, hence memmove. Inserting 5 into {2, 3, 7} stops with at = 1, moves the 7
  // from index 2 to 3 and leaves {3, 3, 5, 7}.
  std::memmove(list + 2 + at, list + 1 + at, sizeof *list * static_cast<std::size_t>(count - at));
  list[1 + at] = value;
  list[0] = static_cast<std::uint16_t>(count + 1);
  return 0;
}
