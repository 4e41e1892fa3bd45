// The login step of requests: sessions, tokens of each version, sequence numbers, expiry
// and the session limit.
#include "web/security/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/web/server_fixture.h"
#include "web/config/inifile.h"
#include "web/config/options.h"
#include "web/pool/pool.h"
#include "web/records/stacks.h"
#include "web/records/usercache.h"
#include "web/records/variables.h"
#include "web/security/md5.h"
#include "web/security/users.h"

namespace {

std::string md5(const std::string& text) {
  char out[MD5_TEXT_SIZE];
  TvkKrnoMD5Buffer(text.c_str(), out);
  return out;
}

time_t fake_now = 1700000000;
time_t fake_clock() { return fake_now; }

struct outcome {
  int accepted;
  std::string cookie;  // the answer's cookie, without expiry
  std::string group;
  uint32_t user;
};

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tvk::test::write_file(fixture_.real(std::string(tvk::test::TEST_BASE) + "/tvkkrnd.ini"),
                          "[DefaultUserGroups]\r\nAccount=administrator:secret;administrator\r\n"
                          "Account=op:oppw;operator\r\n");
    TvkKrnoSaveTvkkrndIniFile(fixture_.ws);
    TvkKrnoReadACL(fixture_.ws);
    fixture_.ws->ws_daemon_id = 0x1234ABCD;
    ws_set(fixture_.ws, OPTION_IP_SECURITY);  // IpSecurity off
    session_set_clock(fake_clock);
  }
  void TearDown() override {
    session_set_clock(nullptr);
    TvkKrnoReleaseSessions(fixture_.ws);
  }

  // One request's login step; the request then leaves its session unless it is kept, as a
  // request still sending its answer is.
  outcome send(const std::string& cookie, const char* user = nullptr, const char* url = "/index.htm",
               HTTPRequestPacket** kept = nullptr) {
    HTTPRequestPacket* request = fixture_.new_request();
    TvkKrnoNewServerVariables(request);
    if (!cookie.empty()) TvkKrnoPutServerVariable(request, "HTTP_COOKIE", nullptr, cookie.c_str(), 1);
    std::string u = user ? user : "";
    std::string path = url;
    request->rq_url = path.data();
    request->rq_wbem_user = user ? u.data() : nullptr;
    outcome o;
    o.accepted = TvkKrnoUpdateUserToken(request);
    std::string set = request->rq_set_cookie ? request->rq_set_cookie : "";
    o.cookie = set.substr(0, set.find(';'));
    o.group = request->rq_user_group ? request->rq_user_group : "";
    o.user = request->rq_user_id;
    if (kept != nullptr) *kept = request;
    else session_leave(request);
    return o;
  }

  // The version-2 login of a user over a session cookie, as a client makes it.
  static std::string login_cookie(const std::string& cookie, const std::string& user, const std::string& password) {
    std::string prefix = cookie.substr(0, 32) + "0002" + cookie.substr(36, 32);
    return prefix + md5(prefix + user + md5(user + ":" + password));
  }
  static std::string with_version(const std::string& cookie, const char* version) {
    return cookie.substr(0, 32) + version + cookie.substr(36);
  }

  tvk::test::test_root root_;
  tvk::test::server_fixture fixture_{root_};
};

TEST_F(SessionTest, AFirstRequestGetsAnAnonymousSessionAndItsTokenIsAccepted) {
  outcome first = send("");
  EXPECT_EQ(first.accepted, 0);
  EXPECT_EQ(first.group, "anonymous");
  ASSERT_EQ(first.cookie.size(), 68u);
  EXPECT_EQ(first.cookie.substr(0, 20), "Torvek-KRND=1234ABCD");
  EXPECT_EQ(first.cookie.substr(32, 4), "0001");
  // The token: the fields, the address word of 127.0.0.1 and the (empty) anonymous digest.
  EXPECT_EQ(first.cookie.substr(36), md5("Torvek-KRND=" + first.cookie.substr(12, 20) + "0100007F"));
  outcome second = send(first.cookie);
  EXPECT_EQ(second.accepted, 1);
  EXPECT_EQ(second.user, first.user);
  EXPECT_NE(second.cookie, first.cookie);  // a new sequence number
}

