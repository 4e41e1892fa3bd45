// SNMP values and PDU bodies. The application tags map onto the universal encodings:
// IpAddress is an octet string, Counter, Gauge and TimeTicks are unsigned integers.
#include "platform/smux/smi.h"

#include <cstring>

namespace {

// Turns SNMP values, varbind lists and PDU bodies into BER bytes and back. Encoding works from the
// inside out: contents are collected in a local string, then wrapped with their tag and appended
// to the caller's output. Decoding works from the outside in: each constructed element is entered
// through a reader of its own, read field by field and required to end exactly there. A failure in
// an inner reader is passed outward by copying its reason to the reader the caller holds.
constexpr int32_t int32_min = -2147483647 - 1;
constexpr int32_t int32_max = 2147483647;

// Decoded integers arrive in 64 bits, so the range is tested before narrowing: 2147483647 passes,
// 2147483648 does not.
bool in_int32(int64_t v) { return v >= int32_min && v <= int32_max; }

// Returns the error code so that a decoder can record the reason and leave in one statement.
int invalid(ber_reader* r, const char* reason) {
  r->reason = reason;
  return BER_INVALID;
}

}  // namespace

// The type alone selects which member is read: number, octets or oid. The other members are
// ignored.
int smi_add_value(std::string& out, const smi_value& value) {
  switch (value.type) {
    case SMI_INTEGER:
      ber_add_integer(out, SMI_INTEGER, static_cast<int32_t>(value.number));
      return 0;
    case SMI_COUNTER:
    case SMI_GAUGE:
    case SMI_TIMETICKS:
      ber_add_unsigned(out, value.type, static_cast<uint32_t>(value.number));
      return 0;
    case SMI_OCTET_STRING:
      ber_add_octets(out, SMI_OCTET_STRING, value.octets.data(), value.octets.size());
      return 0;
    case SMI_IPADDRESS:
      // Tested before anything is written, so a wrong length leaves out as it was.
      if (value.octets.size() != 4) return -1;
      ber_add_octets(out, SMI_IPADDRESS, value.octets.data(), 4);
      return 0;
    case SMI_NULL:
      ber_add_null(out, SMI_NULL);
      return 0;
    case SMI_OBJECT_ID:
      return ber_add_oid(out, SMI_OBJECT_ID, value.oid.arcs, value.oid.count);
    default:
      // Mirrors the default case of smi_get_value: a value of an unlisted type goes back under its
      // own tag with the same content octets.
      ber_add_octets(out, value.type, value.octets.data(), value.octets.size());
      return 0;
  }
}

// Each name and value pair becomes its own SEQUENCE inside one outer SEQUENCE. Because out is
// touched only after the last varbind has encoded, a bad one in the middle leaves no partial list
// behind. An empty vector still writes an outer SEQUENCE, with no content.
int smi_add_varbinds(std::string& out, const std::vector<smi_varbind>& varbinds) {
  std::string list;
  for (const smi_varbind& vb : varbinds) {
    std::string one;
    if (ber_add_oid(one, BER_OBJECT_ID, vb.name.arcs, vb.name.count) != 0) return -1;
    if (smi_add_value(one, vb.value) != 0) return -1;
    ber_add_constructed(list, BER_SEQUENCE, one);
  }
  ber_add_constructed(out, BER_SEQUENCE, list);
  return 0;
}

int smi_add_pdu(std::string& out, const smi_pdu& pdu) {
  std::string body;
  ber_add_integer(body, BER_INTEGER, pdu.request_id);
  ber_add_integer(body, BER_INTEGER, pdu.error_status);
  ber_add_integer(body, BER_INTEGER, pdu.error_index);
  if (smi_add_varbinds(body, pdu.varbinds) != 0) return -1;
  // The PDU kind serves directly as the tag of the body, which is why one function covers the
  // requests and the response.
  ber_add_constructed(out, pdu.kind, body);
  return 0;
}

