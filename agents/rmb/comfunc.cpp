// The board device protocol: one descriptor, packets with their record, the send's retry
// and recovery, interface flags, clock and status flag writes.
#include "agents/rmb/comfunc.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "agentlib/log.h"
#include "agents/rmb/rmb.h"
#include "platform/dev/dev.h"
#include "platform/dev/le.h"

// Carries requests to the board through one descriptor and builds the blocks that are written to
// it. Reads and writes pass through qmb_send_packet, which retries while the driver is busy,
// recovers the interface and then judges the reply header. set_smif records the board generation
// in qmb_generation, and that choice sets the block lengths, so it has to run before a status or
// server information block is read. A parameter write replaces a whole block, so set_smif_time and
// set_kfq_sts first read the status and copy it across.
int qmb_fd = -1;
int qmb_generation = QMB_GEN_UNKNOWN;

namespace {

constexpr int busy_attempts = 5;  // a request the driver keeps answering EBUSY
constexpr int smif_attempts = 5;  // GETSMIF and SETSMIF, every failure tried again
constexpr std::uint16_t done_type = 0x8034;  // with status 62: done whatever else happened
constexpr std::uint32_t done_status = 62;
constexpr std::uint32_t smif_start_bits = 0x1 | 0x10;
constexpr std::uint32_t smif_reenable_bit = 0x40;
constexpr int year_offset_base = 90;  // tm_year of 1990
// Just the 12-byte reply header, which is enough for holds_done and the status check after a
// write.
constexpr std::size_t write_reply_length = 12;

// An unknown generation counts as the first one, so before set_smif has succeeded the shorter
// lengths apply.
bool second() { return qmb_generation == QMB_GEN_SECOND; }

// One ioctl of the request with its record and buffers; -1 with errno on failure.
int issue(int fd, unsigned long request, qmb_packet* packet) {
  // Without a packet there is neither record nor buffers, and the request goes out bare.
  if (packet == nullptr) return tvk::dev_ioctl(fd, request, nullptr, 0);
  // The driver gets a copy of the record, so packet->arg stays as built and the same packet can be
  // issued again on a retry.
  std::uint8_t record[tvk::QMB_ARG_SIZE];
  std::memcpy(record, &packet->arg, sizeof record);
  tvk::dev_buffer buffers[2];
  std::size_t n = 0;
  // A missing buffer is left out of the list, so n can be 0, 1 or 2; its length in the record is
  // then the 0 given to qmb_make_packet.
  if (packet->request != nullptr)
    buffers[n++] = {.slot = tvk::QMB_ARG_REQUEST, .data = packet->request, .size = packet->arg.pkt_len};
  if (packet->reply != nullptr)
    buffers[n++] = {.slot = tvk::QMB_ARG_REPLY, .data = packet->reply, .size = packet->arg.resp_len};
  return tvk::dev_ioctl(fd, request, record, sizeof record, {buffers, n});
}

// Attempts follow one another without a pause. An error other than EBUSY ends the loop at once,
// and the fifth EBUSY does too; a non-negative ioctl result becomes 0.
int issue_while_busy(int fd, unsigned long request, qmb_packet* packet) {
  for (int attempt = 1;; ++attempt) {
    if (issue(fd, request, packet) >= 0) return 0;
    if (errno != EBUSY || attempt == busy_attempts) return -1;
  }
}

// The length test comes first because qmb_get_header reads 12 bytes; a shorter buffer cannot hold
// the done reply.
bool holds_done(const qmb_packet* packet) {
  if (packet == nullptr || packet->reply == nullptr || packet->arg.resp_len < tvk::QMB_REPLY_HEADER)
    return false;
  qmb_pkt_hdr reply = qmb_get_header(packet->reply);
  return reply.type == done_type && reply.status == done_status;
}

// Used between the two rounds of a send, so that a header left by the failed round cannot be taken
// for the answer to the second.
void clear_reply(qmb_packet* packet) {
  if (packet != nullptr && packet->reply != nullptr) std::memset(packet->reply, 0, packet->arg.resp_len);
}

// The interface re-enabled, or else the board reset: true when either worked.
bool recover() { return set_smif(SMIF_REENABLE) != QMB_FAILED || reset_vqmb() == 1; }

// Calls issue directly rather than qmb_send_packet: set_smif is part of the recovery there, and a
// failing flag request would otherwise start another recovery inside the first.
int smif_request(unsigned long request, qmb_packet* packet) {
  for (int attempt = 0; attempt < smif_attempts; ++attempt)
    if (issue(qmb_fd, request, packet) >= 0) return 0;
  return -1;
}

}  // namespace