TEST_F(SessionTest, LoginWithTheRightPasswordOnlyAndTheUserHeaderOnlyWithAProof) {
  using make = std::string (*)(const std::string& cookie);
  const struct {
    const char* what;
    make cookie;  // from the cookie of a fresh anonymous session
    const char* header;
    int accepted;
    const char* group;
  } cases[] = {
      {"right password", [](const std::string& c) { return login_cookie(c, "administrator", "secret"); },
       "administrator", 1, "administrator"},
      {"wrong password", [](const std::string& c) { return login_cookie(c, "administrator", "wrong"); },
       "administrator", 0, "anonymous"},
      {"unknown user", [](const std::string& c) { return login_cookie(c, "nobody", ""); }, "nobody", 0, "anonymous"},
      {"a user without password", [](const std::string& c) { return login_cookie(c, "anonymous", ""); }, "anonymous",
       0, "anonymous"},
      {"another user's proof", [](const std::string& c) { return login_cookie(c, "op", "oppw"); }, "administrator", 0,
       "anonymous"},
      {"header on version 1", [](const std::string& c) { return c; }, "administrator", 1, "anonymous"},
      {"version 0", [](const std::string& c) { return with_version(c, "0000"); }, "administrator", 0, "anonymous"},
      // The session's own token is accepted, but without the checksum of the named user's
      // digest the user stays.
      {"version 4 without checksum", [](const std::string& c) { return with_version(c, "0004"); }, "administrator", 1,
       "anonymous"},
      {"version 3 with a false proof",
       [](const std::string& c) { return with_version(c, "0003") + std::string(48, '0'); }, "administrator", 0,
       "anonymous"},
      {"truncated", [](const std::string& c) { return c.substr(0, 30); }, nullptr, 0, "anonymous"},
      {"forged token", [](const std::string& c) { return c.substr(0, 36) + std::string(32, 'A'); }, nullptr, 0,
       "anonymous"},
      {"not hexadecimal", [](const std::string& c) { return "Torvek-KRND=1234ABCDzzzz" + c.substr(24); }, nullptr, 0,
       "anonymous"},
  };
  for (const auto& c : cases) {
    outcome start = send("");
    outcome o = send(c.cookie(start.cookie), c.header);
    EXPECT_EQ(o.accepted, c.accepted) << c.what;
    EXPECT_EQ(o.group, c.group) << c.what;
    // A rejected token never joins the session its cookie names.
    if (c.accepted) {
      EXPECT_EQ(o.user, start.user) << c.what;
    } else {
      EXPECT_NE(o.user, start.user) << c.what;
    }
    // The session keeps its user for its next request.
    EXPECT_EQ(send(o.cookie).group, c.group) << c.what;
  }
}

TEST_F(SessionTest, AnotherSessionsCookieOrAReplayedNumberIsRefused) {
  outcome mine = send("");
  outcome logged = send(login_cookie(mine.cookie, "administrator", "secret"), "administrator");
  ASSERT_EQ(logged.group, "administrator");
  outcome other = send("");
  // My sequence number under the other's user number: its token does not match.
  std::string swapped = other.cookie.substr(0, 24) + logged.cookie.substr(24, 8) + "0001";
  swapped += md5("Torvek-KRND=" + swapped.substr(12, 20) + "0100007F");
  EXPECT_EQ(send(swapped).accepted, 0);
  // The other's anonymous number under my user number: the slot belongs to the other.
  std::string borrowed = logged.cookie.substr(0, 24) + other.cookie.substr(24, 8) + "0001";
  borrowed += md5("Torvek-KRND=" + borrowed.substr(12, 20) + "0100007F");
  outcome o = send(borrowed);
  EXPECT_EQ(o.accepted, 0);
  EXPECT_EQ(o.group, "anonymous");
  // The number before stays valid; the one before that not.
  outcome a = send(logged.cookie);
  outcome b = send(a.cookie);
  EXPECT_EQ(send(a.cookie).accepted, 1);
  send(b.cookie);
  EXPECT_EQ(send(logged.cookie).accepted, 0);
}

