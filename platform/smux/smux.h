// The SMUX peer library (RFC 1227 over TCP): one session per process with the SNMP
// daemon's SMUX port, 127.0.0.1:199 unless TVK_SMUX_ADDR (host:port) names another.
// Calls return 0 (or a descriptor) on success and -1 on failure, with the reason in
// smux_errno (an smux error code) and smux_info (a detail text).
#pragma once

#include <sys/select.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/smux/oid.h"
#include "platform/smux/smi.h"

// PDU kinds: the BER tags of the SMUX PDUs.
inline constexpr int SMUX_OPEN = 96;         // [APPLICATION 0] SimpleOpen
inline constexpr int SMUX_CLOSE = 65;        // [APPLICATION 1] ClosePDU
inline constexpr int SMUX_RREQ = 98;         // [APPLICATION 2] RReqPDU
inline constexpr int SMUX_RRSP = 67;         // [APPLICATION 3] RRspPDU
inline constexpr int SMUX_SOUT = 68;         // [APPLICATION 4] SOutPDU: commit or rollback
inline constexpr int SMUX_GET = 160;
inline constexpr int SMUX_GETNEXT = 161;
inline constexpr int SMUX_GETRSP = 162;
inline constexpr int SMUX_SET = 163;
inline constexpr int SMUX_TRAP = 164;
// A PDU that arrived but does not decode (smux_info says why). No SMUX PDU has tag 0.
inline constexpr int SMUX_MALFORMED = 0;

// Close reasons.
inline constexpr int SMUX_GOING_DOWN = 0;
inline constexpr int SMUX_UNSUPPORTED_VERSION = 1;
inline constexpr int SMUX_PACKET_FORMAT = 2;
inline constexpr int SMUX_PROTOCOL_ERROR = 3;
inline constexpr int SMUX_INTERNAL_ERROR = 4;
inline constexpr int SMUX_AUTHENTICATION_FAILURE = 5;

// Registration operations.
inline constexpr int SMUX_DELETE = 0;
inline constexpr int SMUX_READ_ONLY = 1;
inline constexpr int SMUX_READ_WRITE = 2;

// Commit or rollback values of an SOutPDU.
inline constexpr int SMUX_COMMIT = 0;
inline constexpr int SMUX_ROLLBACK = 1;

// Error codes in smux_errno.
inline constexpr int SMUX_INVALID_OPERATION = -1;  // call out of turn or bad argument
inline constexpr int SMUX_PARAMETER_MISSING = -2;
inline constexpr int SMUX_SYSTEM_ERROR = -3;       // a system call failed
inline constexpr int SMUX_PROTOCOL = -4;           // the peer broke the protocol
inline constexpr int SMUX_UNREACHABLE = -5;        // the SNMP daemon refused the connection
inline constexpr int SMUX_IN_PROGRESS = -6;        // nothing complete yet: call again later

// The largest PDU taken from the SNMP daemon.
inline constexpr std::size_t SMUX_MAX_PDU = 65536;
// What the SNMP daemon (Debian's snmpd) takes from a peer: a PDU of at most 1500 bytes (a
// longer one is read in pieces that break the stream for good) with octet strings of at
// most 1024 bytes (the rest arrives as zeros).
inline constexpr std::size_t SMUX_PEER_MAX_PDU = 1500;
inline constexpr std::size_t SMUX_PEER_MAX_STRING = 1024;

struct smux_pdu {
  int kind = SMUX_MALFORMED;
  // open
  int32_t version = 0;
  oid_value identity{};
  std::string description;
  std::string password;
  // close: reason; register response: the priority granted, -1 a refusal; commit/rollback
  int32_t value = 0;
  // register request
  oid_value subtree{};
  int32_t priority = -1;
  int32_t operation = 0;
  // get, get-next, get response, set
  smi_pdu request;
  // trap
  smi_trap trap;
};

// One PDU as its bytes: 0, or -1 when a field cannot be encoded.
int smux_encode(const smux_pdu& pdu, std::string& out);
// One whole PDU of n bytes: 0, or -1 with *reason set (pdu->kind is then SMUX_MALFORMED).
int smux_decode(const void* data, std::size_t n, smux_pdu* pdu, const char** reason);

extern int smux_errno;
extern char smux_info[256];

// Starts the connection, without waiting for it: the descriptor, to be watched for
// writing until smux_simple_open succeeds. -1 when no socket can be made or the address
// in TVK_SMUX_ADDR does not parse.
int smux_init(int debug);

// Sends the open once the connection is made. -1 with SMUX_IN_PROGRESS while the
// connection is still being made; with SMUX_UNREACHABLE when it failed (the descriptor is
// closed then: start anew with smux_init).
int smux_simple_open(const oid_value* identity, const char* description, const char* password,
                     int password_length);

// A register request (priority -1: the daemon chooses); the answer arrives as an event.
int smux_register(const oid_value* subtree, int priority, int operation);

// The next event, waiting at most secs seconds (0: not at all). -1 with SMUX_IN_PROGRESS
// when no complete PDU has arrived. A close from the SNMP daemon, and the end of the
// connection, are a close event, with what happened in smux_info; the descriptor is
// closed then. A PDU that does not decode
// is an event of kind SMUX_MALFORMED. The event stays valid until the next smux_wait.
int smux_wait(smux_pdu** event, int secs);

// True when a complete PDU is already buffered (smux_wait will not need the descriptor).
bool smux_pending();

// Answers a request event: its request fields (error status, error index, varbinds) go
// back as a GetResponse with the request's id. An answer the SNMP daemon cannot take whole
// (SMUX_PEER_MAX_PDU, SMUX_PEER_MAX_STRING) goes back as tooBig with the varbinds of the
// request as they arrived, or with their names alone, or with none when even those would
// not fit.
int smux_response(smux_pdu* event);

// A trap: enterprise (smux_set_enterprise, else the open's identity), generic and
// specific trap numbers, the time since smux_init, and the varbinds. A trap the SNMP daemon
// cannot take whole is not sent (-1, SMUX_INVALID_OPERATION).
int smux_trap(int generic, int specific, const std::vector<smi_varbind>& varbinds);
void smux_set_enterprise(const oid_value* enterprise);

// Sends a close with the reason and ends the connection. -1 when there was none.
int smux_close(int reason);
// Ends the connection without a close (one that can carry nothing more, after a send
// failed). -1 when there was none.
int smux_abort();

// The text of an error code.
const char* smux_error(int code);

// The SMUX session's descriptor, -1 when there is none.
int smux_descriptor();

// select(2) with a timeout in seconds, -1 for none: the count of ready descriptors, 0 on
// timeout, -1 on failure or interruption by a signal (errno EINTR).
int xselect(int nfds, fd_set* rfds, fd_set* wfds, fd_set* efds, int secs);