// The field order here is the order smi_get_trap reads; change both together.
int smi_add_trap(std::string& out, uint8_t tag, const smi_trap& trap) {
  std::string body;
  if (ber_add_oid(body, BER_OBJECT_ID, trap.enterprise.arcs, trap.enterprise.count) != 0)
    return -1;
  ber_add_octets(body, SMI_IPADDRESS, trap.agent_addr, 4);
  ber_add_integer(body, BER_INTEGER, trap.generic);
  ber_add_integer(body, BER_INTEGER, trap.specific);
  // Written as unsigned under the TimeTicks tag, so a stamp above 2147483647 does not turn
  // negative.
  ber_add_unsigned(body, SMI_TIMETICKS, trap.time_stamp);
  if (smi_add_varbinds(body, trap.varbinds) != 0) return -1;
  ber_add_constructed(out, tag, body);
  return 0;
}

// Peeks at the tag to choose the decoder, which then consumes the whole element. On failure value
// may already hold the type or an out-of-range number, so use it only after BER_OK.
int smi_get_value(ber_reader* r, smi_value* value) {
  uint8_t tag = 0;
  if (ber_peek_tag(r, &tag) != BER_OK) return invalid(r, "missing value");
  *value = smi_value{};
  value->type = tag;
  switch (tag) {
    case SMI_INTEGER: {
      if (ber_get_integer(r, tag, &value->number) != BER_OK) return BER_INVALID;
      if (!in_int32(value->number)) return invalid(r, "INTEGER beyond 32 bits");
      return BER_OK;
    }
    case SMI_COUNTER:
    case SMI_GAUGE:
    case SMI_TIMETICKS: {
      if (ber_get_integer(r, tag, &value->number) != BER_OK) return BER_INVALID;
      // The number is signed 64-bit, so both ends need a test: 4294967295 is accepted, -1 and
      // 4294967296 are not.
      if (value->number < 0 || value->number > 0xFFFFFFFFll)
        return invalid(r, "unsigned value beyond 32 bits");
      return BER_OK;
    }
    case SMI_OCTET_STRING:
    case SMI_IPADDRESS: {
      const uint8_t* data = nullptr;
      std::size_t n = 0;
      if (ber_get_octets(r, tag, &data, &n) != BER_OK) return BER_INVALID;
      if (tag == SMI_IPADDRESS && n != 4) return invalid(r, "IpAddress not 4 bytes");
      value->octets.assign(reinterpret_cast<const char*>(data), n);
      return BER_OK;
    }
    case SMI_NULL:
      return ber_get_null(r, tag);
    case SMI_OBJECT_ID:
      // Arcs are decoded straight into the fixed array, with its capacity passed along as the
      // bound.
      return ber_get_oid(r, tag, value->oid.arcs, OID_MAX_ARCS, &value->oid.count);
    default: {
      const uint8_t* data = nullptr;
      std::size_t n = 0;
      if (ber_get_octets(r, tag, &data, &n) != BER_OK) return BER_INVALID;
      value->octets.assign(reinterpret_cast<const char*>(data), n);
      return BER_OK;
    }
  }
}

// Replaces the caller's list, but only once the outer SEQUENCE has been entered. After a later
// failure the list holds the varbinds decoded before the bad one.
int smi_get_varbinds(ber_reader* r, std::vector<smi_varbind>* varbinds) {
  ber_reader list{};
  if (ber_enter(r, BER_SEQUENCE, &list) != BER_OK) return BER_INVALID;
  varbinds->clear();
  while (!ber_at_end(&list)) {
    // Checked while data remains, so exactly 1024 varbinds pass and a 1025th is refused before it
    // is decoded.
    if (varbinds->size() >= SMI_MAX_VARBINDS) return invalid(r, "too many varbinds");
    ber_reader one{};
    // The inner readers are locals that vanish on return, so their reason is copied to r here and
    // below.
    if (ber_enter(&list, BER_SEQUENCE, &one) != BER_OK) return invalid(r, list.reason);
    smi_varbind vb;
    if (ber_get_oid(&one, BER_OBJECT_ID, vb.name.arcs, OID_MAX_ARCS, &vb.name.count) != BER_OK ||
        smi_get_value(&one, &vb.value) != BER_OK)
      return invalid(r, one.reason);
    // A varbind is exactly a name and a value; a third element inside its SEQUENCE is an error.
    if (!ber_at_end(&one)) return invalid(r, "varbind with trailing data");
    varbinds->push_back(std::move(vb));
  }
  return BER_OK;
}

