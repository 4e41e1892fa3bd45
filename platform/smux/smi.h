// SNMP's structure of management information over the BER codec: the application types
// (IpAddress, Counter, Gauge, TimeTicks), values, varbind lists, and the bodies of the
// request and trap PDUs that SNMP messages and SMUX both carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/smux/ber.h"
#include "platform/smux/oid.h"

// Value types, by their BER tags.
inline constexpr uint8_t SMI_INTEGER = BER_INTEGER;
inline constexpr uint8_t SMI_OCTET_STRING = BER_OCTET_STRING;
inline constexpr uint8_t SMI_NULL = BER_NULL;
inline constexpr uint8_t SMI_OBJECT_ID = BER_OBJECT_ID;
inline constexpr uint8_t SMI_IPADDRESS = 0x40;
inline constexpr uint8_t SMI_COUNTER = 0x41;
inline constexpr uint8_t SMI_GAUGE = 0x42;
inline constexpr uint8_t SMI_TIMETICKS = 0x43;
inline constexpr uint8_t SMI_OPAQUE = 0x44;
inline constexpr uint8_t SMI_COUNTER64 = 0x46;

// Error statuses of a response.
inline constexpr int SNMP_NO_ERROR = 0;
inline constexpr int SNMP_TOO_BIG = 1;
inline constexpr int SNMP_NO_SUCH_NAME = 2;
inline constexpr int SNMP_BAD_VALUE = 3;
inline constexpr int SNMP_READ_ONLY = 4;
inline constexpr int SNMP_GEN_ERR = 5;

// Generic trap numbers.
inline constexpr int SNMP_TRAP_COLD_START = 0;
inline constexpr int SNMP_TRAP_ENTERPRISE_SPECIFIC = 6;

// Decoder limit on the varbinds of one PDU.
inline constexpr std::size_t SMI_MAX_VARBINDS = 1024;

struct smi_value {
  uint8_t type = SMI_NULL;
  int64_t number = 0;   // INTEGER (signed 32 bits); Counter, Gauge, TimeTicks (unsigned 32)
  std::string octets;   // OCTET STRING; IpAddress (4 bytes); the content of any other type
  oid_value oid{};      // OBJECT IDENTIFIER
};

struct smi_varbind {
  oid_value name{};
  smi_value value;
};

// GetRequest, GetNextRequest, GetResponse, SetRequest: one body shape, the tag tells.
struct smi_pdu {
  uint8_t kind = 0;
  int32_t request_id = 0;
  int32_t error_status = 0;
  int32_t error_index = 0;
  std::vector<smi_varbind> varbinds;
};

// The SNMPv1 Trap-PDU body.
struct smi_trap {
  oid_value enterprise{};
  uint8_t agent_addr[4] = {0, 0, 0, 0};
  int32_t generic = 0;
  int32_t specific = 0;
  uint32_t time_stamp = 0;
  std::vector<smi_varbind> varbinds;
};

// Encoders append the element; -1 (out unchanged) for a value that its type cannot carry
// (an IpAddress not 4 bytes, an OID that BER cannot carry). A value of a type without a
// meaning here (Opaque, Counter64, ...) is written back as its content octets.
int smi_add_value(std::string& out, const smi_value& value);
int smi_add_varbinds(std::string& out, const std::vector<smi_varbind>& varbinds);
int smi_add_pdu(std::string& out, const smi_pdu& pdu);
int smi_add_trap(std::string& out, uint8_t tag, const smi_trap& trap);

// Decoders: BER_OK, or BER_INVALID with the reason in the reader. A value out of its
// type's range (INTEGER beyond 32 bits, a negative or too large Counter, an IpAddress
// not 4 bytes long) is invalid. A value of any other type (Opaque, Counter64, the SNMPv2
// exceptions, a tag without a meaning here) is kept as its type and content octets, so
// that one such value does not make the whole PDU unreadable.
int smi_get_value(ber_reader* r, smi_value* value);
int smi_get_varbinds(ber_reader* r, std::vector<smi_varbind>* varbinds);
// The PDU whose tag is kind (the reader is positioned at its tag).
int smi_get_pdu(ber_reader* r, uint8_t kind, smi_pdu* pdu);
int smi_get_trap(ber_reader* r, uint8_t tag, smi_trap* trap);

// Value makers.
smi_value smi_integer(int32_t v);
smi_value smi_unsigned(uint8_t type, uint32_t v);
smi_value smi_octets(const void* data, std::size_t n);
smi_value smi_object_id(const oid_value& oid);
