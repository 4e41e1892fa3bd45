// Fuzz target: state-file parsing, value decoding and the edit/print round trip.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/dev/state.h"

// Text that state_parse refuses ends the run early; whatever it accepts must survive the round
// trips below, and abort reports a violation to the fuzzer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tvk::dev_state state;
  tvk::state_error error;
  if (tvk::state_parse(text, &state, &error) != 0) return 0;
  std::vector<std::uint8_t> bytes;
  // The index runs over all lines, so headers, comments and blank lines are passed as entries too.
  for (int entry = 0; entry < static_cast<int>(state.lines.size()); ++entry) {
    std::string_view value = tvk::state_entry_value(state, entry);
    std::int64_t n = 0;
    tvk::state_int(value, &n);
    if (tvk::state_bytes(value, &bytes, nullptr) == 0) {
      std::vector<std::uint8_t> again;
      // Compares bytes and not text, since formatting may fold runs: "01 01 01 01" comes back as
      // "01*4".
      if (tvk::state_bytes(tvk::state_format_bytes(bytes), &again, nullptr) != 0 || again != bytes)
        std::abort();
    }
  }
  // Printing gives the same file back; an edit keeps it parseable.
  std::string printed = tvk::state_text(state);
  tvk::dev_state reparsed;
  if (tvk::state_parse(printed, &reparsed, nullptr) != 0 ||
      reparsed.lines.size() != state.lines.size())
    std::abort();
  // An entry added by state_set lands below its header, so s stays valid for finding the next
  // section.
  for (int s = tvk::state_next_section(state, "variable"); s >= 0;
       s = tvk::state_next_section(state, "variable", s))
    tvk::state_set(&state, s, "value", "01 02");
  tvk::state_add_section(&state, "port", "0x80");
  if (tvk::state_parse(tvk::state_text(state), &reparsed, nullptr) != 0) std::abort();
  return 0;
}
