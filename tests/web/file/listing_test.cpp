// The directory listing: what it rules out once settled, each change between two looks in
// one thread seen at the second look, and the names and directories it leaves to a stat.
#include "web/file/listing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/test_root.h"
#include "tests/web/file/listing_settle.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using view = directory_listing::view;

const char* const DIRECTORY = "/pages";
// Names looked for after each change; distinct in any letter case.
const char* const NAMES[] = {"page.txt", "ENG", "homepage.zip", "other.htm"};

class ListingTest : public ::testing::Test {
 protected:
  std::string real(const std::string& name = "") const { return root_ / (std::string(DIRECTORY) + name); }
  void make(const std::string& name) const { tvk::test::write_file(real("/" + name), name); }
  void settle() const { tvk::test::settle_listing(real()); }
  // The look's answer for every name agrees with what is there: a name that exists is
  // never ruled out, and once the listing is taken it rules out exactly the others.
  void expect_truth(const directory_listing& listing, view seen, bool exact, const std::string& what) const {
    bool there = fs::is_directory(real());
    EXPECT_EQ(seen == view::missing, !there) << what;
    if (exact && there) {
      EXPECT_EQ(seen, view::listed) << what;
    }
    for (const char* name : NAMES) {
      bool exists = fs::exists(real("/" + std::string(name)));
      bool allowed = listing.may_hold_below(seen, "/" + std::string(name) + "/below");
      if (exists) {
        EXPECT_TRUE(allowed) << what << ": " << name;
      }
      if (exact) {
        EXPECT_EQ(allowed, exists) << what << ": " << name;
      }
    }
  }

  tvk::test::test_root root_{false};
};

TEST_F(ListingTest, EachChangeIsSeenByTheNextLookInTheSameThread) {
  const struct {
    const char* what;
    std::function<void()> before;  // the state the listing is taken of
    std::function<void()> change;  // made right after that listing, no pause
  } cases[] = {
      {"a file made in an empty directory", [] {}, [&] { make("page.txt"); }},
      {"a file removed", [&] { make("page.txt"); }, [&] { fs::remove(real("/page.txt")); }},
      {"a language directory made", [] {}, [&] { fs::create_directory(real("/ENG")); }},
      {"an archive made beside a file", [&] { make("page.txt"); }, [&] { make("homepage.zip"); }},
      {"a file renamed", [&] { make("other.htm"); },
       [&] { fs::rename(real("/other.htm"), real("/page.txt")); }},
      {"a language directory replaced by a file", [&] { fs::create_directory(real("/ENG")); },
       [&] {
         fs::remove(real("/ENG"));
         make("ENG");
       }},
      {"the directory removed", [&] { make("page.txt"); }, [&] { fs::remove_all(real()); }},
      {"the directory removed and made again with a file",
       [] {},
       [&] {
         fs::remove_all(real());
         make("page.txt");
       }},
      {"the directory replaced by a file", [] {},
       [&] {
         fs::remove_all(real());
         tvk::test::write_file(real(), "a file");
       }},
      {"the directory moved away and another moved in",
       [&] { make("other.htm"); },
       [&] {
         tvk::test::write_file(root_ / "/fresh/page.txt", "page");
         fs::rename(real(), root_ / "/old");
         fs::rename(root_ / "/fresh", real());
       }},
  };
  for (const auto& c : cases) {
    std::error_code ignored;
    fs::remove_all(real(), ignored);
    fs::remove_all(root_ / "/old", ignored);
    fs::create_directories(real());
    c.before();
    settle();
    directory_listing listing;
    expect_truth(listing, listing.look(DIRECTORY), true, std::string(c.what) + ", before");
    c.change();
    expect_truth(listing, listing.look(DIRECTORY), false, std::string(c.what) + ", at once");
    settle();
    expect_truth(listing, listing.look(DIRECTORY), true, std::string(c.what) + ", settled");
  }
}