TEST_F(SessionTest, AnIdleSessionFallsBackAndTheLimitReusesTheOldest) {
  outcome start = send("");
  outcome logged = send(login_cookie(start.cookie, "administrator", "secret"), "administrator");
  ASSERT_EQ(logged.group, "administrator");
  fake_now += CookieExpiration + 1;
  outcome late = send(logged.cookie);
  EXPECT_EQ(late.accepted, 0);
  EXPECT_EQ(late.group, "anonymous");

  TvkKrnoReleaseSessions(fixture_.ws);
  outcome oldest = send("");
  std::string cache = fixture_.real(std::string(tvk::test::TEST_WBEM) + "/cache/");
  char name[16];
  std::snprintf(name, sizeof name, "USER%04X", oldest.user & 0xFFFF);
  tvk::test::write_file(cache + name + "/PORT0001/page.htm", "x");
  for (int i = 1; i < 100; ++i) {
    fake_now += 1;
    send("");
  }
  fake_now += 1;
  outcome hundred_first = send("");
  // The 101st client took over the session used longest ago, with its number.
  EXPECT_EQ(hundred_first.user, oldest.user);
  EXPECT_TRUE(tvk::test::read_file(cache + name + "/PORT0001/page.htm").empty());
  EXPECT_EQ(send(oldest.cookie).accepted, 0);
}

TEST_F(SessionTest, ClientsTakingOverSessionsKeepWorkingNumbersAndTheFormerClientsNone) {
  std::vector<outcome> first;
  for (uint32_t i = 0; i < SESSION_LIMIT; ++i) {
    fake_now += 1;
    first.push_back(send(""));
  }
  std::vector<outcome> stale = first;
  // Three rounds of take-overs: each new client's numbers work for its next requests.
  for (int round = 0; round < 3; ++round) {
    std::vector<outcome> taken;
    for (uint32_t i = 0; i < SESSION_LIMIT; ++i) {
      fake_now += 1;
      taken.push_back(send(""));
      ASSERT_EQ(taken[i].user, first[i].user) << round << " " << i;
    }
    // In one second: the list order stays the order of use.
    for (uint32_t i = 0; i < SESSION_LIMIT; ++i) {
      outcome again = send(taken[i].cookie);
      EXPECT_EQ(again.accepted, 1) << round << " " << i;
      EXPECT_EQ(again.user, taken[i].user);
      first[i] = send(again.cookie);
      EXPECT_EQ(first[i].accepted, 1) << round << " " << i;
    }
  }
  // The clients of before lost theirs.
  for (uint32_t i = 0; i < SESSION_LIMIT; i += 33) EXPECT_EQ(send(stale[i].cookie).accepted, 0) << i;
}

