// The board device protocol: the descriptor of "/dev/vrid", the argument record and packet
// header, the send with its busy retry and recovery, the board generation and interface
// flags, the clock, the status flags write, the reset, the packed time and the date octets.
// Request codes and block offsets: platform/dev/vrid.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "platform/dev/vrid.h"

// The argument record of the packet requests. Address slots hold 0: the buffers they name
// travel beside the record (qmb_packet).
struct qmb_pkt_arg {
  std::uint32_t pkt;       // request packet's address slot
  std::uint16_t pkt_len;   // request length in bytes
  std::uint16_t rsvd0;
  std::uint32_t resp;      // reply buffer's address slot
  std::uint16_t resp_len;  // reply buffer length in bytes
  std::uint16_t rsvd1;
};
static_assert(sizeof(qmb_pkt_arg) == tvk::QMB_ARG_SIZE);
static_assert(offsetof(qmb_pkt_arg, pkt) == tvk::QMB_ARG_REQUEST);
static_assert(offsetof(qmb_pkt_arg, pkt_len) == tvk::QMB_ARG_REQUEST_LENGTH);
static_assert(offsetof(qmb_pkt_arg, resp) == tvk::QMB_ARG_REPLY);
static_assert(offsetof(qmb_pkt_arg, resp_len) == tvk::QMB_ARG_REPLY_LENGTH);

// The packet header: a request is its first 8 bytes (or more), a reply carries its payload
// from offset 12.
struct qmb_pkt_hdr {
  std::uint16_t length;  // the whole packet, header included
  std::uint16_t seq_id;  // 0 in every request built here
  std::uint16_t type;    // command code; a reply's type (0xFFFF: an error reply)
  std::uint16_t zero;
  std::uint32_t status;  // a reply's status, 0 success
};
static_assert(sizeof(qmb_pkt_hdr) == tvk::QMB_REPLY_HEADER);
static_assert(offsetof(qmb_pkt_hdr, type) == tvk::QMB_HDR_COMMAND);
static_assert(offsetof(qmb_pkt_hdr, status) == tvk::QMB_HDR_STATUS);

// The header of a packet or reply, and a header written into a packet.
qmb_pkt_hdr qmb_get_header(const std::uint8_t* packet);
// Writing leaves the word at 8 alone: in a request it is payload.
void qmb_put_header(std::uint8_t* packet, const qmb_pkt_hdr& header);

// One packet request: the record and the buffers beside it.
struct qmb_packet {
  qmb_pkt_arg arg{};
  std::uint8_t* request = nullptr;  // arg.pkt_len bytes
  std::uint8_t* reply = nullptr;    // arg.resp_len bytes
};
// A packet request with its reply buffer cleared.
qmb_packet qmb_make_packet(std::uint8_t* request, std::size_t request_length, std::uint8_t* reply,
                           std::size_t reply_length);

// Results of the board calls.
inline constexpr int QMB_FAILED = 0;
inline constexpr int QMB_DONE = 1;
inline constexpr int QMB_ERROR_RESPONSE = 2;   // the board answered with an error reply
inline constexpr int QMB_UNSUPPORTED = 3;      // set_smif: firmware of neither generation

// Board generations (qmb_generation).
inline constexpr int QMB_GEN_UNKNOWN = 0;
inline constexpr int QMB_GEN_FIRST = 1;
inline constexpr int QMB_GEN_SECOND = 2;

// set_smif modes.
inline constexpr int SMIF_START = 0;     // sets 0x1 and 0x10
inline constexpr int SMIF_REENABLE = 1;  // sets 0x40 after a failed send

// The agent's descriptor of "/dev/vrid" (-1 while closed) and the generation the last
// set_smif found.
extern int qmb_fd;
extern int qmb_generation;

// One device request with up to 5 attempts while the driver answers EBUSY. A request that
// still fails counts as done when its reply holds the type 0x8034 with status 62; otherwise
// the interface is re-enabled (set_smif(1)) or, failing that, the board reset, and the
// request is tried once more after a recovery. packet NULL: a request without argument.
// QMB_DONE, QMB_FAILED, or (QMB_SENDPKT only) QMB_ERROR_RESPONSE for a reply of type
// 0xFFFF or a status not 0.
int qmb_send_packet(int fd, unsigned long request, qmb_packet* packet);

// A plain request (the 8-byte header with the command) and its reply of length bytes,
// on qmb_fd; qmb_send_packet's result, except that a reply whose length word is below need
// (the bytes the caller decodes) counts as an error reply and is left alone.
int qmb_read(std::uint16_t command, std::uint8_t* reply, std::size_t length, std::size_t need);

// Lengths of the generation's status block (60 / 100) and server information (362 / 386).
std::size_t qmb_status_length();
std::size_t qmb_server_info_length();

// Buffers that hold either generation's block.
inline constexpr std::size_t QMB_STATUS_MAX = tvk::QMB_STATUS_SIZE[1];
inline constexpr std::size_t QMB_SERVER_INFO_MAX = tvk::QMB_SERVER_INFO_SIZE[1];

// The status block (command 2) and the server information block (command 4) of the
// generation, whole (a shorter reply counts as an error reply); qmb_read's result.
int qmb_read_status(std::uint8_t (&block)[QMB_STATUS_MAX]);
int qmb_read_server_info(std::uint8_t (&block)[QMB_SERVER_INFO_MAX]);

// The parameter write block (command 3) from a status block: the flags and the time word
// given, every other field copied as the board keeps it. Its length (60 / 100) in out,
// which holds QMB_STATUS_MAX bytes.
std::size_t qmb_parameter_block(const std::uint8_t* status, std::uint16_t flags, std::uint32_t time,
                                std::uint8_t* out);

// Reads the interface flags and the generation, then mode 0 adds 0x1 and 0x10, mode 1 adds
// 0x40, any other mode writes nothing. QMB_DONE, QMB_FAILED or QMB_UNSUPPORTED.
int set_smif(int mode);
// Sets the board clock to the local time: QMB_DONE, QMB_FAILED or QMB_ERROR_RESPONSE.
int set_smif_time();
// Writes a new status flags word: QMB_DONE, QMB_FAILED or QMB_ERROR_RESPONSE.
int set_kfq_sts(std::uint16_t flags);
// QMB_RESET directly: 1 when the request returned a non-negative value, else 0.
int reset_vqmb();

// The packed time of a local time: year offset from 1990.
std::uint32_t qmb_time_word(const std::tm& local);

// The 7 date octets of a packed time: year high and low byte, month, day, hour, minutes,
// seconds; the year is the offset plus base.
void qmb_date_octets(std::uint32_t packed, unsigned base, std::uint8_t* out);
