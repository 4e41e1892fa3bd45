// SNMPv1 messages and requests over UDP.
#include "platform/snmp/client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/address.h"
#include "platform/snmp/oid_text.h"

namespace {

struct name_row {
  int code;
  const char* name;
};

constexpr name_row error_names[] = {
    {.code = SNMP_NO_ERROR, .name = "noError"},       {.code = SNMP_TOO_BIG, .name = "tooBig"},
    {.code = SNMP_NO_SUCH_NAME, .name = "noSuchName"}, {.code = SNMP_BAD_VALUE, .name = "badValue"},
    {.code = SNMP_READ_ONLY, .name = "readOnly"},     {.code = SNMP_GEN_ERR, .name = "genErr"},
};

constexpr name_row type_names[] = {
    {.code = SMI_INTEGER, .name = "INTEGER"},     {.code = SMI_OCTET_STRING, .name = "OCTET STRING"},
    {.code = SMI_NULL, .name = "NULL"},           {.code = SMI_OBJECT_ID, .name = "OBJECT IDENTIFIER"},
    {.code = SMI_IPADDRESS, .name = "IpAddress"}, {.code = SMI_COUNTER, .name = "Counter"},
    {.code = SMI_GAUGE, .name = "Gauge"},         {.code = SMI_TIMETICKS, .name = "TimeTicks"},
};

// Returns -1 in every case, so a caller can set the reason and fail in one statement. Long text is
// cut to fit, and a size of 0 writes nothing.
int set_reason(char* reason, std::size_t size, const char* text) {
  if (size > 0) std::snprintf(reason, size, "%s", text);
  return -1;
}

// Uses the monotonic clock, so setting the system time cannot stretch or cut short a wait. For
// example, 5 s and 250000000 ns give 5250.
long long now_ms() {
  struct timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

bool unsigned_text(const char* text, uint64_t max, uint64_t* out) {
  // strtoull would skip leading blanks and accept a sign, turning "-1" into a huge number, so the
  // first character must be a digit.
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  // Base 0 takes the C prefixes: "0x10" is 16 and "010" is 8.
  unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || *end != '\0' || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

// The PDU goes into body first, and out is appended to only once that has succeeded.
int snmp_encode_message(std::string& out, int version, const std::string& community, const smi_pdu& pdu) {
  std::string body;
  ber_add_integer(body, BER_INTEGER, version);
  ber_add_octets(body, BER_OCTET_STRING, community.data(), community.size());
  if (smi_add_pdu(body, pdu) != 0) return -1;
  ber_add_constructed(out, BER_SEQUENCE, body);
  return 0;
}

// Each read in the chain runs only if the one before succeeded, since the fields follow each other
// in the message. Version and community are set only when the whole message is accepted, but pdu
// may already be filled when trailing data or a bad version is found, so callers must go by the
// return code.
int snmp_decode_message(const void* data, std::size_t n, int32_t* version, std::string* community,
                        smi_pdu* pdu, const char** reason) {
  ber_reader r = ber_open(data, n);
  ber_reader body{};
  int64_t v = 0;
  const uint8_t* text = nullptr;
  std::size_t text_length = 0;
  uint8_t kind = 0;
  int rc = BER_INVALID;
  if (ber_enter(&r, BER_SEQUENCE, &body) != BER_OK) {
    *reason = r.reason;
  } else if (ber_get_integer(&body, BER_INTEGER, &v) != BER_OK ||
             ber_get_octets(&body, BER_OCTET_STRING, &text, &text_length) != BER_OK ||
             ber_peek_tag(&body, &kind) != BER_OK || smi_get_pdu(&body, kind, pdu) != BER_OK) {
    *reason = body.reason != nullptr ? body.reason : "bad message";
  } else if (!ber_at_end(&body) || !ber_at_end(&r)) {
    *reason = "message with trailing data";
  } else if (v < 0 || v > 0x7FFFFFFF) {
    *reason = "bad version";
  } else {
    *version = static_cast<int32_t>(v);
    // text points into the caller's buffer, so the community is copied out.
    community->assign(reinterpret_cast<const char*>(text), text_length);
    rc = BER_OK;
  }
  return rc;
}

int snmp_target(const char* host, struct sockaddr_in* address) {
  if (host == nullptr || *host == '\0') return -1;
  const char* text = host;
  const char* local = std::getenv("TVK_SNMP_ADDR");
  if ((std::strcmp(host, "127.0.0.1") == 0 || std::strcmp(host, "localhost") == 0) && local != nullptr &&
      *local != '\0')
    text = local;
  std::string name;
  int port = 0;
  if (tvk::split_host_port(text, SNMP_DEFAULT_PORT, &name, &port) != 0 || name.empty()) return -1;
  std::memset(address, 0, sizeof *address);
  address->sin_family = AF_INET;
  address->sin_port = htons(static_cast<uint16_t>(port));
  // A numeric address is settled here without asking the resolver; only other names go on to
  // getaddrinfo.
  if (inet_pton(AF_INET, name.c_str(), &address->sin_addr) == 1) return 0;
  struct addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  struct addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return -1;
  // Takes the first address found and only its IP part; the port set above stays.
  address->sin_addr = reinterpret_cast<struct sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return 0;
}

// Encodes the request once and sends the same bytes on each try, so a late answer to an earlier
// try still matches the id. Each try waits up to timeout_ms: 2 tries of 1500 ms give up after
// about 3 seconds.
int snmp_request(const struct sockaddr_in& address, const std::string& community, smi_pdu* request,
                 smi_pdu* answer, int timeout_ms, int tries, char* reason, std::size_t size) {
  std::random_device seed;
  // The mask keeps the id within 0 to 2147483647, so the cast cannot make it negative.
  request->request_id = static_cast<int32_t>(seed() & 0x7FFFFFFF);
  std::string message;
  if (snmp_encode_message(message, SNMP_VERSION_1, community, *request) != 0)
    return set_reason(reason, size, "the request cannot be encoded");
  if (message.size() > SNMP_MAX_MESSAGE) return set_reason(reason, size, "the request is too long");
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return set_reason(reason, size, std::strerror(errno));
  // Starts as a failure with a default reason, which remains if every try runs out or if tries is
  // 0.
  int result = set_reason(reason, size, "no answer");
  // Static, to keep 65507 bytes off the stack. Calls share this buffer, so they must not overlap.
  static unsigned char datagram[SNMP_MAX_MESSAGE];
  for (int attempt = 0; attempt < tries && result != 0; ++attempt) {
    if (sendto(fd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&address),
               sizeof address) < 0) {
      set_reason(reason, size, std::strerror(errno));
      break;
    }
    long long deadline = now_ms() + timeout_ms;
    // The time left is taken from a fixed deadline, so skipped datagrams do not extend the try:
    // with 1500 ms, one arriving after 400 ms leaves 1100.
    for (long long left = timeout_ms; left > 0 && result != 0; left = deadline - now_ms()) {
      struct pollfd p{fd, POLLIN, 0};
      int ready = poll(&p, 1, static_cast<int>(left));
      // A signal only interrupts the wait; the loop works out the time left and polls again.
      if (ready < 0 && errno == EINTR) continue;
      // A timeout or a poll error ends this try, and the outer loop sends again if tries remain.
      if (ready <= 0) break;
      ssize_t n = recv(fd, datagram, sizeof datagram, 0);
      if (n < 0) {
        // A refused port shows as an error on the next receive: the agent is not there.
        if (errno == ECONNREFUSED) set_reason(reason, size, "connection refused");
        continue;
      }
      int32_t version = 0;
      std::string answered;
      const char* why = nullptr;
      smi_pdu got;
      // Anything but the answer to this request (late answers, other traffic) is skipped.
      if (snmp_decode_message(datagram, static_cast<std::size_t>(n), &version, &answered, &got, &why) != BER_OK)
        continue;
      // The id ties an answer to this call; a response with another id is dropped and the wait
      // goes on.
      if (version != SNMP_VERSION_1 || got.kind != SNMP_RESPONSE || got.request_id != request->request_id)
        continue;
      *answer = std::move(got);
      result = 0;
    }
  }
  // Every path after the socket was made leaves the loops and passes here, so the descriptor is
  // closed once.
  close(fd);
  return result;
}

const char* snmp_error_name(int status) {
  for (const auto& row : error_names)
    if (row.code == status) return row.name;
  return "unknown error";
}

const char* snmp_type_name(uint8_t type) {
  for (const auto& row : type_names)
    if (row.code == type) return row.name;
  return "unknown type";
}

// The type selects which member of the value is read: number, octets or oid. Numbers are cast to
// 32 bits to match the printf format, signed for INTEGER and unsigned for the others.
std::string snmp_value_text(const smi_value& value) {
  char text[64];
  switch (value.type) {
    case SMI_INTEGER:
      std::snprintf(text, sizeof text, "%d", static_cast<int32_t>(value.number));
      return text;
    case SMI_COUNTER:
    case SMI_GAUGE:
    case SMI_TIMETICKS:
      std::snprintf(text, sizeof text, "%u", static_cast<uint32_t>(value.number));
      return text;
    case SMI_OCTET_STRING: {
      bool printable = true;
      // One byte outside printable ASCII, tab, newline and carriage return switches the whole
      // string to hex. An empty string counts as printable and gives empty text.
      for (unsigned char c : value.octets)
        printable = printable && ((c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r');
      if (printable) return value.octets;
      std::string hex;
      for (std::size_t i = 0; i < value.octets.size(); ++i) {
        // The blank goes before each pair but the first, so bytes 0A and FF give "0A FF".
        std::snprintf(text, sizeof text, i == 0 ? "%02X" : " %02X",
                      static_cast<unsigned char>(value.octets[i]));
        hex += text;
      }
      return hex;
    }
    case SMI_OBJECT_ID: {
      char dotted[OID_TEXT_SIZE];
      oid_to_dot(&value.oid, dotted, sizeof dotted);
      return dotted;
    }
    case SMI_IPADDRESS: {
      const auto* b = reinterpret_cast<const unsigned char*>(value.octets.data());
      // The length is checked before any byte is read through b; an address that is not 4 bytes
      // long prints as empty.
      if (value.octets.size() != 4) return "";
      std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
      return text;
    }
    case SMI_NULL:
      return "NULL";
    default:
      return "";
  }
}

// On failure *value is left as it was, because each case checks its text before assigning.
int snmp_parse_value(char type, const char* text, smi_value* value) {
  uint64_t u = 0;
  switch (type) {
    case 'i': {
      char* end = nullptr;
      errno = 0;
      long long v = std::strtoll(text, &end, 0);
      // Empty text needs its own test, since strtoll leaves end at the terminator and reports 0.
      // The limits are those of a 32-bit INTEGER: "2147483647" passes and "2147483648" is refused.
      // Base 0 also allows hex and octal here.
      if (*text == '\0' || errno != 0 || *end != '\0' || v < -2147483648LL || v > 2147483647LL) return -1;
      *value = smi_integer(static_cast<int32_t>(v));
      return 0;
    }
    case 'u':
    case 'c':
    case 't':
      // The three unsigned types share one range, 0 to 4294967295, and differ only in the type
      // stored.
      if (!unsigned_text(text, 0xFFFFFFFFull, &u)) return -1;
      *value = smi_unsigned(type == 'u' ? SMI_GAUGE : type == 'c' ? SMI_COUNTER : SMI_TIMETICKS,
                            static_cast<uint32_t>(u));
      return 0;
    case 'a': {
      unsigned char address[4];
      // Takes dotted numbers only; a host name is refused.
      if (inet_pton(AF_INET, text, address) != 1) return -1;
      *value = smi_octets(address, 4);
      // Set after the assignment, which would otherwise leave the value typed as a plain octet
      // string.
      value->type = SMI_IPADDRESS;
      return 0;
    }
    case 'o': {
      oid_value oid{};
      if (snmp_text_to_oid(text, &oid) != 0) return -1;
      *value = smi_object_id(oid);
      return 0;
    }
    case 's':
      *value = smi_octets(text, std::strlen(text));
      return 0;
    case 'x': {
      std::string bytes;
      const char* p = text;
      // Blanks and colons are skipped between pairs, so "0A:ff 10" gives three bytes and empty
      // text gives an empty string. A separator inside a pair is refused.
      while (*p != '\0') {
        if (*p == ' ' || *p == ':') {
          ++p;
          continue;
        }
        // Two hex digits a byte: strtol alone would also take a sign or a blank.
        if (!std::isxdigit(static_cast<unsigned char>(p[0])) || !std::isxdigit(static_cast<unsigned char>(p[1])))
          return -1;
        // Copying the pair with its own terminator stops strtol after two digits; on the full text
        // it would run on into the next ones.
        char pair[3] = {p[0], p[1], '\0'};
        bytes.push_back(static_cast<char>(std::strtol(pair, nullptr, 16)));
        p += 2;
      }
      *value = smi_octets(bytes.data(), bytes.size());
      return 0;
    }
    default:
      return -1;
  }
}

// Newlines count as printable in snmp_value_text, so the value can span several lines; it comes
// last, after the single-line name and type.
std::string snmp_answer_text(const smi_varbind& varbind) {
  char dotted[OID_TEXT_SIZE];
  oid_to_dot(&varbind.name, dotted, sizeof dotted);
  return std::string("Name: ") + dotted + "\nType: " + snmp_type_name(varbind.value.type) +
         "\nValue: " + snmp_value_text(varbind.value) + "\n";
}