TEST_F(SessionTest, EveryTakeOverRemovesTheCacheARequestMadeSinceTheLastOne) {
  std::string cache = fixture_.real(std::string(tvk::test::TEST_WBEM) + "/cache/");
  auto directory_of = [&](uint32_t user) {
    char name[16];
    std::snprintf(name, sizeof name, "USER%04X", user & 0xFFFF);
    return cache + name;
  };
  std::vector<uint32_t> users;
  for (uint32_t i = 0; i < SESSION_LIMIT; ++i) {
    fake_now += 1;
    users.push_back(send("").user);
  }
  // One made by hand before any take-over goes as well.
  tvk::test::write_file(directory_of(users[5]) + "/PORT0001/page.htm", "old");
  // Per round, which sessions get a cache from a request of theirs before being taken over,
  // and through which of the two makers.
  using maker = int (*)(HTTPRequestPacket*, char*, size_t);
  const struct {
    uint32_t every;  // sessions i with i % every == offset
    uint32_t offset;
    maker make;
  } rounds[] = {
      {1, 0, nullptr},                            // none: the take-overs only look
      {3, 1, TvkKrnoBuildUserXXXXPath},           // after take-overs that found none
      {3, 1, TvkKrnoBuildShortUserXXXXPath},      // the same sessions once more
      {2, 0, TvkKrnoBuildUserXXXXPath},
      {1, 0, nullptr},
      {1, 0, TvkKrnoBuildShortUserXXXXPath},      // all of them
  };
  for (size_t r = 0; r < std::size(rounds); ++r) {
    const auto& round = rounds[r];
    for (uint32_t i = 0; i < SESSION_LIMIT && round.make; ++i) {
      if (i % round.every != round.offset) continue;
      HTTPRequestPacket* request = fixture_.new_request();
      request->rq_user_id = users[i];
      char made[KRNO_PATH_SIZE];
      ASSERT_EQ(round.make(request, made, sizeof made), 0);
      tvk::test::write_file(fixture_.real(std::string(made) + "page.htm"), "cached");
      ASSERT_TRUE(std::filesystem::exists(directory_of(users[i]))) << r << " " << i;
    }
    for (uint32_t i = 0; i < SESSION_LIMIT; ++i) {
      fake_now += 1;
      ASSERT_EQ(send("").user, users[i]) << r << " " << i;
      EXPECT_FALSE(std::filesystem::exists(directory_of(users[i]))) << r << " " << i;
    }
  }
}

TEST_F(SessionTest, AUserDirectoryGoesWithAllBelowItAndNothingElse) {
  std::string cache = fixture_.real(std::string(tvk::test::TEST_WBEM) + "/cache/");
  std::string outside = fixture_.real("/elsewhere/");
  tvk::test::write_file(outside + "keep.htm", "outside");
  tvk::test::write_file(cache + "USER0007/page.htm", "sibling");
  const struct {
    uint32_t user;
    const char* name;  // what is made under the cache first
    bool link;         // the name is a link to a directory elsewhere
  } cases[] = {
      {0x0002, nullptr, false},    // none there: nothing happens
      {0x0003, "USER0003", false},
      {0x1234A, "USER234A", false},  // four digits of the number
      {0x0004, "USER0004", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    if (c.name != nullptr && c.link) {
      std::filesystem::create_directories(cache);
      std::filesystem::create_directory_symlink(outside, cache + c.name);
    } else if (c.name != nullptr) {
      tvk::test::write_file(cache + c.name + "/PORT0001/sub/page.htm", "x");
    }
    TvkKrnoDeleteUserDirectory(fixture_.ws, c.user);
    if (c.name != nullptr) {
      std::error_code error;
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(cache + c.name, error)));
    }
    EXPECT_EQ(tvk::test::read_file(outside + "keep.htm"), "outside");
    EXPECT_EQ(tvk::test::read_file(cache + "USER0007/page.htm"), "sibling");
  }
}

TEST_F(SessionTest, ClientsTakingOverSessionsInOneSecondNeverTakeOneStillInUse) {
  std::string cache = fixture_.real(std::string(tvk::test::TEST_WBEM) + "/cache/");
  auto page_of = [&](uint32_t user) {
    char name[16];
    std::snprintf(name, sizeof name, "USER%04X", user & 0xFFFF);
    return cache + name + "/PORT0001/page.htm";
  };
  for (uint32_t i = 0; i < SESSION_LIMIT; ++i) send("");
  // Every session was used in this second: the two clients at once must still get two.
  HTTPRequestPacket* first = nullptr;
  outcome sending = send("", nullptr, "/index.htm", &first);
  tvk::test::write_file(page_of(sending.user), "translated");
  outcome second = send("");
  EXPECT_NE(second.user, sending.user);
  EXPECT_EQ(tvk::test::read_file(page_of(sending.user)), "translated");
  for (uint32_t i = 0; i < 3 * SESSION_LIMIT; ++i) EXPECT_NE(send("").user, sending.user);
  EXPECT_EQ(tvk::test::read_file(page_of(sending.user)), "translated");
  // Once that request is done its session is free to go again.
  session_leave(first);
  std::set<uint32_t> taken;
  for (uint32_t i = 0; i < SESSION_LIMIT; ++i) taken.insert(send("").user);
  EXPECT_EQ(taken.count(sending.user), 1u);
}

