// The event texts as data: each row names a class, a code range, the conditions on the
// data that choose it, the text and the fields that fill the text's places in order.
// INCOMPLETE (the texts of classes 2 (environment), 11 (power) and 34 (enclosure
// infrastructure), and class 3 codes 3 and 18: they give the fallback text until their rows
// are written).
#include "agents/health/event_text.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

enum class fk : std::uint8_t {
  none,
  N,   // the byte in decimal, "Unknown" for 255
  U,   // the byte in decimal
  S,   // the string at o
  CH,  // S(o) when non-empty, else N(b)
  P,   // "Chassis S(o), " when S(o) is non-empty
  B,   // bank letter, "Unknown" for 255
  W,   // 32-bit decimal, "Unknown" when all bits are set
  H,   // 32-bit "0x%08X", "Unknown" when all bits are set
  Q,   // S(o) with its white space squeezed
};

struct field {
  fk kind = fk::none;
  std::uint8_t b = 0;
  std::uint8_t o = 0;
};

enum class ck : std::uint8_t { any, eq, ne, text, no_text };
struct cond {
  ck kind = ck::any;
  std::uint8_t b = 0;
  std::uint8_t value = 0;
};

struct form {
  std::uint16_t event_class;
  std::uint16_t code_from, code_to;
  cond when[3];
  const char* text;
  field args[6];
  int x = -1;  // appends ", " and the string after S(x) when that is non-empty
};

constexpr field N(std::uint8_t b) { return {fk::N, b, 0}; }
constexpr field S(std::uint8_t o) { return {fk::S, 0, o}; }
constexpr field CH(std::uint8_t b, std::uint8_t o) { return {fk::CH, b, o}; }
constexpr field P(std::uint8_t o) { return {fk::P, 0, o}; }
constexpr field B(std::uint8_t b) { return {fk::B, b, 0}; }
constexpr field W(std::uint8_t b) { return {fk::W, b, 0}; }
constexpr field H(std::uint8_t b) { return {fk::H, b, 0}; }
constexpr field Q(std::uint8_t o) { return {fk::Q, 0, o}; }
constexpr cond eq(std::uint8_t b, std::uint8_t v) { return {ck::eq, b, v}; }
constexpr cond ne(std::uint8_t b, std::uint8_t v) { return {ck::ne, b, v}; }
constexpr cond serial(std::uint8_t o) { return {ck::text, o, 0}; }
constexpr cond no_serial(std::uint8_t o) { return {ck::no_text, o, 0}; }

