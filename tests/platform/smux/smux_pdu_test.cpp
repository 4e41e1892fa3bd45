// SMUX PDUs: encodings of each kind, the forms the SNMP daemon sends, and damaged PDUs
// that must all be refused without reading past them.
#include <gtest/gtest.h>

#include <string>

#include "platform/smux/smux.h"
#include "tests/platform/smux/test_bytes.h"

namespace {

using tvk::test::from_hex;
using tvk::test::to_hex;

// The result of dot_to_oid is dropped, so pass only well-formed dotted literals; a mistyped one
// shows up later as wrong bytes.
oid_value dotted(const char* text) {
  oid_value o{};
  dot_to_oid(text, &o);
  return o;
}

smi_varbind varbind(const char* name, smi_value value) {
  smi_varbind vb;
  vb.name = dotted(name);
  vb.value = std::move(value);
  return vb;
}

// One row serves both directions: pdu must encode to bytes, and bytes, as lower-case hex, must
// decode to a PDU that encodes to them again.
struct encoding_case {
  const char* what;
  smux_pdu pdu;
  const char* bytes;
};

std::vector<encoding_case> encoding_cases() {
  std::vector<encoding_case> cases;
  // In the expected bytes 60 is the tag and 28 the length, 40: version 3, identity 13, description
  // 20 and password 4. The identity starts with 2b, which is 1 * 40 + 3 for the arcs 1.3, and
  // 3997711 takes four base-128 octets, 81 f4 80 0f, with the high bit set on all but the last.
  smux_pdu open;
  open.kind = SMUX_OPEN;
  open.identity = dotted("1.3.6.1.4.1.3997711.99.1");
  open.description = "Server SMUX daemon";
  open.password = "pw";
  cases.push_back({"open", open,
                   "6028020100060b2b0601040181f4800f6301041253657276657220534d5558206461656d6f6e04027077"});
  // Close carries its value straight in the content of its own tag, without an inner INTEGER: 41,
  // length 1, value 3. The register response and rollback below have the same shape.
  smux_pdu close;
  close.kind = SMUX_CLOSE;
  close.value = SMUX_PROTOCOL_ERROR;
  cases.push_back({"close", close, "410103"});
  smux_pdu rreq;
  rreq.kind = SMUX_RREQ;
  rreq.subtree = dotted("1.3.6.1.4.1.3997711.6");
  // A negative priority must stay signed: -1 is the single octet ff in 0201ff, and the operation
  // follows as 020102.
  rreq.priority = -1;
  rreq.operation = SMUX_READ_WRITE;
  cases.push_back({"register request", rreq, "6212060a2b0601040181f4800f060201ff020102"});
  smux_pdu rrsp;
  rrsp.kind = SMUX_RRSP;
  rrsp.value = -1;
  cases.push_back({"register response", rrsp, "4301ff"});
  smux_pdu sout;
  sout.kind = SMUX_SOUT;
  sout.value = SMUX_ROLLBACK;
  cases.push_back({"rollback", sout, "440101"});
  smux_pdu rsp;
  rsp.kind = SMUX_GETRSP;
  rsp.request.request_id = 1;
  rsp.request.error_status = SNMP_NO_SUCH_NAME;
  rsp.request.error_index = 1;
  // Lengths nest from the inside out: the name takes 14 bytes and -5 takes 3 (0201fb), so the
  // varbind is 0x11, the list around it 0x13, and the PDU 9 + 21 = 0x1e.
  rsp.request.varbinds.push_back(varbind("1.3.6.1.4.1.3997711.6.1.0", smi_integer(-5)));
  cases.push_back({"get response", rsp,
                   "a21e02010102010202010130133011060c2b0601040181f4800f0601000201fb"});
  smux_pdu trap;
  trap.kind = SMUX_TRAP;
  trap.trap.enterprise = dotted("1.3.6.1.4.1.3997711");
  // Octets 1 and 2 are left at their default, and the expected 7f000001 holds only if that default
  // is zero.
  trap.trap.agent_addr[0] = 127;
  trap.trap.agent_addr[3] = 1;
  trap.trap.generic = SNMP_TRAP_ENTERPRISE_SPECIFIC;
  // 6041 is 0x1799, so it needs two content octets, 02021799.
  trap.trap.specific = 6041;
  trap.trap.time_stamp = 100;
  auto& vbs = trap.trap.varbinds;
  vbs.push_back(varbind("1.3.6.1.2.1.1.5.0", smi_octets("host", 4)));
  // The largest 32-bit counter needs five octets, 00ffffffff, because BER integers are signed and
  // ffffffff alone would mean -1. The varbinds here also push the list to 140 bytes and the trap
  // to 170, past the 127 a one-octet length can hold, which gives the forms 818c and 81aa.
  vbs.push_back(varbind("1.3.6.1.4.1.3997711.6.2.0", smi_unsigned(SMI_COUNTER, 4294967295u)));
  vbs.push_back(varbind("1.3.6.1.4.1.3997711.6.3.0", smi_unsigned(SMI_GAUGE, 7)));
  vbs.push_back(varbind("1.3.6.1.4.1.3997711.6.4.0", smi_unsigned(SMI_TIMETICKS, 100)));
  // The address goes in as four raw octets with an explicit length, since it contains zero bytes;
  // changing the type afterwards makes it go out under tag 40 instead of 04.
  smi_value ip = smi_octets("\x0a\x00\x00\x01", 4);
  ip.type = SMI_IPADDRESS;
  vbs.push_back(varbind("1.3.6.1.4.1.3997711.6.5.0", ip));
  vbs.push_back(varbind("1.3.6.1.4.1.3997711.6.6.0", smi_object_id(dotted("1.3.6.1"))));
  // A default smi_value stands for NULL and encodes as 0500.
  vbs.push_back(varbind("1.3.6.1.4.1.3997711.6.7.0", smi_value{}));
  cases.push_back(
      {"trap", trap,
       "a481aa06092b0601040181f4800f40047f0000010201060202179943016430818c301006082b06010201010500"
       "0404686f73743015060c2b0601040181f4800f060200410500ffffffff3011060c2b0601040181f4800f060300"
       "4201073011060c2b0601040181f4800f0604004301643014060c2b0601040181f4800f06050040040a00000130"
       "13060c2b0601040181f4800f06060006032b06013010060c2b0601040181f4800f0607000500"});
  return cases;
}

TEST(SmuxPdu, EncodesEveryKind) {
  for (const auto& c : encoding_cases()) {
    std::string out;
    ASSERT_EQ(smux_encode(c.pdu, out), 0) << c.what;
    EXPECT_EQ(to_hex(out), c.bytes) << c.what;
  }
}

// Only the kind is compared directly. The other fields are checked by encoding the decoded PDU
// again: one that was lost or misread would change the bytes.
TEST(SmuxPdu, DecodesEveryKindBackToItsFields) {
  for (const auto& c : encoding_cases()) {
    std::string in = from_hex(c.bytes);
    smux_pdu pdu;
    const char* reason = nullptr;
    ASSERT_EQ(smux_decode(in.data(), in.size(), &pdu, &reason), 0) << c.what << ": " << reason;
    EXPECT_EQ(pdu.kind, c.pdu.kind) << c.what;
    std::string again;
    ASSERT_EQ(smux_encode(pdu, again), 0);
    EXPECT_EQ(to_hex(again), c.bytes) << c.what;
  }
}

// The length 82001f means that two length octets follow, holding 31: 9 bytes of request fields and
// 22 for the varbind list, whose own lengths are written the same way.
TEST(SmuxPdu, DecodesTheSnmpDaemonsLongLengthsAndWideIntegers) {
  // A get-next with two-octet long-form lengths, and a register response whose value is
  // sent in four octets.
  std::string next = from_hex(
      "a182001f020101020100020100308200123082000e060a2b0601040181f4800f0a0500");
  smux_pdu pdu;
  const char* reason = nullptr;
  ASSERT_EQ(smux_decode(next.data(), next.size(), &pdu, &reason), 0) << reason;
  EXPECT_EQ(pdu.kind, SMUX_GETNEXT);
  EXPECT_EQ(pdu.request.request_id, 1);
  ASSERT_EQ(pdu.request.varbinds.size(), 1u);
  // The name's ten content octets give eight arcs: 2b yields 1 and 3, then come 6, 1, 4, 1, the
  // four-octet 3997711, and 10.
  EXPECT_EQ(pdu.request.varbinds[0].name.count, 8);
  EXPECT_EQ(pdu.request.varbinds[0].value.type, SMI_NULL);
  std::string rrsp = from_hex("430400000000");
  // The same pdu is decoded into a second time, so smux_decode has to replace the kind and value
  // left from the get-next. Four octets are the widest accepted here; DamagedPdusAreRefused has
  // one with five.
  ASSERT_EQ(smux_decode(rrsp.data(), rrsp.size(), &pdu, &reason), 0);
  EXPECT_EQ(pdu.kind, SMUX_RRSP);
  EXPECT_EQ(pdu.value, 0);
}

// An unknown tag is a successful decode, not a malformed PDU: the result is 0 and kind holds the
// raw tag, so a caller has to check kind as well as the return code.
TEST(SmuxPdu, UnknownKindIsReportedByItsTag) {
  std::string bulk = from_hex("a50b0201010201000201003000");
  smux_pdu pdu;
  const char* reason = nullptr;
  ASSERT_EQ(smux_decode(bulk.data(), bulk.size(), &pdu, &reason), 0);
  EXPECT_EQ(pdu.kind, 0xa5);
}

// A value of a type that means nothing here still decodes, as its type and content, and
// goes back as it came: one such value must not make its whole request unreadable.
TEST(SmuxPdu, ValuesOfEveryTypeDecodeAndEncodeBack) {
  struct {
    const char* value;  // the value element of a set request's one varbind
    uint8_t type;
    const char* content;
  } cases[] = {
      {"4400", SMI_OPAQUE, ""},
      {"44039f7801", SMI_OPAQUE, "9f7801"},                        // an Opaque-wrapped float tag
      {"460105", SMI_COUNTER64, "05"},
      {"460900ffffffffffffffff", SMI_COUNTER64, "00ffffffffffffffff"},  // 2^64 - 1
      {"8100", 0x81, ""},                                          // noSuchInstance
      {"8e0100", 0x8e, "00"},
      {"300302017f", 0x30, "02017f"},                              // even a constructed one
  };
  // The request is built from the inside out so that each length is taken from the finished part
  // within it. For 4400 the varbind is 5 bytes, the list 7, the body 9 + 2 + 7 = 18, and the whole
  // begins a312. Lengths are written as a single octet, so a row must keep each level below 128
  // bytes.
  for (const auto& c : cases) {
    std::string value = from_hex(c.value);
    std::string varbind = from_hex("06012b") + value;
    std::string list = std::string(1, '\x30') + static_cast<char>(varbind.size()) + varbind;
    std::string body = from_hex("020101020100020100") + std::string(1, '\x30') +
                       static_cast<char>(list.size()) + list;
    std::string in = std::string(1, '\xa3') + static_cast<char>(body.size()) + body;
    smux_pdu pdu;
    const char* reason = nullptr;
    ASSERT_EQ(smux_decode(in.data(), in.size(), &pdu, &reason), 0) << c.value << ": " << reason;
    EXPECT_EQ(pdu.kind, SMUX_SET) << c.value;
    ASSERT_EQ(pdu.request.varbinds.size(), 1u) << c.value;
    EXPECT_EQ(pdu.request.varbinds[0].value.type, c.type) << c.value;
    // Content is kept as raw octets, with the leading zero of the Counter64 row intact, which is
    // what lets the PDU go back byte for byte.
    EXPECT_EQ(to_hex(pdu.request.varbinds[0].value.octets), c.content) << c.value;
    std::string again;
    ASSERT_EQ(smux_encode(pdu, again), 0) << c.value;
    EXPECT_EQ(to_hex(again), to_hex(in)) << c.value;
  }
}

TEST(SmuxPdu, DamagedPdusAreRefused) {
  // Each case is whole at every level but the one it damages, so that it reaches the check
  // its reason names.
  struct {
    // A row to trace: in a0050201010201 the outer length 5 fits the data, 020101 is a whole
    // request id, and the next 0201 promises one content octet where none is left.
    const char* bytes;
    // The range rows turn on the sign. 4103ffffff is only three octets, but as a signed BER
    // integer it is -1, outside the unsigned range. 020500ffffffff is 4294967295, which a counter
    // may hold but an INTEGER, ending at 2147483647, may not.
    const char* reason;
  } cases[] = {
      {"", "empty PDU"},
      {"4301", "length beyond the data"},                  // cut inside the header
      {"430100ff", "trailing data after the PDU"},
      {"43050100000000", "integer beyond 32 bits"},        // register response
      {"6203020100", "unexpected tag"},                    // register request without subtree
      {"6212060a2b0601040181f4800f060201ff0201", "length beyond the data"},  // cut operation
      {"a0050201010201", "length beyond the data"},        // get without its fields
      {"a00c020101020100020100020100", "unexpected tag"},  // varbinds not a sequence
      {"a00e0201010201000201003003300104", "truncated element"},  // varbind of the wrong shape
      {"a0110201010201000201003006300406003000", "empty object identifier"},  // as a name
      {"a0120201010201000201003007300506012b4003", "length beyond the data"},  // cut IpAddress
      {"a0140201010201000201003009300706012b40020102", "IpAddress not 4 bytes"},
      {"a015020101020100020100300a300806012b4103ffffff", "unsigned value beyond 32 bits"},
      {"a017020101020100020100300c300a06012b020500ffffffff", "INTEGER beyond 32 bits"},
      {"a4040601000000", "truncated element"},             // trap cut after the enterprise
      {"60060201000601", "length beyond the data"},        // open cut inside the identity
      {"a08400000005020101", "length beyond the data"},
  };
  for (const auto& c : cases) {
    std::string in = from_hex(c.bytes);
    smux_pdu pdu;
    // Starts from a valid kind, so that SMUX_MALFORMED below can only have been written by the
    // decoder.
    pdu.kind = SMUX_GET;
    // Reset for each row; a text left from the row before could otherwise pass for this row's
    // reason.
    const char* reason = nullptr;
    EXPECT_EQ(smux_decode(in.data(), in.size(), &pdu, &reason), -1) << c.bytes;
    EXPECT_EQ(pdu.kind, SMUX_MALFORMED) << c.bytes;
    ASSERT_NE(reason, nullptr) << c.bytes;
    EXPECT_STREQ(reason, c.reason) << c.bytes;
  }
}

}  // namespace
