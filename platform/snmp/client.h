// An SNMPv1 client over UDP for the platform's command-line tools: the message around a
// PDU, the agent's address, one request and its answer, and values as text.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/smux/smi.h"

inline constexpr int SNMP_VERSION_1 = 0;
inline constexpr uint8_t SNMP_GET = 0xA0;
inline constexpr uint8_t SNMP_GETNEXT = 0xA1;
inline constexpr uint8_t SNMP_RESPONSE = 0xA2;
inline constexpr uint8_t SNMP_SET = 0xA3;
inline constexpr std::size_t SNMP_MAX_MESSAGE = 65507;  // one UDP datagram
inline constexpr int SNMP_DEFAULT_PORT = 161;

// The message {version, community, PDU}: 0, or -1 (out unchanged) when the PDU cannot be
// encoded.
int snmp_encode_message(std::string& out, int version, const std::string& community, const smi_pdu& pdu);
// A whole message of n bytes: BER_OK, or BER_INVALID with *reason set.
int snmp_decode_message(const void* data, std::size_t n, int32_t* version, std::string* community,
                        smi_pdu* pdu, const char** reason);

// The agent's address: "A.B.C.D" or "A.B.C.D:PORT" or a host name, port 161 by default.
// The local agent (127.0.0.1 or localhost without a port) is TVK_SNMP_ADDR ("host:port")
// when that is set. 0, or -1 when the address does not parse.
int snmp_target(const char* host, struct sockaddr_in* address);

// Sends the request (its id is chosen here) and waits for the answer with that id, up to
// timeout_ms per try. 0 with the answer, or -1 with the reason in reason (size bytes).
int snmp_request(const struct sockaddr_in& address, const std::string& community, smi_pdu* request,
                 smi_pdu* answer, int timeout_ms, int tries, char* reason, std::size_t size);

// The name of an error status ("noSuchName"), of a value type ("INTEGER"), and a value as
// the tools print it: numbers in decimal, an OID dotted, an address as A.B.C.D, an octet
// string as its text when every byte is printable, else as hex pairs.
const char* snmp_error_name(int status);
const char* snmp_type_name(uint8_t type);
std::string snmp_value_text(const smi_value& value);

// A value from setany's type letter (i u c t a o s x) and text: 0, or -1 when the text does
// not fit the type.
int snmp_parse_value(char type, const char* text, smi_value* value);

// The answer as the tools print it, ending with the value's line:
//   Name: 1.3.6.1.2.1.1.5.0
//   Type: OCTET STRING
//   Value: text
std::string snmp_answer_text(const smi_varbind& varbind);