// clang-format off
constexpr form forms[] = {
    // Class 3, memory: codes 1 and 2 by slot, module and serial number.
    {3, 1, 1, {eq(0, 255), eq(1, 255), no_serial(2)}, "Corrected Memory Error threshold exceeded (Memory Module Unknown)", {}},
    {3, 1, 1, {eq(0, 255), eq(1, 255), serial(2)}, "Corrected Memory Error threshold exceeded (Memory Module Unknown, Serial Number %s)", {S(2)}},
    {3, 1, 1, {eq(0, 0), eq(1, 255), no_serial(2)}, "Corrected Memory Error threshold exceeded (System Memory)", {}},
    {3, 1, 1, {eq(0, 0), eq(1, 255), serial(2)}, "Corrected Memory Error threshold exceeded (System Memory, Serial Number %s)", {S(2)}},
    {3, 1, 1, {eq(0, 0), no_serial(2)}, "Corrected Memory Error threshold exceeded (System Memory, Memory Module %s)", {N(1)}},
    {3, 1, 1, {eq(0, 0), serial(2)}, "Corrected Memory Error threshold exceeded (System Memory, Memory Module %s, Serial Number %s)", {N(1), S(2)}},
    {3, 1, 1, {no_serial(2)}, "Corrected Memory Error threshold exceeded (Slot %s, Memory Module %s)", {N(0), N(1)}},
    {3, 1, 1, {serial(2)}, "Corrected Memory Error threshold exceeded (Slot %s, Memory Module %s, Serial Number %s)", {N(0), N(1), S(2)}},
    {3, 2, 2, {eq(0, 255), eq(1, 255), no_serial(2)}, "Uncorrectable Memory Error (Module Unknown)", {}},
    {3, 2, 2, {eq(0, 255), eq(1, 255), serial(2)}, "Uncorrectable Memory Error (Module Unknown, Serial Number %s)", {S(2)}},
    {3, 2, 2, {eq(0, 0), eq(1, 255), no_serial(2)}, "Uncorrectable Memory Error (System Memory)", {}},
    {3, 2, 2, {eq(0, 0), eq(1, 255), serial(2)}, "Uncorrectable Memory Error (System Memory, Serial Number %s)", {S(2)}},
    {3, 2, 2, {eq(0, 0), no_serial(2)}, "Uncorrectable Memory Error (System Memory, Memory Module %s)", {N(1)}},
    {3, 2, 2, {eq(0, 0), serial(2)}, "Uncorrectable Memory Error (System Memory, Memory Module %s, Serial Number %s)", {N(1), S(2)}},
    {3, 2, 2, {no_serial(2)}, "Uncorrectable Memory Error (Slot %s, Memory Module %s)", {N(0), N(1)}},
    {3, 2, 2, {serial(2)}, "Uncorrectable Memory Error (Slot %s, Memory Module %s, Serial Number %s)", {N(0), N(1), S(2)}},
    {3, 10, 10, {eq(0, 255), eq(1, 255), no_serial(2)}, "Corrected Memory Error threshold exceeded (Bank Unknown)", {}},
    {3, 10, 10, {eq(0, 255), eq(1, 255), serial(2)}, "Corrected Memory Error threshold exceeded (Bank Unknown, Serial Number %s)", {S(2)}},
    {3, 10, 10, {eq(0, 0), eq(1, 255), no_serial(2)}, "Corrected Memory Error threshold exceeded (System Memory)", {}},
    {3, 10, 10, {eq(0, 0), eq(1, 255), serial(2)}, "Corrected Memory Error threshold exceeded (System Memory, Serial Number %s)", {S(2)}},
    {3, 10, 10, {eq(0, 0), no_serial(2)}, "Corrected Memory Error threshold exceeded (System Memory, Bank %s)", {B(1)}},
    {3, 10, 10, {eq(0, 0), serial(2)}, "Corrected Memory Error threshold exceeded (System Memory, Bank %s, Serial Number %s)", {B(1), S(2)}},
    {3, 10, 10, {no_serial(2)}, "Corrected Memory Error threshold exceeded (Slot %s, Bank %s)", {N(0), B(1)}},
    {3, 10, 10, {serial(2)}, "Corrected Memory Error threshold exceeded (Slot %s, Bank %s, Serial Number %s)", {N(0), B(1), S(2)}},
    {3, 4, 4, {eq(1, 0), eq(2, 1)}, "Memory Cartridge Removed (Slot %s)", {N(0)}},
    {3, 4, 4, {eq(1, 0), eq(2, 0)}, "Memory Board Removed (Slot %s)", {N(0)}},
    {3, 4, 4, {eq(1, 1), eq(2, 1)}, "Memory Cartridge Inserted (Slot %s)", {N(0)}},
    {3, 4, 4, {eq(1, 1), eq(2, 0)}, "Memory Board Inserted (Slot %s)", {N(0)}},
    {3, 4, 4, {eq(1, 2)}, "Memory Cartridge Unlocked (Slot %s)", {N(0)}},
    {3, 4, 4, {eq(1, 3)}, "Memory Cartridge Locked (Slot %s)", {N(0)}},
    {3, 5, 5, {eq(1, 0)}, "Memory Cartridge Bus Fault (Slot %s)", {N(0)}},
    {3, 5, 5, {eq(1, 1)}, "Memory Cartridge Power Fault (Slot %s)", {N(0)}},
    {3, 5, 5, {eq(1, 2)}, "Memory Cartridge Not Redundant (Slot %s)", {N(0)}},
    {3, 5, 5, {eq(1, 3)}, "Memory Cartridge Online (Slot %s)", {N(0)}},
    {3, 6, 6, {eq(2, 1)}, "Memory Cartridge Configuration Error (Slot %s, Memory Module %s)", {N(0), N(1)}},
    {3, 6, 6, {eq(2, 0)}, "Memory Board Configuration Error (Slot %s, Memory Module %s)", {N(0), N(1)}},
    {3, 7, 7, {eq(1, 0)}, "Memory Added (Size %s MB)", {W(2)}},
    {3, 7, 7, {eq(1, 1)}, "Memory Successfully Removed", {}},
    {3, 8, 8, {eq(0, 0)}, "Online Spare Memory Copy Process Started for Faulty Module (System Memory, Memory Module %s)", {N(1)}},
    {3, 8, 8, {}, "Online Spare Memory Copy Process Started for Faulty Module (Slot %s, Memory Module %s)", {N(0), N(1)}},
    {3, 9, 9, {eq(0, 0)}, "Mirrored Memory Engaged for Faulty Module (System Memory, Memory Module %s)", {N(1)}},
    {3, 9, 9, {}, "Mirrored Memory Engaged for Faulty Module (Slot %s, Memory Module %s)", {N(0), N(1)}},
    {3, 11, 11, {eq(0, 0)}, "Online Spare Memory Copy Process Started for Faulty Module (System Memory, Bank %s)", {B(1)}},
    {3, 11, 11, {}, "Online Spare Memory Copy Process Started for Faulty Module (Slot %s, Bank %s)", {N(0), B(1)}},
    {3, 12, 12, {eq(0, 0)}, "Mirrored Memory Engaged for Faulty Module (System Memory, Bank %s)", {B(1)}},
    {3, 12, 12, {}, "Mirrored Memory Engaged for Faulty Module (Slot %s, Bank %s)", {N(0), B(1)}},
    {3, 13, 13, {}, "Loss of Mirroring in Memory Subsystem", {}},
    {3, 14, 14, {}, "Online Spare Memory Disabled", {}},
    {3, 15, 15, {}, "Memory Subsystem Not In RAID Mode", {}},
    {3, 16, 16, {}, "Online Spare Memory Switchover Complete", {}},
    {3, 17, 17, {}, "Memory Board Failure (Slot %s)", {N(0)}},
    // Classes 4 to 10.
    {4, 1, 1, {}, "Accelerator Cache Memory Parity Error (Socket %s)", {N(0)}},
    {5, 1, 1, {}, "Processor Correctable error threshold exceeded (Board %s, Processor %s)", {N(1), N(0)}},
    {5, 2, 2, {}, "Processor Uncorrectable internal error (Board %s, Processor %s)", {N(1), N(0)}},
    {6, 1, 1, {eq(0, 0)}, "Unrecoverable Host Bus Address Parity error", {}},
    {6, 1, 1, {eq(0, 1)}, "Unrecoverable Host Bus Data Parity error", {}},
    {6, 2, 2, {}, "Unrecoverable Intermodule Bus error (Error code %s)", {H(0)}},
    {7, 1, 1, {}, "EISA Expansion Bus Master Timeout (Slot %s)", {N(0)}},
    {7, 2, 2, {}, "EISA Expansion Bus Slave Timeout", {}},
    {7, 3, 3, {}, "EISA Expansion Board Error (Slot %s)", {N(0)}},
    {7, 4, 4, {}, "EISA Expansion Bus Arbitration Error", {}},
    {8, 1, 1, {ne(1, 0)}, "PCI Bus Error (Chassis %s, Slot %s, Bus %s, Device %s, Function %s)", {N(1), N(3), N(4), N(5), N(6)}},
    {8, 1, 1, {eq(1, 0)}, "PCI Bus Error (Slot %s, Bus %s, Device %s, Function %s)", {N(3), N(4), N(5), N(6)}},
    {10, 1, 1, {}, "POST Error: %s", {Q(1)}},
    // Class 9, slots.
    {9, 1, 1, {ne(1, 0)}, "Slot Release Lever Opened (Chassis %s, Slot %s)", {N(1), N(3)}},
    {9, 1, 1, {}, "Slot Release Lever Opened (Slot %s)", {N(3)}},
    {9, 2, 2, {ne(1, 0)}, "Slot Release Lever Closed (Chassis %s, Slot %s)", {N(1), N(3)}},
    {9, 2, 2, {}, "Slot Release Lever Closed (Slot %s)", {N(3)}},
    {9, 3, 3, {ne(1, 0)}, "Slot Power On (Chassis %s, Slot %s)", {N(1), N(3)}},
    {9, 3, 3, {}, "Slot Power On (Slot %s)", {N(3)}},
    {9, 4, 4, {ne(1, 0)}, "Slot Power Off (Chassis %s, Slot %s)", {N(1), N(3)}},
    {9, 4, 4, {}, "Slot Power Off (Slot %s)", {N(3)}},
    {9, 5, 5, {ne(1, 0)}, "Slot Power Fault (Chassis %s, Slot %s)", {N(1), N(3)}},
    {9, 5, 5, {}, "Slot Power Fault (Slot %s)", {N(3)}},
    {9, 6, 6, {ne(1, 0)}, "Slot Power Up Fault (Chassis %s, Slot %s)", {N(1), N(3)}},
    {9, 6, 6, {}, "Slot Power Up Fault (Slot %s)", {N(3)}},
    {9, 7, 7, {ne(1, 0)}, "Unexpected Slot Power Loss (Chassis %s, Slot %s)", {N(1), N(3)}},
    {9, 7, 7, {}, "Unexpected Slot Power Loss (Slot %s)", {N(3)}},
    {9, 8, 8, {ne(1, 0)}, "Adapter Initialization Failure (Chassis %s, Slot %s)", {N(1), N(3)}},
    {9, 8, 8, {}, "Adapter Initialization Failure (Slot %s)", {N(3)}},
    {9, 9, 9, {ne(1, 0)}, "Adapter Failure (Chassis %s, Slot %s)", {N(1), N(3)}},
    {9, 9, 9, {}, "Adapter Failure (Slot %s)", {N(3)}},
    // Classes 13, 14, 20 and 33.
    {13, 1, 1, {}, "ASR Detected by System ROM", {}},
    {13, 2, 2, {}, "ASR Lockup Detected: %s", {S(0)}},
    {13, 3, 3, {}, "ASR Reset Limit Detected by System ROM", {}},
    {14, 1, 1, {}, "Abnormal Program Termination (%s)", {S(0)}},
    {14, 2, 2, {eq(0, 1)}, "Automatic Operating System Shutdown Initiated Due to Fan Failure", {}},
    {14, 2, 2, {eq(0, 2)}, "Automatic Operating System Shutdown Initiated Due to Overheat Condition", {}},
    {14, 2, 2, {eq(0, 3)}, "Automatic Operating System Shutdown Initiated Due to VRM Failure", {}},
    {14, 2, 2, {eq(0, 129)}, "Automatic Operating System Shutdown Aborted", {}},
    {14, 2, 2, {eq(0, 130)}, "Automatic Operating System Shutdown Due to Fan Failure Aborted", {}},
    {14, 2, 2, {eq(0, 131)}, "Automatic Operating System Shutdown Due to Overheat Aborted", {}},
    {14, 2, 2, {eq(0, 132)}, "Automatic Operating System Shutdown Due to VRM Failure Aborted", {}},
    {14, 2, 2, {eq(0, 133)}, "Automatic Operating System Shutdown Initiated by a Soft Power Down", {}},
    {14, 2, 2, {eq(0, 134)}, "Automatic Operating System Shutdown Initiated by a software", {}},
    {14, 3, 3, {}, "Fatal Exception (Number %s, Cause %s)", {N(0), S(1)}},
    {14, 4, 4, {}, "User Initiated Abnormal Program Termination", {}},
    {14, 5, 5, {eq(4, 13)}, "Server Blade Enclosure Network Component Shutdown Via Power Management Software (Slot %s)", {N(3)}},
    {14, 5, 5, {eq(4, 14)}, "Server Blade Enclosure Blade Shutdown Via Power Management Software (Slot %s)", {N(3)}},
    {14, 6, 6, {}, "Remotely Initiated Abnormal Program Termination", {}},
    {20, 1, 1, {}, "An Unrecoverable System Error (NMI) has occurred", {}},
    {20, 2, 2, {}, "An Unrecoverable System Error (BINIT) has occurred", {}},
    {20, 3, 3, {}, "An Unrecoverable System Error has occurred (Error code %s, %s)", {H(0), H(4)}},
    {33, 1, 1, {}, "QEL Cleared (%s)", {S(0)}},
    {33, 2, 2, {}, "%s", {S(0)}},
    // Class 17, network adapters.
    {17, 1, 1, {ne(1, 0)}, "Network Adapter Fault (Chassis %s, Slot %s, Port %s)", {CH(1, 4), N(3), N(2)}},
    {17, 1, 1, {}, "Network Adapter Fault (Slot %s, Port %s)", {N(3), N(2)}},
    {17, 2, 2, {ne(1, 0)}, "Network Adapter Link Down (Chassis %s, Slot %s, Port %s)", {CH(1, 4), N(3), N(2)}},
    {17, 2, 2, {}, "Network Adapter Link Down (Slot %s, Port %s)", {N(3), N(2)}},
    {17, 6, 6, {ne(1, 0)}, "Network Adapter Link Down (Chassis %s, Slot %s, Port %s)", {CH(1, 4), N(3), N(2)}, 4},
    {17, 6, 6, {}, "Network Adapter Link Down (Slot %s, Port %s)", {N(3), N(2)}, 4},
    {17, 3, 3, {ne(1, 0)}, "Network Adapter Transmit Timeout (Chassis %s, Slot %s, Port %s)", {CH(1, 4), N(3), N(2)}},
    {17, 3, 3, {}, "Network Adapter Transmit Timeout (Slot %s, Port %s)", {N(3), N(2)}},
    {17, 4, 4, {ne(1, 0)}, "Network Adapters No Longer Redundant (Chassis %s, Slot %s, Port %s)", {CH(1, 4), N(3), N(2)}},
    {17, 4, 4, {}, "Network Adapters No Longer Redundant (Slot %s, Port %s)", {N(3), N(2)}},
    {17, 5, 5, {ne(1, 0)}, "Network Adapters Redundancy Reduced (Chassis %s, Slot %s, Port %s)", {CH(1, 4), N(3), N(2)}},
    {17, 5, 5, {}, "Network Adapters Redundancy Reduced (Slot %s, Port %s)", {N(3), N(2)}},
    {17, 7, 7, {ne(1, 0)}, "Network Adapters Redundancy Reduced (Chassis %s, Slot %s, Port %s)", {CH(1, 4), N(3), N(2)}, 4},
    {17, 7, 7, {}, "Network Adapters Redundancy Reduced (Slot %s, Port %s)", {N(3), N(2)}, 4},
    // Classes 18 (SCSI) and 19 (drive array).
    {18, 1, 1, {ne(1, 0)}, "SCSI Controller Failure (Chassis %s, Slot %s)", {CH(1, 4), N(3)}},
    {18, 1, 1, {}, "SCSI Controller Failure (Slot %s)", {N(3)}},
    {18, 2, 2, {}, "SCSI Device Failure (%sSlot %s, Bus %s, Bay %s)", {P(4), N(1), N(2), N(3)}},
    {18, 3, 3, {ne(1, 0)}, "SCSI Controllers No Longer Redundant (Chassis %s)", {CH(1, 3)}},
    {18, 3, 3, {}, "SCSI Controllers No Longer Redundant", {}},
    {19, 1, 1, {ne(1, 0)}, "Drive Array Controller Failure (Chassis %s, Slot %s)", {CH(1, 4), N(3)}},
    {19, 1, 1, {}, "Drive Array Controller Failure (Slot %s)", {N(3)}},
    {19, 2, 2, {}, "Drive Array Device Failure (%sSlot %s, Bus %s, Bay %s)", {P(4), N(1), N(2), N(3)}},
    {19, 3, 3, {ne(1, 0)}, "Drive Array Accelerator Battery Failure (Chassis %s, Bus %s, Slot %s)", {CH(1, 4), N(2), N(3)}},
    {19, 3, 3, {}, "Drive Array Accelerator Battery Failure (Bus %s, Slot %s)", {N(2), N(3)}},
    {19, 4, 4, {ne(1, 0)}, "Drive Array Controllers No Longer Redundant (Chassis %s)", {CH(1, 3)}},
    {19, 4, 4, {}, "Drive Array Controllers No Longer Redundant", {}},
};
// clang-format on

