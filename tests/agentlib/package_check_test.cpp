/*
 * Puts a pkginfo file with the row's version under a test root, or none when the package is to
 * count as not installed, then runs check_package_version and compares its return value and its
 * standard error with the row. A result of 1 lets the caller go on and 0 does not. The required
 * flag changes the outcome only when nothing is installed.
 */
#include "agentlib/package_check.h"

#include <gtest/gtest.h>

#include <string>

#include "agentlib/log.h"
#include "tests/support/test_root.h"

namespace {

struct version_case {
  const char* installed;  // nullptr: not installed
  const char* major;
  const char* minor;
  int required;
  int result;
  const char* message;  // expected on standard error, "" for none
};

class PackageCheck : public testing::TestWithParam<version_case> {};

TEST_P(PackageCheck, ComparesAsTheInstallerDoes) {
  const version_case& c = GetParam();
  tvk::test::test_root root;
  if (c.installed != nullptr)
    tvk::test::write_file(root / "/var/sadm/pkg/ptfvrom/pkginfo",
                          std::string("PKG=ptfvrom\nNAME=ROM driver\nVERSION=") + c.installed +
                              "\n");
  testing::internal::CaptureStderr();
  int result = check_package_version("ptfvrom", c.major, c.minor, c.required);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, c.result);
  // A row without a message demands complete silence, while the others need only a part of the
  // output, so some rows can leave out the start of the sentence.
  if (*c.message == '\0')
    EXPECT_EQ(err, "");
  else
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Versions, PackageCheck,
    testing::Values(
        version_case{"74.1", "74", "2", 0, 0,
                     "Incompatible package found: \"ptfvrom\" version 74.1. Expecting version "
                     "74.2.\n"},
        version_case{"74.1", "8", "0", 0, 1, ""},  // the longer major is newer
        version_case{"7.74", "7", "74", 0, 1, ""},
        version_case{"7.80", "7", "74", 1, 1, ""},
        version_case{"7.7", "7", "74", 0, 0, "version 7.7. Expecting version 7.74."},
        version_case{"6", "7", "74", 0, 0, "version 6. Expecting version 7.74."},
        version_case{"8", "7", "74", 0, 1, ""},
        version_case{nullptr, "7", "74", 0, 1, ""},
        version_case{nullptr, "7", "74", 1, 0,
                     "Required package \"ptfvrom\" not found. Exiting ...\n"}),
    [](const testing::TestParamInfo<version_case>& info) {
      // Test names may hold only letters, digits and underscores, so rows are named by position,
      // case0 onwards, and not by version.
      return "case" + std::to_string(info.index);
    });

}  // namespace
