// The SMUX session: a non-blocking TCP connection to the SNMP daemon's SMUX port, the
// PDUs sent on it, and the framing of what arrives (kept in a bounded buffer, so a PDU
// split over several reads is taken whole once its last byte is in).
#include "platform/smux/smux.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/address.h"

int smux_errno = 0;
char smux_info[256] = "";

namespace {

constexpr const char* default_address = "127.0.0.1:199";
constexpr int default_port = 199;
constexpr int send_timeout_ms = 10000;

enum class link_state { none, connecting, connected };

struct session {
  int fd = -1;
  link_state state = link_state::none;
  int connect_error = 0;       // a refusal seen by connect() itself, reported at the open
  uint8_t in[SMUX_MAX_PDU];    // received bytes not yet taken as PDUs
  std::size_t in_used = 0;
  bool in_broken = false;      // a malformed frame: nothing more can be framed
  smux_pdu event;
  std::vector<smi_varbind> asked;  // the varbinds of the last request, as they arrived
  oid_value identity{};
  oid_value enterprise{};
  bool enterprise_set = false;
  struct timespec started{};
};

session the;

int fail(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
int fail(int code, const char* format, ...) {
  smux_errno = code;
  va_list args;
  va_start(args, format);
  std::vsnprintf(smux_info, sizeof smux_info, format, args);
  va_end(args);
  return -1;
}

void drop_connection() {
  if (the.fd >= 0) close(the.fd);
  the.fd = -1;
  the.state = link_state::none;
  the.connect_error = 0;
  the.in_used = 0;
  the.in_broken = false;
}

int parse_address(struct sockaddr_in* sa) {
  const char* text = std::getenv("TVK_SMUX_ADDR");
  if (text == nullptr || *text == '\0') text = default_address;
  std::string host;
  int port = 0;
  if (tvk::split_host_port(text, default_port, &host, &port) != 0 || host.empty()) return -1;
  std::memset(sa, 0, sizeof *sa);
  sa->sin_family = AF_INET;
  sa->sin_port = htons(static_cast<uint16_t>(port));
  if (host == "localhost") host = "127.0.0.1";
  return inet_pton(AF_INET, host.c_str(), &sa->sin_addr) == 1 ? 0 : -1;
}

// True when the SNMP daemon takes every octet string of the varbinds whole.
bool strings_fit(const std::vector<smi_varbind>& varbinds) {
  for (const smi_varbind& vb : varbinds)
    if (vb.value.octets.size() > SMUX_PEER_MAX_STRING) return false;
  return true;
}

// The PDU's bytes when the SNMP daemon takes it whole (SMUX_PEER_MAX_PDU,
// SMUX_PEER_MAX_STRING).
bool fits(const smux_pdu& pdu, std::string* bytes) {
  bytes->clear();
  return strings_fit(pdu.request.varbinds) && smux_encode(pdu, *bytes) == 0 &&
         bytes->size() <= SMUX_PEER_MAX_PDU;
}

// Writes the whole encoded PDU, waiting for room at most send_timeout_ms.
int send_bytes(const std::string& bytes, const char* what) {
  if (the.fd < 0 || the.state != link_state::connected)
    return fail(SMUX_INVALID_OPERATION, "%s: no SMUX connection", what);
  if (bytes.size() > SMUX_PEER_MAX_PDU)
    return fail(SMUX_INVALID_OPERATION, "%s: PDU too long for the SNMP daemon", what);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(the.fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd p{the.fd, POLLOUT, 0};
      int ready = poll(&p, 1, send_timeout_ms);
      if (ready > 0 || (ready < 0 && errno == EINTR)) continue;
      return fail(SMUX_SYSTEM_ERROR, "%s: send timed out", what);
    }
    return fail(SMUX_SYSTEM_ERROR, "%s: %s", what, std::strerror(errno));
  }
  return 0;
}

int send_pdu(const smux_pdu& pdu, const char* what) {
  if (the.fd < 0 || the.state != link_state::connected)
    return fail(SMUX_INVALID_OPERATION, "%s: no SMUX connection", what);
  std::string bytes;
  if (smux_encode(pdu, bytes) != 0) return fail(SMUX_PARAMETER_MISSING, "%s: cannot encode", what);
  return send_bytes(bytes, what);
}

uint32_t centiseconds_since_start() {
  struct timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  long long cs = (now.tv_sec - the.started.tv_sec) * 100LL +
                 (now.tv_nsec - the.started.tv_nsec) / 10000000LL;
  return cs < 0 ? 0u : static_cast<uint32_t>(cs);
}

const char* close_reason_name(int reason) {
  switch (reason) {
    case SMUX_GOING_DOWN: return "goingDown";
    case SMUX_UNSUPPORTED_VERSION: return "unsupportedVersion";
    case SMUX_PACKET_FORMAT: return "packetFormat";
    case SMUX_PROTOCOL_ERROR: return "protocolError";
    case SMUX_INTERNAL_ERROR: return "internalError";
    case SMUX_AUTHENTICATION_FAILURE: return "authenticationFailure";
    default: return "an unknown reason";
  }
}

// A close event for the caller, after which the connection is gone.
int close_event(int reason, const char* why) {
  drop_connection();
  the.event = smux_pdu{};
  the.event.kind = SMUX_CLOSE;
  the.event.value = reason;
  std::snprintf(smux_info, sizeof smux_info, "%s", why);
  return 0;
}

// Takes one complete PDU from the front of the input buffer into the event: 1 when one
// was taken, 0 when more bytes are needed.
int take_buffered() {
  if (the.in_used == 0) return 0;
  std::size_t total = 0;
  const char* reason = nullptr;
  int rc = the.in_broken ? BER_INVALID : ber_frame(the.in, the.in_used, SMUX_MAX_PDU, &total, &reason);
  if (rc == BER_NEED_MORE) return 0;
  if (rc != BER_OK) {
    // Without a sound header the stream cannot be framed again: hand the caller one
    // malformed event and drop what arrived.
    the.event = smux_pdu{};
    the.event.kind = SMUX_MALFORMED;
    std::snprintf(smux_info, sizeof smux_info, "%s", reason != nullptr ? reason : "unframed data");
    the.in_used = 0;
    the.in_broken = true;
    return 1;
  }
  const char* why = nullptr;
  if (smux_decode(the.in, total, &the.event, &why) != 0)
    std::snprintf(smux_info, sizeof smux_info, "%s", why);
  std::memmove(the.in, the.in + total, the.in_used - total);
  the.in_used -= total;
  if (the.event.kind == SMUX_CLOSE) {
    drop_connection();
    std::snprintf(smux_info, sizeof smux_info, "closed by the SNMP daemon (%s)",
                  close_reason_name(the.event.value));
  }
  if (the.event.kind == SMUX_GET || the.event.kind == SMUX_GETNEXT || the.event.kind == SMUX_SET)
    the.asked = the.event.request.varbinds;
  return 1;
}

}  // namespace