// The data as the decoder sees it: bytes past its length are absent.
struct data_view {
  const std::uint8_t* p;
  std::size_t n;
  bool has(std::size_t b) const { return b < n; }
  // The NUL-terminated string at o, ended by the data's end when no NUL comes first.
  std::string_view text(std::size_t o) const {
    if (o >= n) return {};
    const void* nul = std::memchr(p + o, 0, n - o);
    std::size_t len = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - (p + o)) : n - o;
    return {reinterpret_cast<const char*>(p + o), len};
  }
  // The string right after S(o)'s NUL; empty without that NUL.
  std::string_view after(std::size_t o) const {
    std::string_view s = text(o);
    std::size_t next = o + s.size() + 1;
    if (o >= n || next > n) return {};
    return text(next);
  }
  bool word(std::size_t b, std::uint32_t* w) const {
    if (b + 4 > n) return false;
    *w = static_cast<std::uint32_t>(p[b] | p[b + 1] << 8 | p[b + 2] << 16) |
         static_cast<std::uint32_t>(p[b + 3]) << 24;
    return true;
  }
};

std::string decimal(unsigned v) { return std::to_string(v); }

std::string number_or_unknown(const data_view& d, std::size_t b) {
  if (!d.has(b)) return {};
  return d.p[b] == 255 ? "Unknown" : decimal(d.p[b]);
}

