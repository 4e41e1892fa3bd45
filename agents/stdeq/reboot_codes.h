// The values a management station sets in tvkSiReboot and tvkSiRebootFlags to reboot the
// server. They are configuration shared with the console: change them on both sides or not
// at all (docs/stdeq-agent.md lists them).
#pragma once

#include <cstdint>

inline constexpr std::int32_t REBOOT_WITH_UTILITY = 0x52420011;  // needs the configuration utility
inline constexpr std::int32_t REBOOT_PLAIN = 0x52420012;
inline constexpr std::int32_t REBOOT_NOW = 0x52420013;  // also shuts down at once

inline constexpr std::int32_t REBOOT_FLAGS_UTILITY_1 = 0x52460021;  // ROM flag word 0x10,
inline constexpr std::int32_t REBOOT_FLAGS_UTILITY_2 = 0x52460022;  // need the utility
inline constexpr std::int32_t REBOOT_FLAGS_30_1 = 0x52460023;       // ROM flag word 0x30
inline constexpr std::int32_t REBOOT_FLAGS_30_2 = 0x52460024;
inline constexpr std::int32_t REBOOT_FLAGS_NOW = 0x52460025;  // ROM flag word 0x100, shuts down at once
inline constexpr std::int32_t REBOOT_FLAGS_100_1 = 0x52460026;  // ROM flag word 0x100
inline constexpr std::int32_t REBOOT_FLAGS_100_2 = 0x52460027;

struct reboot_code {
  std::int32_t value;
  bool needs_utility;   // refused while the configuration utility was not found
  bool shuts_down_now;  // the apply phase also runs the shutdown from the handler
};

inline constexpr reboot_code reboot_codes[] = {
    {.value = REBOOT_WITH_UTILITY, .needs_utility = true, .shuts_down_now = false},
    {.value = REBOOT_PLAIN, .needs_utility = false, .shuts_down_now = false},
    {.value = REBOOT_NOW, .needs_utility = false, .shuts_down_now = true},
};

struct reboot_flags_code {
  std::int32_t value;
  std::uint16_t flag_word;  // before 0x100 is added to a word without bits 4-7
  bool needs_utility;
  bool shuts_down_now;
};

inline constexpr reboot_flags_code reboot_flags_codes[] = {
    {.value = REBOOT_FLAGS_UTILITY_1, .flag_word = 0x10, .needs_utility = true, .shuts_down_now = false},
    {.value = REBOOT_FLAGS_UTILITY_2, .flag_word = 0x10, .needs_utility = true, .shuts_down_now = false},
    {.value = REBOOT_FLAGS_30_1, .flag_word = 0x30, .needs_utility = false, .shuts_down_now = false},
    {.value = REBOOT_FLAGS_30_2, .flag_word = 0x30, .needs_utility = false, .shuts_down_now = false},
    {.value = REBOOT_FLAGS_NOW, .flag_word = 0, .needs_utility = false, .shuts_down_now = true},
    {.value = REBOOT_FLAGS_100_1, .flag_word = 0, .needs_utility = false, .shuts_down_now = false},
    {.value = REBOOT_FLAGS_100_2, .flag_word = 0, .needs_utility = false, .shuts_down_now = false},
};