TEST_F(SessionTest, LocalAccessMakesAdministratorOnlyFromThisHostOnItsPortAndNeverForwarded) {
  const struct {
    bool option;
    uint8_t peer;  // first byte of the peer address
    bool forwarded;
    uint32_t port;
    const char* group;
  } cases[] = {
      {false, 127, false, 2301, "anonymous"},  // off by default
      {true, 127, false, 2301, "administrator"},
      {true, 10, false, 2301, "anonymous"},    // the real peer address counts, not the address word
      {true, 127, true, 2301, "anonymous"},    // a forwarded request
      {true, 127, false, 49400, "anonymous"},  // not the port this server was configured for
  };
  for (const auto& c : cases) {
    if (c.option) ws_set(fixture_.ws, OPTION_LOCAL_SECURITY_ACCESS);
    else ws_clear(fixture_.ws, OPTION_LOCAL_SECURITY_ACCESS);
    ws_set_port_word(fixture_.ws, c.port);
    HTTPRequestPacket* request = fixture_.new_request();
    TvkKrnoNewServerVariables(request);
    std::string url = "/index.htm";
    request->rq_url = url.data();
    request->rq_peer_address[0] = c.peer;
    if (c.forwarded) request->rq_request_flags |= REQUEST_FILE_REDIRECT;
    TvkKrnoUpdateUserToken(request);
    EXPECT_STREQ(request->rq_user_group, c.group) << c.option << " " << int(c.peer) << " " << c.forwarded << " "
                                                  << c.port;
  }
}

// The version-4 cookie by which the session's user sets the account's new password.
std::string password_cookie(const std::string& cookie, const std::string& admin_digest, const std::string& fresh) {
  std::string combined = fresh;
  XorAsciiHexString(combined.data(), admin_digest.c_str());
  uint32_t sum = 0;
  for (uint32_t i = 0; i < 32; ++i)
    sum += (i + 1) * (static_cast<unsigned char>(admin_digest[i]) + static_cast<unsigned char>(combined[i]));
  char tail[9];
  std::snprintf(tail, sizeof tail, "%08X", sum);
  return cookie.substr(0, 32) + "0004" + cookie.substr(36, 32) + combined + tail;
}

TEST_F(SessionTest, AnAdministratorChangesAPasswordAndAnOperatorCannot) {
  std::string fresh = md5("op:newpw");
  // An operator's change is refused and leaves the flag set.
  outcome op = send(login_cookie(send("").cookie, "op", "oppw"), "op");
  ASSERT_EQ(op.group, "operator");
  HTTPRequestPacket* request = fixture_.new_request();
  TvkKrnoNewServerVariables(request);
  std::string cookie = password_cookie(op.cookie, md5("op:oppw"), fresh);
  TvkKrnoPutServerVariable(request, "HTTP_COOKIE", nullptr, cookie.c_str(), 1);
  std::string url = "/index.htm", user = "op", account = "op";
  request->rq_url = url.data();
  request->rq_wbem_user = user.data();
  request->rq_wbem_account = account.data();
  EXPECT_EQ(TvkKrnoUpdateUserToken(request), 1);
  EXPECT_EQ(request->rq_password_change, 1u);
  EXPECT_EQ(send(login_cookie(send("").cookie, "op", "newpw"), "op").group, "anonymous");

  outcome admin = send(login_cookie(send("").cookie, "administrator", "secret"), "administrator");
  ASSERT_EQ(admin.group, "administrator");
  request = fixture_.new_request();
  TvkKrnoNewServerVariables(request);
  cookie = password_cookie(admin.cookie, md5("administrator:secret"), fresh);
  TvkKrnoPutServerVariable(request, "HTTP_COOKIE", nullptr, cookie.c_str(), 1);
  user = "administrator";
  request->rq_url = url.data();
  request->rq_wbem_user = user.data();
  request->rq_wbem_account = account.data();
  EXPECT_EQ(TvkKrnoUpdateUserToken(request), 1);
  EXPECT_EQ(request->rq_password_change, 0u);
  EXPECT_EQ(send(login_cookie(send("").cookie, "op", "newpw"), "op").group, "operator");
  EXPECT_EQ(send(login_cookie(send("").cookie, "op", "oppw"), "op").group, "anonymous");
  // The access list was written with the new digest.
  std::string acl = tvk::test::read_file(fixture_.real(std::string(tvk::test::TEST_WBEM) + "/TVKKRND.ACL"));
  EXPECT_NE(acl.find(fresh), std::string::npos);
}

