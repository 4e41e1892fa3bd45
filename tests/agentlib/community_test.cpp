/*
 * Tests the search for an SNMP community string and the value reads built on it, with a shell
 * script in place of getone. A test writes the configuration file and the list of communities that
 * answer, runs a search, then checks which community came back and, from the script's log, which
 * were asked and in what order. The code under test keeps state between calls, both the community
 * it found and its count of failures, so the fixture resets it before and after each test.
 */
#include "agentlib/community.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_root.h"

namespace {

using tvk::test::read_file;
using tvk::test::test_root;
using tvk::test::write_file;

// A getone that answers for the communities listed in ROOT/getone.ok and logs each call's
// arguments, one per line, to ROOT/getone.log.
constexpr const char* fake_getone = R"(#!/bin/sh
root=$(cd "$(dirname "$0")/../.." && pwd)
printf '%s|%s|%s\n' "$1" "$2" "$3" >> "$root/getone.log"
if grep -qxF -- "$2" "$root/getone.ok" 2>/dev/null; then
  printf 'Name: %s\nValue: 42 for %s\n' "$3" "$2"
else
  echo "no response"
fi
)";

class Community : public testing::Test {
 protected:
  void SetUp() override {
    std::string getone = root / "/usr/sbin/getone";
    // The root links the platform's own getone here: replace the link, never write through it.
    std::filesystem::remove(getone);
    write_file(getone, fake_getone);
    chmod(getone.c_str(), 0755);
    reset_community_search();
  }
  void TearDown() override { reset_community_search(); }

  void file(const std::string& text) { write_file(root / "/etc/netmgt/snmpd.comm", text); }
  // Replaces the whole list, so an empty one silences every community. The script compares whole
  // lines, so remote would not match remote1.
  void working(const std::vector<std::string>& communities) {
    std::string text;
    for (const auto& c : communities) text += c + "\n";
    write_file(root / "/getone.ok", text);
  }
  // The search hands over a malloc'd string that the caller must free, or null. Null becomes a
  // text so that both outcomes compare as strings.
  std::string found(char* (*search)()) {
    std::unique_ptr<char, decltype(&std::free)> c(search(), &std::free);
    return c ? c.get() : "<none>";
  }
  // The script logs one line per call, so the newlines count the queries.
  int calls() {
    std::string log = read_file(root / "/getone.log");
    return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
  }
  test_root root;
};

// The community would answer, but a NONE entry is dropped before any query is made.
TEST_F(Community, OnlyANoneEntryYieldsNothing) {
  file("ip public 127.0.0.1 NONE\n");
  working({"public"});
  EXPECT_EQ(found(find_community_common), "<none>");
  EXPECT_EQ(calls(), 0);
}

// All four would answer. The ipx line is passed over, and the local address wins although it
// stands last, is indented and has its access word in lower case.
TEST_F(Community, LocalEntriesAreTestedFirst) {
  file("# comment\nipx bogus 127.0.0.1 READ\nip remote1 10.0.0.1 READ\nip remote2 10.0.0.2 "
       "READ\n   ip local 0.0.0.0 read\n");
  working({"remote1", "remote2", "local", "bogus"});
  EXPECT_EQ(found(find_community_common), "local");
}

// The local entry is asked first and fails, then the remote ones from the bottom up. remote2
// answers, so remote1 does not appear in the log. Remote candidates are also queried at 127.0.0.1.
TEST_F(Community, RemoteCandidatesLastReadFirst) {
  file("ip remote1 10.0.0.1 READ\nip remote2 10.0.0.2 READ\nip dead 127.0.0.1 READ\n");
  working({"remote1", "remote2"});
  EXPECT_EQ(found(find_community_common), "remote2");
  EXPECT_EQ(read_file(root / "/getone.log"),
            "127.0.0.1|dead|1.3.6.1.2.1.1.1.0\n127.0.0.1|remote2|1.3.6.1.2.1.1.1.0\n");
}

// All three answer and reader stands first, so only the write access can explain the choice.
TEST_F(Community, FoundationPrefersAWriteCommunity) {
  file("ip reader 127.0.0.1 READ\nip writer 127.0.0.1 write\nip other 127.0.0.1 READ\n");
  working({"reader", "writer", "other"});
  EXPECT_EQ(found(find_community_foundation), "writer");
  // Queried as root through su, for sysLocation.0.
  EXPECT_NE(read_file(root / "/getone.log").find("|writer|1.3.6.1.2.1.1.6.0"), std::string::npos);
}

TEST_F(Community, FoundationWithoutWriteTakesTheFirstThatAnswers) {
  file("ip dead 127.0.0.1 READ\nip first 0.0.0.0 READ\nip second 127.0.0.1 READ\n");
  working({"first", "second"});
  EXPECT_EQ(found(find_community_foundation), "first");
}

TEST_F(Community, CommunityTextIsNeverInterpreted) {
  // ${IFS} stands in for a blank, which would end the field in the file. Run by a shell, the text
  // would create a file named owned.
  const std::string nasty = "a'b;touch${IFS}owned;\"c";
  file("ip " + nasty + " 127.0.0.1 WRITE\n");
  working({nasty});
  EXPECT_EQ(found(find_community_common), nasty);
  EXPECT_EQ(found(find_community_foundation), nasty);
  EXPECT_FALSE(std::filesystem::exists("owned"));
  EXPECT_FALSE(std::filesystem::exists(root / "/owned"));
}

// Each of the 51 searches makes one query and fails. After that the search stays off: dead would
// now answer, yet there is no new query and the message is not repeated.
TEST_F(Community, GivesUpAfterFiftyOneFailedSearches) {
  file("ip dead 127.0.0.1 READ\n");
  testing::internal::CaptureStderr();
  for (int i = 0; i < 51; ++i) EXPECT_EQ(found(find_community_common), "<none>");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Failed to find a valid Community String from /etc/netmgt/snmpd.comm"),
            std::string::npos);
  EXPECT_EQ(calls(), 51);
  testing::internal::CaptureStderr();
  working({"dead"});
  EXPECT_EQ(found(find_community_common), "<none>");  // no longer reads the file
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(calls(), 51);
}

TEST_F(Community, ValueReadsKeepTheCommunity) {
  file("ip public 127.0.0.1 READ\n");
  working({"public"});
  int value = 0;
  ASSERT_EQ(snmp_get_int("1.3.6.1.4.1.3997711.10.1.0", &value), 0);
  // The script answers "42 for public"; the integer read takes the leading number, while the text
  // read below keeps the rest of the line and its newline.
  EXPECT_EQ(value, 42);
  char text[504];
  ASSERT_EQ(snmp_get_text("1.3.6.1.2.1.1.5.0", text), 0);
  EXPECT_STREQ(text, "42 for public\n");
  // One test query, then two reads with the kept community.
  EXPECT_EQ(calls(), 3);
  EXPECT_EQ(snmp_get_int("1.3.6.1.9.9.9.0", &value), 0);
  // The kept community no longer answers, so the read fails instead of returning an old value.
  working({});
  EXPECT_EQ(snmp_get_int("1.3.6.1.9.9.9.0", &value), -1);  // no "\nValue:"
}

TEST_F(Community, NoCommunityNoValue) {
  file("");
  int value = 0;
  EXPECT_EQ(snmp_get_int("1.3.6.1.2.1.1.6.0", &value), -1);
}

}  // namespace