// The kind and the three numbers are stored only after the whole body has been accepted, but
// varbinds is filled earlier and may have changed when this fails.
int smi_get_pdu(ber_reader* r, uint8_t kind, smi_pdu* pdu) {
  ber_reader body{};
  if (ber_enter(r, kind, &body) != BER_OK) return BER_INVALID;
  int64_t id = 0, status = 0, index = 0;
  // The || chain stops at the first failing field, so body.reason describes that field.
  if (ber_get_integer(&body, BER_INTEGER, &id) != BER_OK ||
      ber_get_integer(&body, BER_INTEGER, &status) != BER_OK ||
      ber_get_integer(&body, BER_INTEGER, &index) != BER_OK)
    return invalid(r, body.reason);
  if (!in_int32(id) || !in_int32(status) || !in_int32(index))
    return invalid(r, "PDU field beyond 32 bits");
  if (smi_get_varbinds(&body, &pdu->varbinds) != BER_OK) return invalid(r, body.reason);
  if (!ber_at_end(&body)) return invalid(r, "PDU with trailing data");
  pdu->kind = kind;
  pdu->request_id = static_cast<int32_t>(id);
  pdu->error_status = static_cast<int32_t>(status);
  pdu->error_index = static_cast<int32_t>(index);
  return BER_OK;
}

// Enterprise and varbinds are decoded in place, the other fields through locals stored at the end,
// so a failed call can leave trap partly changed.
int smi_get_trap(ber_reader* r, uint8_t tag, smi_trap* trap) {
  ber_reader body{};
  if (ber_enter(r, tag, &body) != BER_OK) return BER_INVALID;
  const uint8_t* addr = nullptr;
  std::size_t addr_len = 0;
  int64_t generic = 0, specific = 0, stamp = 0;
  if (ber_get_oid(&body, BER_OBJECT_ID, trap->enterprise.arcs, OID_MAX_ARCS,
                  &trap->enterprise.count) != BER_OK ||
      ber_get_octets(&body, SMI_IPADDRESS, &addr, &addr_len) != BER_OK ||
      ber_get_integer(&body, BER_INTEGER, &generic) != BER_OK ||
      ber_get_integer(&body, BER_INTEGER, &specific) != BER_OK ||
      ber_get_integer(&body, SMI_TIMETICKS, &stamp) != BER_OK)
    return invalid(r, body.reason);
  // Must come before the memcpy below, which reads 4 bytes whatever the element's length was.
  if (addr_len != 4) return invalid(r, "agent address not 4 bytes");
  if (!in_int32(generic) || !in_int32(specific) || stamp < 0 || stamp > 0xFFFFFFFFll)
    return invalid(r, "trap field out of range");
  if (smi_get_varbinds(&body, &trap->varbinds) != BER_OK) return invalid(r, body.reason);
  if (!ber_at_end(&body)) return invalid(r, "trap with trailing data");
  std::memcpy(trap->agent_addr, addr, 4);
  trap->generic = static_cast<int32_t>(generic);
  trap->specific = static_cast<int32_t>(specific);
  trap->time_stamp = static_cast<uint32_t>(stamp);
  return BER_OK;
}

smi_value smi_integer(int32_t v) {
  smi_value value;
  value.type = SMI_INTEGER;
  value.number = v;
  return value;
}

// The type is not checked. Pass SMI_COUNTER, SMI_GAUGE or SMI_TIMETICKS, since smi_add_value reads
// number as unsigned for those alone.
smi_value smi_unsigned(uint8_t type, uint32_t v) {
  smi_value value;
  value.type = type;
  value.number = v;
  return value;
}

// Copies n bytes by length, so embedded NULs are kept and the caller's buffer is not needed
// afterwards.
smi_value smi_octets(const void* data, std::size_t n) {
  smi_value value;
  value.type = SMI_OCTET_STRING;
  value.octets.assign(static_cast<const char*>(data), n);
  return value;
}

smi_value smi_object_id(const oid_value& oid) {
  smi_value value;
  value.type = SMI_OBJECT_ID;
  value.oid = oid;
  return value;
}
