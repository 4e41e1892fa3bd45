// pkginfo: the long layout and the extracted listing, from the root's package descriptions
// and from dpkg.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/test_root.h"

namespace {

using tvk::test::run_capture;

// Runs the pkginfo command in a test root and compares the exit status and printed text with what
// is expected. Each test gets a fresh fixture and so its own root, to which it may add package
// descriptions before it calls the command through the shared runner. Short listings are compared
// as whole text or searched for pieces. The full listing, which also depends on the machine's own
// dpkg packages, is first split into entries and then checked by name.
class pkginfo : public testing::Test {
 protected:
  std::string run(const std::vector<std::string>& args, int* status) {
    std::vector<std::string> argv{root_ / "/usr/bin/pkginfo"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_capture(argv, status);
  }
  tvk::test::test_root root_;
};

// The (name, descriptive name, version) of each two-line entry, read as the host agent's
// software table reads them: the first word, the rest of the line, the text after ") ".
struct entry {
  std::string name, description, version;
};
std::vector<entry> entries(const std::string& listing) {
  std::vector<entry> out;
  std::istringstream in(listing);
  std::string first, second;
  // An entry needs both of its lines, so a last line without a partner is dropped.
  while (std::getline(in, first) && std::getline(in, second)) {
    entry e;
    std::size_t blank = first.find(' ');
    e.name = first.substr(0, blank);
    // For a line of one word, blank is npos, the search from there finds nothing, and the
    // description stays empty.
    std::size_t text = first.find_first_not_of(' ', blank);
    e.description = text == std::string::npos ? "" : first.substr(text);
    // The architecture in parentheses is skipped: "(i386) 7.74" gives the version 7.74, and a line
    // without ") " gives an empty one.
    std::size_t close = second.find(") ");
    e.version = close == std::string::npos ? "" : second.substr(close + 2);
    out.push_back(e);
  }
  return out;
}

TEST_F(pkginfo, the_systems_packages_are_described_in_every_root) {
  int status = -1;
  std::string out = run({"-l", "tvgsvr"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out,
            "   PKGINST:  tvgsvr\n"
            "      NAME:  Quenro Vistrel Server Agent\n"
            "  CATEGORY:  application\n"
            "      ARCH:  IA32\n"
            "   VERSION:  1.0\n"
            "    VENDOR:  Torvek\n"
            "    STATUS:  completely installed\n");
  EXPECT_EQ(run({"-x", "tvgfdtn", "tvgnic"}, &status),
            "tvgfdtn       Quenro Vistrel Foundation Agent\n"
            "              (IA32) 1.0\n"
            "tvgnic        Quenro Vistrel NIC Agent\n"
            "              (IA32) 1.0\n");
  EXPECT_EQ(status, 0);
}

TEST_F(pkginfo, the_whole_listing_is_sorted_and_holds_dpkgs_packages_too) {
  ASSERT_TRUE(tvk::test::write_file(root_ / "/var/sadm/pkg/ptfvrom/pkginfo",
                                    "PKG=ptfvrom\nNAME=\"Torvek ROM driver\"\nARCH=i386\nVERSION=7.74\n"));
  // This description has a NAME but no VERSION, and the listing is expected to leave it out.
  ASSERT_TRUE(tvk::test::write_file(root_ / "/var/sadm/pkg/noversion/pkginfo", "NAME=x\n"));
  int status = -1;
  std::vector<entry> all = entries(run({"-x"}, &status));
  EXPECT_EQ(status, 0);
  // The pointer returned points into all, so it holds only while that vector is unchanged.
  auto find = [&](const std::string& name) -> const entry* {
    for (const auto& e : all)
      if (e.name == name) return &e;
    return nullptr;
  };
  const entry* rom = find("ptfvrom");
  ASSERT_NE(rom, nullptr);
  EXPECT_EQ(rom->description, "Torvek ROM driver");
  EXPECT_EQ(rom->version, "7.74");
  EXPECT_EQ(find("noversion"), nullptr);
  for (const char* name : {"tvgfdtn", "tvgsvr", "tvgstor", "tvgnic", "dpkg"})
    EXPECT_NE(find(name), nullptr) << name;
  EXPECT_FALSE(find("dpkg")->version.empty());
  // The strict comparison checks two things at once: names ascend in byte order, and no name is
  // listed twice.
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1].name, all[i].name);
}

TEST_F(pkginfo, dpkg_packages_installed_or_on_hold_are_listed) {
  // dpkg as the test says: a dpkg-query first on the PATH.
  std::string bin = root_.path() + "/fixture/bin";
  // The fields are separated by real tabs, already expanded in the C++ literal, and the shell's
  // printf writes one line per argument. The first field is dpkg's state: "ii" is installed and
  // "hi" on hold, both listed; "rc" is removed with its configuration kept and "iU" only unpacked,
  // both left out.
  ASSERT_TRUE(tvk::test::write_file(bin + "/dpkg-query",
                                    "#!/bin/sh\nprintf '%s\\n' 'ii \tnetdrv\tamd64\t4.1-2\tIntel PRO/100 driver' "
                                    "'hi \tbcmfw\tall\t20230210-5\tBroadcom firmware' "
                                    "'rc \tgone\tamd64\t1.0\tRemoved, configuration kept' "
                                    "'iU \thalf\tamd64\t1.0\tUnpacked only' "
                                    "'ii \tnosummary\tamd64\t2.0\t'\n"));
  chmod((bin + "/dpkg-query").c_str(), 0755);
  // The value is copied before setenv, which may invalidate the pointer getenv returned.
  std::string path = std::getenv("PATH");
  setenv("PATH", (bin + ":" + path).c_str(), 1);
  int status = -1;
  std::string out = run({"-x"}, &status);
  // PATH belongs to the whole test process, so it is put back before the results are looked at.
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("bcmfw         Broadcom firmware\n              (all) 20230210-5\n"), std::string::npos) << out;
  EXPECT_NE(out.find("netdrv        Intel PRO/100 driver\n              (amd64) 4.1-2\n"), std::string::npos) << out;
  // A package with an empty summary shows its name again as the description, after the same
  // padding to 14 columns.
  EXPECT_NE(out.find("nosummary     nosummary\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("gone"), std::string::npos) << out;
  EXPECT_EQ(out.find("half"), std::string::npos) << out;
}

TEST_F(pkginfo, what_is_not_installed_or_not_asked_right) {
  struct row {
    std::vector<std::string> args;
    int status;
    const char* output;  // expected text; nullptr: not checked
  } rows[] = {
      {{"-l", "nosuchpackage"}, 1, ""},
      {{"-l", "../tvgsvr"}, 1, ""},
      {{"-l", "-x"}, 1, ""},
      {{"-x", "tvgsvr", "nosuchpackage"}, 1,
       "tvgsvr        Quenro Vistrel Server Agent\n              (IA32) 1.0\n"
       "pkginfo: ERROR: information for \"nosuchpackage\" was not found\n"},
      {{}, 2, nullptr},
      {{"-l"}, 2, nullptr},
      {{"-q", "tvgsvr"}, 2, nullptr},
  };
  for (const auto& r : rows) {
    int status = -1;
    std::string out = run(r.args, &status);
    EXPECT_EQ(status, r.status) << out;
    // An empty string still demands that nothing is printed; only nullptr skips the comparison.
    if (r.output != nullptr) {
      EXPECT_EQ(out, r.output);
    }
  }
  // dpkg's packages answer in the long layout too.
  int status = -1;
  std::string out = run({"-l", "dpkg"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("   PKGINST:  dpkg\n"), std::string::npos) << out;
  EXPECT_NE(out.find("   VERSION:  1"), std::string::npos) << out;
}

}  // namespace