std::string squeezed(std::string_view s) {
  std::string out;
  bool blank = false;
  for (char c : s) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

std::string render(const data_view& d, const field& f) {
  switch (f.kind) {
    case fk::none: return {};
    case fk::N: return number_or_unknown(d, f.b);
    case fk::U: return d.has(f.b) ? decimal(d.p[f.b]) : std::string{};
    case fk::S: return std::string(d.text(f.o));
    case fk::CH: {
      std::string_view s = d.text(f.o);
      return s.empty() ? number_or_unknown(d, f.b) : std::string(s);
    }
    case fk::P: {
      std::string_view s = d.text(f.o);
      return s.empty() ? std::string{} : "Chassis " + std::string(s) + ", ";
    }
    case fk::B:
      if (!d.has(f.b)) return {};
      return d.p[f.b] == 255 ? "Unknown" : std::string(1, static_cast<char>(d.p[f.b]));
    case fk::W:
    case fk::H: {
      std::uint32_t w = 0;
      if (!d.word(f.b, &w)) return {};
      if (w == 0xFFFFFFFFu) return "Unknown";
      if (f.kind == fk::W) return decimal(w);
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", w);
      return hex;
    }
    case fk::Q: return squeezed(d.text(f.o));
  }
  return {};
}

bool holds(const data_view& d, const cond& c) {
  switch (c.kind) {
    case ck::any: return true;
    case ck::eq: return d.has(c.b) && d.p[c.b] == c.value;
    case ck::ne: return d.has(c.b) && d.p[c.b] != c.value;
    case ck::text: return !d.text(c.b).empty();
    case ck::no_text: return d.text(c.b).empty();
  }
  return false;
}

// The text with each conversion replaced by the next field's rendering.
std::string fill(const data_view& d, const form& f) {
  std::string out;
  int arg = 0;
  for (const char* t = f.text; *t != '\0'; ++t) {
    if (*t != '%') {
      out += *t;
      continue;
    }
    while (t[1] != '\0' && std::strchr("sudcX", t[1]) == nullptr) ++t;
    if (t[1] != '\0') ++t;
    if (arg < 6) out += render(d, f.args[arg++]);
  }
  if (f.x >= 0) {
    std::string_view extra = d.after(static_cast<std::size_t>(f.x));
    if (!extra.empty()) out += ", " + std::string(extra);
  }
  return out;
}

const form* find_form(int event_class, int code, const data_view& d) {
  for (const auto& f : forms) {
    if (f.event_class != event_class || code < f.code_from || code > f.code_to) continue;
    bool all = true;
    for (const auto& c : f.when) all = all && holds(d, c);
    if (all) return &f;
  }
  return nullptr;
}

void put(std::string_view text, char* out, std::size_t size) {
  std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
}

}  // namespace

int event_text(int event_class, int code, const std::uint8_t* data, std::size_t length,
               char* out, std::size_t size) {
  if (out == nullptr || size == 0) return 0;
  std::memset(out, 0, size);
  data_view d{data, data == nullptr ? 0 : length};
  std::string text;
  if (event_class == 0) {
    text = "Empty";
  } else if (event_class == 1) {
    text = "Reserved";
  } else if (const form* f = find_form(event_class, code, d)) {
    text = fill(d, *f);
  }
  if (!text.empty()) {
    put(text, out, size);
    return 1;
  }
  char fallback[64];
  std::snprintf(fallback, sizeof fallback, "Unknown Event (Class %d, Code %d)", event_class, code);
  put(fallback, out, size);
  return 0;
}

int event_entry_text(const std::uint8_t* entry, char* out, std::size_t size) {
  std::size_t entry_size = static_cast<std::size_t>(entry[0] | entry[1] << 8);
  std::size_t length = entry_size > 28 ? entry_size - 28 : 0;
  int event_class = entry[8] | entry[9] << 8;
  int code = entry[10] | entry[11] << 8;
  return event_text(event_class, code, entry + 28, length, out, size);
}
