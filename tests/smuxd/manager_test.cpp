// The daemon's operating-system check: which system versions need which patches, and what
// pkginfo output proves a patch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smuxd/daemon.h"

namespace {

std::vector<std::string> patches(const char* version) {
  std::vector<std::string> out;
  // The list ends with a null pointer and is dereferenced at once, so a version that needs no
  // patches must give an empty list, not a null pointer.
  for (const char* const* p = required_patches(version); *p != nullptr; ++p) out.push_back(*p);
  return out;
}

TEST(OsPatches, VersionsAndTheirPatches) {
  EXPECT_EQ(patches("2.1.1"), (std::vector<std::string>{"ptf3107", "ptf3123", "ptf3238"}));
  EXPECT_EQ(patches("2.1.2"), (std::vector<std::string>{"ptf3238"}));
  // The whole version text must match: neither the shorter 2.1 nor the next number 2.1.3 picks up
  // the patches of 2.1.1 or 2.1.2.
  for (const char* other : {"2.1.3", "2.1", "7.1.1", "#1 SMP PREEMPT_DYNAMIC", ""})
    EXPECT_TRUE(patches(other).empty()) << other;
}

TEST(OsPatches, OutputMustNameThePatchAndTheWordPatch) {
  struct {
    const char* output;
    bool present;
  } cases[] = {
      {"patch      ptf3238     SNMP fixes\n", true},
      {"ptf3238 is a patch", true},
      {"system   ptf3238   SNMP fixes\n", false},  // the id without the word patch
      {"patch      ptf3107\n", false},            // another patch
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(patch_present(c.output, "ptf3238"), c.present) << c.output;
}

TEST(OsPatches, SettingsKeepTheirDefaults) {
  // Unset first, so that a value from the caller's environment cannot hide the defaults. The 1500
  // below shows that the environment is read again after the first call.
  unsetenv("TVK_SMUX_RETRY_MS");
  unsetenv("TVK_SMUX_STOP_PAUSE_MS");
  EXPECT_EQ(smux_retry_ms(), 300000);
  EXPECT_EQ(smux_stop_pause_ms(), 5000);
  setenv("TVK_SMUX_RETRY_MS", "1500", 1);
  EXPECT_EQ(smux_retry_ms(), 1500);
  unsetenv("TVK_SMUX_RETRY_MS");
}

}  // namespace
