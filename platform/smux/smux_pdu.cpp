// SMUX PDUs as BER: the five SMUX-specific PDUs and the SNMP PDUs it carries.
#include <cstring>

#include "platform/smux/ber.h"
#include "platform/smux/smux.h"

namespace {

// The subtraction is needed because 2147483648 on its own does not fit a 32-bit int, even with a
// minus sign in front.
constexpr int32_t int32_min = -2147483647 - 1;
constexpr int32_t int32_max = 2147483647;

int add_oid(std::string& out, const oid_value& oid) {
  return ber_add_oid(out, BER_OBJECT_ID, oid.arcs, oid.count);
}

// Reads into 64 bits first, so that a value such as 2147483648 is refused instead of wrapping to a
// negative number. The tag is a parameter because close, register response and commit/rollback are
// bare integers under their own tags. On failure *value is left as it was.
int get_int32(ber_reader* r, uint8_t tag, int32_t* value) {
  int64_t v = 0;
  if (ber_get_integer(r, tag, &v) != BER_OK) return BER_INVALID;
  if (v < int32_min || v > int32_max) {
    r->reason = "integer beyond 32 bits";
    return BER_INVALID;
  }
  *value = static_cast<int32_t>(v);
  return BER_OK;
}

int get_text(ber_reader* r, std::string* text) {
  const uint8_t* data = nullptr;
  std::size_t n = 0;
  if (ber_get_octets(r, BER_OCTET_STRING, &data, &n) != BER_OK) return BER_INVALID;
  // Copying by length keeps NUL bytes inside the text and frees the result from the lifetime of
  // the input buffer.
  text->assign(reinterpret_cast<const char*>(data), n);
  return BER_OK;
}

// Reads the fields in wire order and stops at the first that fails. The PDU may then be half
// filled; smux_decode resets it.
int decode_open(ber_reader* r, smux_pdu* pdu) {
  ber_reader body{};
  if (ber_enter(r, SMUX_OPEN, &body) != BER_OK) return BER_INVALID;
  if (get_int32(&body, BER_INTEGER, &pdu->version) != BER_OK ||
      ber_get_oid(&body, BER_OBJECT_ID, pdu->identity.arcs, OID_MAX_ARCS,
                  &pdu->identity.count) != BER_OK ||
      get_text(&body, &pdu->description) != BER_OK || get_text(&body, &pdu->password) != BER_OK) {
    // The failing read left its reason in the nested reader, but smux_decode looks only at the
    // outer one.
    r->reason = body.reason;
    return BER_INVALID;
  }
  if (!ber_at_end(&body)) {
    r->reason = "open with trailing data";
    return BER_INVALID;
  }
  return BER_OK;
}

int decode_rreq(ber_reader* r, smux_pdu* pdu) {
  ber_reader body{};
  if (ber_enter(r, SMUX_RREQ, &body) != BER_OK) return BER_INVALID;
  if (ber_get_oid(&body, BER_OBJECT_ID, pdu->subtree.arcs, OID_MAX_ARCS, &pdu->subtree.count) !=
          BER_OK ||
      get_int32(&body, BER_INTEGER, &pdu->priority) != BER_OK ||
      get_int32(&body, BER_INTEGER, &pdu->operation) != BER_OK) {
    r->reason = body.reason;
    return BER_INVALID;
  }
  // Bytes left inside the sequence are an error here; bytes after it are caught by smux_decode.
  if (!ber_at_end(&body)) {
    r->reason = "register request with trailing data";
    return BER_INVALID;
  }
  return BER_OK;
}

}  // namespace

// Appends to out. Open and register request are built in body first, so an OID that does not
// encode leaves out untouched.
int smux_encode(const smux_pdu& pdu, std::string& out) {
  std::string body;
  switch (pdu.kind) {
    case SMUX_OPEN:
      ber_add_integer(body, BER_INTEGER, pdu.version);
      if (add_oid(body, pdu.identity) != 0) return -1;
      ber_add_octets(body, BER_OCTET_STRING, pdu.description.data(), pdu.description.size());
      ber_add_octets(body, BER_OCTET_STRING, pdu.password.data(), pdu.password.size());
      ber_add_constructed(out, SMUX_OPEN, body);
      return 0;
    case SMUX_CLOSE:
    case SMUX_RRSP:
    case SMUX_SOUT:
      // No sequence around the value: a close with reason 0 is tag 65, length 1 and a zero byte.
      ber_add_integer(out, static_cast<uint8_t>(pdu.kind), pdu.value);
      return 0;
    case SMUX_RREQ:
      if (add_oid(body, pdu.subtree) != 0) return -1;
      ber_add_integer(body, BER_INTEGER, pdu.priority);
      ber_add_integer(body, BER_INTEGER, pdu.operation);
      ber_add_constructed(out, SMUX_RREQ, body);
      return 0;
    case SMUX_GET:
    case SMUX_GETNEXT:
    case SMUX_GETRSP:
    case SMUX_SET: {
      // The PDU is const, so a copy takes the kind. The outer kind decides the tag, whatever
      // request.kind held.
      smi_pdu request = pdu.request;
      request.kind = static_cast<uint8_t>(pdu.kind);
      return smi_add_pdu(out, request);
    }
    case SMUX_TRAP:
      return smi_add_trap(out, SMUX_TRAP, pdu.trap);
    default:
      return -1;
  }
}

int smux_decode(const void* data, std::size_t n, smux_pdu* pdu, const char** reason) {
  *pdu = smux_pdu{};
  ber_reader r = ber_open(data, n);
  uint8_t tag = 0;
  int rc = BER_INVALID;
  // Stands as the reason unless a later read sets another.
  r.reason = "empty PDU";
  if (ber_peek_tag(&r, &tag) == BER_OK) {
    switch (tag) {
      case SMUX_OPEN:
        rc = decode_open(&r, pdu);
        break;
      case SMUX_CLOSE:
      case SMUX_RRSP:
      case SMUX_SOUT:
        rc = get_int32(&r, tag, &pdu->value);
        break;
      case SMUX_RREQ:
        rc = decode_rreq(&r, pdu);
        break;
      case SMUX_GET:
      case SMUX_GETNEXT:
      case SMUX_GETRSP:
      case SMUX_SET:
        rc = smi_get_pdu(&r, tag, &pdu->request);
        break;
      case SMUX_TRAP:
        rc = smi_get_trap(&r, tag, &pdu->trap);
        break;
      default:
        // A kind this library does not know is the caller's to refuse, by its tag.
        rc = ber_skip(&r);
        break;
    }
  }
  // Checked only after a successful decode, so that an earlier failure keeps its own reason.
  if (rc == BER_OK && !ber_at_end(&r)) {
    r.reason = "trailing data after the PDU";
    rc = BER_INVALID;
  }
  // Fields read before the failure are wiped, so the caller never sees a partly decoded PDU.
  if (rc != BER_OK) {
    *pdu = smux_pdu{};
    pdu->kind = SMUX_MALFORMED;
    *reason = r.reason != nullptr ? r.reason : "malformed PDU";
    return -1;
  }
  // An unknown tag that was skipped cleanly also ends here, with the tag as the kind and the other
  // fields at their defaults.
  pdu->kind = tag;
  return 0;
}