// Assembles the fields from little-endian bytes, so the buffer needs no alignment, but it must
// hold at least 12 bytes.
qmb_pkt_hdr qmb_get_header(const std::uint8_t* packet) {
  return {.length = tvk::le_get16(packet + tvk::QMB_HDR_LENGTH),
          .seq_id = tvk::le_get16(packet + tvk::QMB_HDR_SEQUENCE),
          .type = tvk::le_get16(packet + tvk::QMB_HDR_COMMAND),
          .zero = tvk::le_get16(packet + 6),
          .status = tvk::le_get32(packet + tvk::QMB_HDR_STATUS)};
}

// header.status is ignored. The request in qmb_read is only the 8-byte header, so storing a status
// at offset 8 would run past its end.
void qmb_put_header(std::uint8_t* packet, const qmb_pkt_hdr& header) {
  tvk::le_put16(packet + tvk::QMB_HDR_LENGTH, header.length);
  tvk::le_put16(packet + tvk::QMB_HDR_SEQUENCE, header.seq_id);
  tvk::le_put16(packet + tvk::QMB_HDR_COMMAND, header.type);
  tvk::le_put16(packet + 6, header.zero);
}

// Keeps the caller's pointers without owning them; both buffers must outlive the packet. Lengths
// are narrowed to 16 bits, so they must not exceed 65535.
qmb_packet qmb_make_packet(std::uint8_t* request, std::size_t request_length, std::uint8_t* reply,
                           std::size_t reply_length) {
  qmb_packet packet;
  packet.arg.pkt_len = static_cast<std::uint16_t>(request_length);
  packet.arg.resp_len = static_cast<std::uint16_t>(reply_length);
  packet.request = request;
  packet.reply = reply;
  // After a short reply the rest of the buffer reads as zeros instead of stack contents, and an
  // untouched header has length 0, which qmb_read rejects for a non-zero need.
  if (reply != nullptr) std::memset(reply, 0, reply_length);
  return packet;
}

int qmb_send_packet(int fd, unsigned long request, qmb_packet* packet) {
  if (issue_while_busy(fd, request, packet) != 0) {
    // Checked before recovery, since a request the board reports as done must not be sent a second
    // time.
    if (holds_done(packet)) return QMB_DONE;
    // A recovery is not the request's success: counted as one, a block the board never sent
    // would be decoded as zeros. The request is tried once more instead.
    if (!recover()) return QMB_FAILED;
    clear_reply(packet);
    if (issue_while_busy(fd, request, packet) != 0) return holds_done(packet) ? QMB_DONE : QMB_FAILED;
  }
  // Other requests carry no packet header in their reply, so the ioctl's success is their whole
  // result.
  if (request != tvk::QMB_SENDPKT || packet == nullptr || packet->reply == nullptr) return QMB_DONE;
  qmb_pkt_hdr reply = qmb_get_header(packet->reply);
  // Must precede the general status test: status 62 is not 0, so this reply would otherwise be
  // returned as QMB_ERROR_RESPONSE.
  if (reply.type == done_type && reply.status == done_status) return QMB_DONE;
  return reply.type == tvk::QMB_ERROR_REPLY || reply.status != 0 ? QMB_ERROR_RESPONSE : QMB_DONE;
}

// length is the buffer offered to the board, need the part the caller will decode. The buffer must
// hold at least the 12-byte reply header, because its length word is examined afterwards.
int qmb_read(std::uint16_t command, std::uint8_t* reply, std::size_t length, std::size_t need) {
  std::uint8_t request[tvk::QMB_REQUEST_HEADER] = {};
  qmb_put_header(request, {.length = tvk::QMB_REQUEST_HEADER, .seq_id = 0, .type = command,
                           .zero = 0, .status = 0});
  qmb_packet packet = qmb_make_packet(request, sizeof request, reply, length);
  int result = qmb_send_packet(qmb_fd, tvk::QMB_SENDPKT, &packet);
  // With need 60, a reply announcing 40 bytes is an error even though the send succeeded.
  if (result == QMB_DONE && qmb_get_header(reply).length < need) return QMB_ERROR_RESPONSE;
  return result;
}

std::size_t qmb_status_length() { return tvk::QMB_STATUS_SIZE[second() ? 1 : 0]; }

std::size_t qmb_server_info_length() { return tvk::QMB_SERVER_INFO_SIZE[second() ? 1 : 0]; }