// A look right after a change, in the same tick of the clock that stamps it: where stamps
// come from that clock alone, a second change in the tick leaves them as they were, so that
// look's listing must not be kept. Each round makes two files with no pause between.
TEST_F(ListingTest, ChangesWithinOneTickAreNeverHiddenByTheListing) {
  fs::create_directories(real());
  directory_listing listing;
  for (int round = 0; round < 50; ++round) {
    const std::string first = "a" + std::to_string(round);
    const std::string second = "b" + std::to_string(round);
    make(first);
    view seen = listing.look(DIRECTORY);
    EXPECT_TRUE(listing.may_hold_below(seen, "/" + first)) << round;
    make(second);
    seen = listing.look(DIRECTORY);
    EXPECT_TRUE(listing.may_hold_below(seen, "/" + second)) << round;
  }
}

// Names any file system here could resolve to another entry, directories too large or with
// names outside ASCII, and a directory whose stamps are not past the clock are all left to
// a stat of each name.
TEST_F(ListingTest, WhatTheListingCannotRuleOutIsLeftToAStat) {
  fs::create_directories(real());
  make("Page.TXT");
  make("plain");
  settle();
  directory_listing listing;
  ASSERT_EQ(listing.look(DIRECTORY), view::listed);
  const struct {
    const char* name;
    bool allowed;
  } names[] = {
      {"page.txt", true},   // another letter case: a stat decides
      {"PLAIN", true},      {"plain", true},     {"absent", false}, {"absent.", true},
      {"PAGE~1.TXT", true}, {"é", true},         {"a b", true},     {".", true},
      {"..", true},         {"", true},
  };
  for (const auto& n : names) EXPECT_EQ(listing.may_hold(n.name), n.allowed) << "'" << n.name << "'";
  const struct {
    const char* rest;
    bool allowed;
  } rests[] = {
      {"/absent", false}, {"/absent/page.txt", false}, {"/plain/x", true}, {"", true},
      {"/", true},        {"//absent", true},          {"absent", true},
  };
  for (const auto& r : rests) EXPECT_EQ(listing.may_hold_below(view::listed, r.rest), r.allowed) << r.rest;
  EXPECT_TRUE(listing.may_hold_below(view::unknown, "/absent"));
  EXPECT_FALSE(listing.may_hold_below(view::missing, "/absent"));
  EXPECT_TRUE(listing.may_hold_below(view::missing, ""));

  const struct {
    const char* what;
    std::function<void()> make_it;
  } unusable[] = {
      {"more entries than are listed",
       [&] {
         for (int i = 0; i < 300; ++i) make("f" + std::to_string(i));
       }},
      {"a name outside ASCII", [&] { make("\xc3\xa9t\xc3\xa9"); }},
  };
  for (const auto& u : unusable) {
    fs::remove_all(real());
    fs::create_directories(real());
    u.make_it();
    settle();
    directory_listing fresh;
    EXPECT_EQ(fresh.look(DIRECTORY), view::unknown) << u.what;
    EXPECT_EQ(fresh.look(DIRECTORY), view::unknown) << u.what << ", again";
    EXPECT_TRUE(fresh.may_hold_below(fresh.look(DIRECTORY), "/absent")) << u.what;
  }
}

TEST(ListingStamps, AListingIsKeptOnlyWhenTheClockIsPastTheStamps) {
  auto stamps = [](time_t m_sec, long m_nsec, time_t c_sec, long c_nsec) {
    struct stat status {};
    status.st_mtim = {m_sec, m_nsec};
    status.st_ctim = {c_sec, c_nsec};
    return status;
  };
  const struct {
    const char* what;
    struct stat status;
    timespec taken;
    bool settled;
  } cases[] = {
      {"the clock a tick past both", stamps(100, 400000001, 100, 500000003), {100, 504000003}, true},
      {"the clock at the change stamp", stamps(100, 400000001, 100, 500000003), {100, 500000003}, false},
      {"the clock past the change but not the modification", stamps(100, 600000001, 100, 500000003),
       {100, 550000000}, false},
      {"the clock before the stamps", stamps(100, 400000001, 100, 500000003), {99, 999999999}, false},
      {"whole seconds: one second on", stamps(100, 0, 100, 0), {101, 500000000}, false},
      {"whole seconds: two seconds on", stamps(100, 0, 100, 0), {102, 0}, true},
      {"whole microseconds: two seconds on", stamps(100, 5000, 100, 7000), {102, 0}, true},
      {"whole microseconds: a tick on", stamps(100, 5000, 100, 7000), {100, 9000000}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(directory_listing::settled(c.status, c.taken), c.settled) << c.what;
}

}  // namespace
