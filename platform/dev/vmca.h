// The machine-check driver's interface: request VMCA_CAPABILITIES fills a 32-bit word whose
// bits 0-3 and 8-11 are both non-zero when the processors report corrected errors.
#pragma once

namespace tvk {

inline constexpr unsigned long VMCA_CAPABILITIES = 3;

}  // namespace tvk