// Every field of the status block is decoded or written back: only a whole block will do.
int qmb_read_status(std::uint8_t (&block)[QMB_STATUS_MAX]) {
  // On a first-generation board only the first 60 bytes of the 100-byte buffer are cleared and
  // filled; the rest stays as the caller left it.
  return qmb_read(tvk::QMB_CMD_STATUS, block, qmb_status_length(), qmb_status_length());
}

// The block is written back whole with a new identifier.
int qmb_read_server_info(std::uint8_t (&block)[QMB_SERVER_INFO_MAX]) {
  return qmb_read(tvk::QMB_CMD_SERVER_INFO, block, qmb_server_info_length(), qmb_server_info_length());
}

std::size_t qmb_parameter_block(const std::uint8_t* status, std::uint16_t flags, std::uint32_t time,
                                std::uint8_t* out) {
  using namespace tvk;
  std::size_t length = qmb_status_length();
  // Bytes that no field below covers go to the board as zeros.
  std::memset(out, 0, length);
  qmb_put_header(out, {.length = static_cast<std::uint16_t>(length), .seq_id = 0,
                       .type = QMB_CMD_PARAMETERS, .zero = 0, .status = 0});
  le_put16(out + QMB_PB_FLAGS, flags);
  le_put16(out + QMB_PB_KEPT14, le_get16(status + QMB_ST_KEPT14));
  out[QMB_PB_ROM_REVISION] = status[QMB_ST_ROM_REVISION];
  le_put32(out + QMB_PB_ROM_DATE, le_get32(status + QMB_ST_ROM_DATE));
  le_put32(out + QMB_PB_SELF_TEST, le_get32(status + QMB_ST_SELF_TEST));
  le_put32(out + QMB_PB_TIME, time);
  le_put32(out + QMB_PB_HARDWARE, le_get32(status + QMB_ST_HARDWARE));
  std::memcpy(out + QMB_PB_SERIAL, status + QMB_ST_SERIAL, QMB_SERIAL_SIZE);
  le_put16(out + QMB_PB_BATTERY, le_get16(status + QMB_ST_BATTERY));
  le_put32(out + QMB_PB_KEPT56, le_get32(status + QMB_ST_KEPT56));
  // A first-generation status block ends after 60 bytes, so these fields are copied only for the
  // 100-byte block.
  if (second()) {
    le_put32(out + QMB_PB_KEPT60, le_get32(status + QMB_ST_KEPT60));
    le_put32(out + QMB_PB_MASK, le_get32(status + QMB_ST_MASK));
    out[QMB_PB_MODEL_A] = status[QMB_ST_MODEL_A];
    std::memcpy(out + QMB_PB_KEPT70, status + QMB_ST_KEPT70, QMB_KEPT70_SIZE);
  }
  return length;
}

int set_smif(int mode) {
  std::uint8_t smif[tvk::QMB_SMIF_SIZE];
  qmb_packet get = qmb_make_packet(nullptr, 0, smif, sizeof smif);
  if (smif_request(tvk::QMB_GETSMIF, &get) != 0) {
    write_log(stderr, "tvgrmbd : QMB_GETSMIF ioctl failed \n");
    return QMB_FAILED;
  }
  std::uint32_t generation = tvk::le_get32(smif + tvk::QMB_SMIF_GENERATION);
  // The second-generation bit is tested first, so it wins if both bits are set.
  if (generation & tvk::QMB_SMIF_SECOND) {
    qmb_generation = QMB_GEN_SECOND;
  } else if (generation & tvk::QMB_SMIF_FIRST) {
    qmb_generation = QMB_GEN_FIRST;
  } else {
    // qmb_generation keeps its earlier value here, and no flags are written.
    write_log(stderr, "tvgrmbd : set_smif : invalid f/w version\n");
    return QMB_UNSUPPORTED;
  }
  // The bits are added to the flags just read, so those already set survive: 0x2 becomes 0x13 in
  // start mode and 0x42 in re-enable mode.
  std::uint32_t flags = tvk::le_get32(smif + tvk::QMB_SMIF_FLAGS);
  if (mode == SMIF_START) flags |= smif_start_bits;
  else if (mode == SMIF_REENABLE) flags |= smif_reenable_bit;
  else return QMB_DONE;
  std::uint8_t word[4];
  tvk::le_put32(word, flags);
  qmb_packet set = qmb_make_packet(word, sizeof word, nullptr, 0);
  if (smif_request(tvk::QMB_SETSMIF, &set) != 0) {
    write_log(stderr, "tvgrmbd : QMB_SETSMIF ioctl failed\n");
    return QMB_FAILED;
  }
  return QMB_DONE;
}

