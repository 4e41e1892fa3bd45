// Fuzz target: SMUX PDU framing and decoding; a PDU of a kind the codec knows encodes again,
// and the encoding decodes to the same PDU. (A kind it does not know decodes by its tag
// alone, for the caller to refuse.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/smux/smux.h"

namespace {

// Calls abort rather than assert, so a broken rule stops the fuzzer in builds with NDEBUG too.
void require(bool holds) {
  if (!holds) std::abort();
}

bool same(const oid_value& a, const oid_value& b) {
  // Counts are compared first, so the memcmp covers arcs both sides use; whatever lies past count
  // is ignored.
  return a.count == b.count && std::memcmp(a.arcs, b.arcs, sizeof a.arcs[0] * static_cast<std::size_t>(a.count)) == 0;
}

bool same(const smi_value& a, const smi_value& b) {
  return a.type == b.type && a.number == b.number && a.octets == b.octets && same(a.oid, b.oid);
}

bool same(const std::vector<smi_varbind>& a, const std::vector<smi_varbind>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same(a[i].name, b[i].name) || !same(a[i].value, b[i].value)) return false;
  return true;
}

bool known(int kind) {
  for (int k : {SMUX_OPEN, SMUX_CLOSE, SMUX_RREQ, SMUX_RRSP, SMUX_SOUT, SMUX_GET, SMUX_GETNEXT, SMUX_GETRSP, SMUX_SET,
                SMUX_TRAP})
    if (kind == k) return true;
  return false;
}

// Compares fields of every kind, not just those the PDU's kind uses, so two decodings must also
// agree on the fields they leave at their defaults.
bool same(const smux_pdu& a, const smux_pdu& b) {
  const smi_pdu& r = a.request;
  const smi_pdu& s = b.request;
  const smi_trap& t = a.trap;
  const smi_trap& u = b.trap;
  return a.kind == b.kind && a.version == b.version && same(a.identity, b.identity) &&
         a.description == b.description && a.password == b.password && a.value == b.value &&
         same(a.subtree, b.subtree) && a.priority == b.priority && a.operation == b.operation &&
         r.kind == s.kind && r.request_id == s.request_id && r.error_status == s.error_status &&
         r.error_index == s.error_index && same(r.varbinds, s.varbinds) && same(t.enterprise, u.enterprise) &&
         std::memcmp(t.agent_addr, u.agent_addr, sizeof t.agent_addr) == 0 && t.generic == u.generic &&
         t.specific == u.specific && t.time_stamp == u.time_stamp && same(t.varbinds, u.varbinds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::size_t total = 0;
  const char* reason = nullptr;
  // Input that holds no whole PDU within SMUX_MAX_PDU is skipped. On success total is the length
  // of the first PDU, and bytes after it are dropped because smux_decode gets total instead of
  // size; it refuses trailing data.
  if (ber_frame(data, size, SMUX_MAX_PDU, &total, &reason) != BER_OK) return 0;
  smux_pdu pdu;
  // An unknown kind has only its tag decoded, so it must leave here, before the encoder is
  // required to succeed.
  if (smux_decode(data, total, &pdu, &reason) != 0 || !known(pdu.kind)) return 0;
  std::string again;
  require(smux_encode(pdu, again) == 0);
  std::size_t framed = 0;
  // The encoding has to be exactly one PDU: framed falling short of again.size() would mean stray
  // bytes behind it.
  require(ber_frame(again.data(), again.size(), SMUX_MAX_PDU, &framed, &reason) == BER_OK && framed == again.size());
  smux_pdu back;
  require(smux_decode(again.data(), again.size(), &back, &reason) == 0);
  // Fields are compared instead of bytes, since the input may spell the same PDU differently, for
  // example with long-form lengths.
  require(same(pdu, back));
  return 0;
}