// Clients at once: each answer's cookie is made from what its own request left in the
// tables, so every client's next request is accepted and stays in its own session.
// The take-over rule in its plainest form, against which the server's choices are checked:
// among the sessions no live request is in, the one used longest ago, the first in table
// order where several were last used in the same second; the oldest of all when every
// session is in use.
TEST_F(SessionTest, TakeOversFollowTheRuleOfLastUseThenTableOrder) {
  struct model_session {
    uint32_t user;
    time_t last_use;
    std::string cookie;
    int live = 0;
  };
  auto expected_take_over = [](const std::vector<model_session>& table) {
    const model_session* oldest = nullptr;
    const model_session* oldest_free = nullptr;
    for (const auto& m : table) {
      if (oldest == nullptr || m.last_use < oldest->last_use) oldest = &m;
      if (m.live == 0 && (oldest_free == nullptr || m.last_use < oldest_free->last_use)) oldest_free = &m;
    }
    return oldest_free ? oldest_free->user : oldest->user;
  };
  const struct {
    unsigned seed;
    int steps;
    int new_client;  // per cent of requests from new clients (the rest come back)
    int hold;        // per cent of requests kept live for a while
    int forward;     // per cent of steps the clock goes one second on
    int backward;    // and one second back (a clock set back)
  } cases[] = {
      {1, 1500, 50, 0, 0, 0},     // all in one second: table order alone
      {2, 1500, 50, 0, 100, 0},   // a second per request
      {3, 2000, 40, 10, 30, 0},   // ties, seconds and live requests
      {4, 2000, 70, 30, 20, 5},   // many live requests, a clock that steps back
      {5, 1500, 90, 60, 10, 10},  // mostly new clients, most sessions in use at times
      {6, 1500, 20, 5, 50, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    TvkKrnoReleaseSessions(fixture_.ws);
    fake_now = 1700000000;
    std::mt19937 random(c.seed);
    auto percent = [&](int share) { return static_cast<int>(random() % 100) < share; };
    std::vector<model_session> table;
    std::vector<std::pair<HTTPRequestPacket*, uint32_t>> held;
    int take_overs = 0;
    for (int step = 0; step < c.steps; ++step) {
      if (percent(c.forward)) ++fake_now;
      if (percent(c.backward)) --fake_now;
      if (!held.empty() && percent(30)) {
        size_t which = random() % held.size();
        session_leave(held[which].first);
        for (auto& m : table)
          if (m.user == held[which].second) --m.live;
        held.erase(held.begin() + static_cast<long>(which));
      }
      bool fresh = table.empty() || percent(c.new_client);
      HTTPRequestPacket* kept = nullptr;
      HTTPRequestPacket** keep = percent(c.hold) ? &kept : nullptr;
      if (fresh) {
        bool full = table.size() == SESSION_LIMIT;
        uint32_t wanted = full ? expected_take_over(table) : 0;
        outcome o = send("", nullptr, "/index.htm", keep);
        if (full) {
          ++take_overs;
          ASSERT_EQ(o.user, wanted) << "step " << step;
          for (auto& m : table)
            if (m.user == o.user) m.last_use = fake_now, m.cookie = o.cookie;
        } else {
          table.push_back({.user = o.user, .last_use = fake_now, .cookie = o.cookie});
        }
      } else {
        model_session& m = table[random() % table.size()];
        outcome o = send(m.cookie, nullptr, "/index.htm", keep);
        ASSERT_EQ(o.accepted, 1) << "step " << step;
        ASSERT_EQ(o.user, m.user) << "step " << step;
        m.last_use = fake_now;
        m.cookie = o.cookie;
      }
      if (kept != nullptr) {
        held.emplace_back(kept, kept->rq_user_id);
        for (auto& m : table)
          if (m.user == kept->rq_user_id) ++m.live;
      }
    }
    for (auto& h : held) session_leave(h.first);
    EXPECT_GT(take_overs, 100);
  }
}

TEST_F(SessionTest, ClientsAtOnceEachKeepTheirOwnSession) {
  constexpr int clients = 8;
  constexpr int rounds = 300;
  KRNOWorkingSet* ws = fixture_.ws;
  std::vector<uint32_t> users(clients);
  std::atomic<int> refused{0};
  auto client = [&](int index) {
    std::string cookie;
    for (int round = 0; round < rounds; ++round) {
      uint32_t group = POOL_NEW_GROUP;
      auto* request = static_cast<HTTPRequestPacket*>(
          TvkKrnoCallocMemory(&ws->ws_root, &group, 1, sizeof(HTTPRequestPacket), __FILE__, __LINE__));
      request->rq_size = sizeof(HTTPRequestPacket);
      request->rq_group = group;
      request->rq_ws = ws;
      request->rq_socket = -1;
      request->rq_spool_fd = -1;
      request->rq_connection = index;
      request->rq_peer_address[0] = 127;
      request->rq_peer_address[3] = 1;
      TvkKrnoNewServerVariables(request);
      if (!cookie.empty()) TvkKrnoPutServerVariable(request, "HTTP_COOKIE", nullptr, cookie.c_str(), 1);
      std::string url = "/index.htm";
      request->rq_url = url.data();
      int accepted = TvkKrnoUpdateUserToken(request);
      std::string set = request->rq_set_cookie ? request->rq_set_cookie : "";
      std::string answered = set.substr(0, set.find(';'));
      if (round == 0) {
        users[index] = request->rq_user_id;
        // The first request's variable holds the cookie its answer carries.
        if (std::string(TvkKrnoLookupVariable(request, "HTTP_COOKIE")) != answered) ++refused;
      } else if (accepted != 1 || request->rq_user_id != users[index] ||
                 std::string(request->rq_user_group) != "anonymous") {
        ++refused;
      }
      cookie = answered;
      session_leave(request);
      TvkKrnoClearPool(ws->ws_root, group, __FILE__, __LINE__);
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) threads.emplace_back(client, i);
  for (auto& t : threads) t.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(std::set<uint32_t>(users.begin(), users.end()).size(), static_cast<size_t>(clients));
}

TEST(PasswordChecksumTest, WeightsAndCombination) {
  std::string digest(32, 'A');
  std::string text(32, '1');
  uint32_t sum = 0;
  for (uint32_t i = 0; i < 32; ++i) sum += (i + 1) * ('A' + '1');
  char tail[9];
  std::snprintf(tail, sizeof tail, "%08X", sum);
  EXPECT_EQ(VerifyPasswordChecksum(digest.c_str(), (text + tail).c_str()), 1);
  EXPECT_EQ(VerifyPasswordChecksum(digest.c_str(), (text + "00000000").c_str()), 0);
  EXPECT_EQ(VerifyPasswordChecksum(digest.c_str(), text.c_str()), 0);
  std::string value = "0F5A";
  XorAsciiHexString(value.data(), "FF00");
  EXPECT_EQ(value, "F05A");
}

}  // namespace