// tm_year counts from 1900 and tm_mon from 0, so March 2024 (124 and 2) gives offset 34 and month
// 3. Years before 1990 would wrap in the unsigned offset.
std::uint32_t qmb_time_word(const std::tm& local) {
  return tvk::qmb_pack_time({.year_offset = static_cast<unsigned>(local.tm_year - year_offset_base),
                             .month = static_cast<unsigned>(local.tm_mon + 1),
                             .day = static_cast<unsigned>(local.tm_mday),
                             .hour = static_cast<unsigned>(local.tm_hour),
                             .minute = static_cast<unsigned>(local.tm_min),
                             .second = static_cast<unsigned>(local.tm_sec)});
}

int set_smif_time() {
  std::uint8_t status[QMB_STATUS_MAX];
  int read = qmb_read_status(status);
  if (read == QMB_FAILED) {
    write_log(stderr, "tvgrmbd : set_smif_time failed\n");
    return QMB_FAILED;
  }
  if (read == QMB_ERROR_RESPONSE) {
    write_log(stderr, "tvgrmbd : set_smif_time :Error Respone Packet received\n");
    return QMB_ERROR_RESPONSE;
  }
  // The clock is read after the status request, so time spent on that request's retries does not
  // make the written time late.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::uint8_t block[QMB_STATUS_MAX];
  std::size_t length =
      qmb_parameter_block(status, tvk::le_get16(status + tvk::QMB_ST_FLAGS), qmb_time_word(local), block);
  std::uint8_t reply[write_reply_length];
  qmb_packet packet = qmb_make_packet(block, length, reply, sizeof reply);
  int sent = qmb_send_packet(qmb_fd, tvk::QMB_SENDPKT, &packet);
  if (sent == QMB_FAILED) {
    write_log(stderr, "tvgrmbd : set_smif_time() ioctl failed\n");
    return QMB_FAILED;
  }
  if (sent == QMB_ERROR_RESPONSE) {
    write_log(stderr, "tvgrmbd : set_smif_time : Error Respone Packet received\n");
    return QMB_ERROR_RESPONSE;
  }
  return QMB_DONE;
}

// The time field of the block is written as 0; the remaining fields come from the status just
// read. A failed read skips the write and reaches the same log lines as a failed write.
int set_kfq_sts(std::uint16_t flags) {
  std::uint8_t status[QMB_STATUS_MAX];
  int result = qmb_read_status(status);
  if (result == QMB_DONE) {
    std::uint8_t block[QMB_STATUS_MAX];
    std::size_t length = qmb_parameter_block(status, flags, 0, block);
    std::uint8_t reply[write_reply_length];
    qmb_packet packet = qmb_make_packet(block, length, reply, sizeof reply);
    result = qmb_send_packet(qmb_fd, tvk::QMB_SENDPKT, &packet);
  }
  if (result == QMB_ERROR_RESPONSE)
    write_log(stderr, "tvgrmbd : QMB_SENDPKT Error Respone Packet received\n");
  else if (result == QMB_FAILED)
    write_log(stderr, "tvgrmbd : rmb_cntrl_set():QMB_SENDPKT ioctl failed\n");
  return result;
}

// Issued once, with no busy retry or recovery, because it is itself the last step of the recovery
// in qmb_send_packet.
int reset_vqmb() {
  int result = tvk::dev_ioctl(qmb_fd, tvk::QMB_RESET, nullptr, 0);
  rmb_trace("tvgrmbd : Reset VQMB ioctl issued \n");
  return result >= 0 ? 1 : 0;
}

// The year goes out high byte first, unlike the board's little-endian words: offset 34 with base
// 1990 is 2024, or 0x07E8, giving octets 0x07 and 0xE8.
void qmb_date_octets(std::uint32_t packed, unsigned base, std::uint8_t* out) {
  tvk::qmb_time t = tvk::qmb_unpack_time(packed);
  unsigned year = t.year_offset + base;
  out[0] = static_cast<std::uint8_t>(year >> 8);
  out[1] = static_cast<std::uint8_t>(year);
  out[2] = static_cast<std::uint8_t>(t.month);
  out[3] = static_cast<std::uint8_t>(t.day);
  out[4] = static_cast<std::uint8_t>(t.hour);
  out[5] = static_cast<std::uint8_t>(t.minute);
  out[6] = static_cast<std::uint8_t>(t.second);
}
