// Value and varbind helpers over the codec's types.
#include "platform/smux/varbind.h"

#include <cstring>

#include "platform/smux/mib.h"

// Null and empty text are turned away before the conversion; otherwise the caller owns the OID
// returned.
oid_value* make_obj_id_from_dot(const char* text) {
  if (text == nullptr || *text == '\0') return nullptr;
  return text2oid(text);
}

int make_dot_from_obj_id(const oid_value* oid, char* text, std::size_t size) {
  if (oid == nullptr) {
    // With a size of 0 there is no room even for the terminator, so text is not touched.
    if (size > 0) text[0] = '\0';
    return -1;
  }
  return oid_to_dot(oid, text, size);
}

int make_octet_from_text(const char* text, smi_value* value) {
  if (text == nullptr) return -1;
  return make_octetstring(text, std::strlen(text), value);
}

// A null pointer is accepted only with a length of 0, and an empty literal then takes its place.
int make_octetstring(const void* bytes, std::size_t n, smi_value* value) {
  if (bytes == nullptr && n > 0) return -1;
  *value = smi_octets(n > 0 ? bytes : "", n);
  return 0;
}

// The value is built in a local and stored last, so a refused type or a missing argument leaves
// the varbind unchanged.
int make_varbind(smi_varbind* varbind, const oid_value* name, uint8_t type,
                 uint32_t unsigned_value, int32_t signed_value, const smi_value* octets,
                 const oid_value* oid) {
  if (name == nullptr) return -1;
  smi_value value;
  switch (type) {
    case SMI_INTEGER:
      value = smi_integer(signed_value);
      break;
    case SMI_COUNTER:
    case SMI_GAUGE:
    case SMI_TIMETICKS:
      value = smi_unsigned(type, unsigned_value);
      break;
    case SMI_OCTET_STRING:
    case SMI_IPADDRESS:
      if (octets == nullptr || (type == SMI_IPADDRESS && octets->octets.size() != 4)) return -1;
      value = smi_octets(octets->octets.data(), octets->octets.size());
      // Both types share the octet storage; without this line an address would not carry its
      // IpAddress type.
      value.type = type;
      break;
    case SMI_OBJECT_ID:
      if (oid == nullptr) return -1;
      value = smi_object_id(*oid);
      break;
    case SMI_NULL:
      // NULL carries nothing, so the value stays as default-constructed.
      break;
    default:
      return -1;
  }
  varbind->name = *name;
  varbind->value = std::move(value);
  return 0;
}

void free_varbind_list(varbind_list* list) {
  if (list != nullptr) list->clear();
}