int smux_init(int /*debug*/) {
  drop_connection();
  struct sockaddr_in sa{};
  if (parse_address(&sa) != 0) return fail(SMUX_PARAMETER_MISSING, "bad SMUX address");
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(SMUX_SYSTEM_ERROR, "socket: %s", std::strerror(errno));
  the.fd = fd;
  the.state = link_state::connecting;
  clock_gettime(CLOCK_MONOTONIC, &the.started);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) == 0) {
    the.state = link_state::connected;
  } else if (errno != EINPROGRESS && errno != EINTR) {
    // Reported by the open, so that the caller sees one way for a refused connection.
    the.connect_error = errno;
  }
  smux_errno = 0;
  smux_info[0] = '\0';
  return fd;
}

int smux_simple_open(const oid_value* identity, const char* description, const char* password,
                     int password_length) {
  if (the.fd < 0) return fail(SMUX_INVALID_OPERATION, "SMUX not started");
  if (identity == nullptr || description == nullptr || password == nullptr || password_length < 0)
    return fail(SMUX_PARAMETER_MISSING, "open without identity, description or password");
  if (the.state == link_state::connecting) {
    int error = the.connect_error;
    if (error == 0) {
      struct pollfd p{the.fd, POLLOUT, 0};
      if (poll(&p, 1, 0) <= 0) return fail(SMUX_IN_PROGRESS, "connection in progress");
      socklen_t len = sizeof error;
      if (getsockopt(the.fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
    }
    if (error != 0) {
      drop_connection();
      return fail(SMUX_UNREACHABLE, "connect: %s", std::strerror(error));
    }
    the.state = link_state::connected;
  }
  smux_pdu open;
  open.kind = SMUX_OPEN;
  open.version = 0;
  open.identity = *identity;
  open.description = description;
  open.password.assign(password, static_cast<std::size_t>(password_length));
  the.identity = *identity;
  return send_pdu(open, "open");
}

int smux_register(const oid_value* subtree, int priority, int operation) {
  if (subtree == nullptr) return fail(SMUX_PARAMETER_MISSING, "register without subtree");
  smux_pdu rreq;
  rreq.kind = SMUX_RREQ;
  rreq.subtree = *subtree;
  rreq.priority = priority;
  rreq.operation = operation;
  return send_pdu(rreq, "register");
}

int smux_wait(smux_pdu** event, int secs) {
  if (event == nullptr) return fail(SMUX_PARAMETER_MISSING, "no event pointer");
  if (the.fd < 0 || the.state != link_state::connected)
    return fail(SMUX_INVALID_OPERATION, "no SMUX connection");
  if (take_buffered()) {
    *event = &the.event;
    return 0;
  }
  if (secs != 0) {
    struct pollfd p{the.fd, POLLIN, 0};
    int ready = poll(&p, 1, secs < 0 ? -1 : secs * 1000);
    if (ready < 0 && errno != EINTR) return fail(SMUX_SYSTEM_ERROR, "poll: %s", std::strerror(errno));
    if (ready <= 0) return fail(SMUX_IN_PROGRESS, "no PDU yet");
  }
  // A frame's header bounds it by SMUX_MAX_PDU, so a full buffer always holds a whole
  // frame, which take_buffered has taken: there is room here.
  ssize_t n = recv(the.fd, the.in + the.in_used, sizeof the.in - the.in_used, 0);
  if (n == 0) {
    close_event(SMUX_GOING_DOWN, "connection closed by the SNMP daemon");
    *event = &the.event;
    return 0;
  }
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
      return fail(SMUX_IN_PROGRESS, "no PDU yet");
    if (errno == ECONNRESET || errno == EPIPE || errno == ETIMEDOUT) {
      close_event(SMUX_GOING_DOWN, "connection lost");
      *event = &the.event;
      return 0;
    }
    return fail(SMUX_SYSTEM_ERROR, "recv: %s", std::strerror(errno));
  }
  the.in_used += static_cast<std::size_t>(n);
  if (!take_buffered()) return fail(SMUX_IN_PROGRESS, "PDU not complete yet");
  *event = &the.event;
  return 0;
}

bool smux_pending() {
  if (the.fd < 0 || the.in_used == 0) return false;
  if (the.in_broken) return true;
  std::size_t total = 0;
  const char* reason = nullptr;
  return ber_frame(the.in, the.in_used, SMUX_MAX_PDU, &total, &reason) != BER_NEED_MORE;
}

int smux_response(smux_pdu* event) {
  if (event == nullptr) return fail(SMUX_PARAMETER_MISSING, "no request to answer");
  smux_pdu rsp;
  rsp.kind = SMUX_GETRSP;
  rsp.request = event->request;
  std::string bytes;
  if (fits(rsp, &bytes)) return send_bytes(bytes, "response");
  // tooBig, with the varbinds as they were asked; without their values when those are too
  // long to echo; without any when even their names are more than the SNMP daemon takes
  // (a request of a few hundred names): the status alone tells it all.
  rsp.request.error_status = SNMP_TOO_BIG;
  rsp.request.error_index = 0;
  rsp.request.varbinds = the.asked;
  if (fits(rsp, &bytes)) return send_bytes(bytes, "response");
  for (smi_varbind& vb : rsp.request.varbinds) vb.value = smi_value{};
  if (fits(rsp, &bytes)) return send_bytes(bytes, "response");
  rsp.request.varbinds.clear();
  return send_pdu(rsp, "response");
}

int smux_abort() {
  if (the.fd < 0) return fail(SMUX_INVALID_OPERATION, "no SMUX connection");
  drop_connection();
  return 0;
}

void smux_set_enterprise(const oid_value* enterprise) {
  the.enterprise_set = enterprise != nullptr;
  if (enterprise != nullptr) the.enterprise = *enterprise;
}

int smux_trap(int generic, int specific, const std::vector<smi_varbind>& varbinds) {
  smux_pdu trap;
  trap.kind = SMUX_TRAP;
  trap.trap.enterprise = the.enterprise_set ? the.enterprise : the.identity;
  trap.trap.agent_addr[0] = 127;
  trap.trap.agent_addr[3] = 1;
  trap.trap.generic = generic;
  trap.trap.specific = specific;
  trap.trap.time_stamp = centiseconds_since_start();
  trap.trap.varbinds = varbinds;
  if (!strings_fit(varbinds))
    return fail(SMUX_INVALID_OPERATION, "trap: octet string too long for the SNMP daemon");
  return send_pdu(trap, "trap");
}

int smux_close(int reason) {
  if (the.fd < 0) return fail(SMUX_INVALID_OPERATION, "no SMUX connection");
  int rc = 0;
  if (the.state == link_state::connected) {
    smux_pdu close_pdu;
    close_pdu.kind = SMUX_CLOSE;
    close_pdu.value = reason;
    rc = send_pdu(close_pdu, "close");
  }
  drop_connection();
  return rc;
}

const char* smux_error(int code) {
  switch (code) {
    case 0: return "no error";
    case SMUX_INVALID_OPERATION: return "invalid operation";
    case SMUX_PARAMETER_MISSING: return "parameter missing";
    case SMUX_SYSTEM_ERROR: return "system error";
    case SMUX_PROTOCOL: return "protocol error";
    case SMUX_UNREACHABLE: return "SNMP daemon unreachable";
    case SMUX_IN_PROGRESS: return "in progress";
    default: return "unknown SMUX error";
  }
}

int smux_descriptor() { return the.fd; }

int xselect(int nfds, fd_set* rfds, fd_set* wfds, fd_set* efds, int secs) {
  struct timeval tv{};
  struct timeval* timeout = nullptr;
  if (secs >= 0) {
    tv.tv_sec = secs;
    timeout = &tv;
  }
  return select(nfds, rfds, wfds, efds, timeout);
}
