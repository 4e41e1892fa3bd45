// Digests, the user table from INI accounts, the access list file and the rights of groups.
#include "web/security/users.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/support/test_root.h"
#include "tests/web/server_fixture.h"
#include "web/config/inifile.h"
#include "web/security/md5.h"

namespace {

// The digest is read back as a C string, so the call must leave a terminator within MD5_TEXT_SIZE
// bytes. Only a pointer goes in, without a length, so text with an embedded NUL would be hashed
// just up to it.
std::string md5(const std::string& text) {
  char out[MD5_TEXT_SIZE];
  TvkKrnoMD5Buffer(text.c_str(), out);
  return out;
}

TEST(MD5Test, TheVectorsOfTheStandard) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  // The comparison is exact, so it also pins the digest text to upper case.
  for (const auto& c : cases) EXPECT_EQ(md5(c.text), c.digest) << c.text;
}

class UsersTest : public ::testing::Test {
 protected:
  // Each call replaces the whole INI file, so accounts of an earlier call are gone. The section
  // header is added here; callers pass only entries, each with its own CRLF.
  void ini(const std::string& accounts) {
    tvk::test::write_file(fixture_.real(std::string(tvk::test::TEST_BASE) + "/tvkkrnd.ini"),
                          "[DefaultUserGroups]\r\n" + accounts);
    // As a configuration run: the generated file is written and the INI caches dropped.
    TvkKrnoSaveTvkkrndIniFile(fixture_.ws);
  }
  std::string acl_path() { return fixture_.real(std::string(tvk::test::TEST_WBEM) + "/TVKKRND.ACL"); }
  std::string acl() { return tvk::test::read_file(acl_path()); }
  // The table's users as "name/group/digest" lines.
  std::string table() {
    std::string out;
    // The table has no count: a record whose us_size is zero ends it, and a null table gives an
    // empty string.
    for (auto* u = static_cast<const krno_user*>(fixture_.ws->ws_users); u && u->us_size; ++u)
      out += std::string(u->us_name) + "/" + u->us_group + "/" + u->us_digest + "\n";
    return out;
  }

  // root_ must stay declared before fixture_, because members are built in declaration order and
  // fixture_ takes root_ in its constructor.
  tvk::test::test_root root_;
  tvk::test::server_fixture fixture_{root_};
};

TEST_F(UsersTest, AccountEntriesBecomeTheTableAndTheFileByteForByte) {
  // The second entry varies the form: a lower-case key, blanks around the separators and a ready
  // digest after {MD5}, which is stored in upper case instead of being hashed again. A plain
  // password is hashed together with its name, as "admin:secret".
  ini("Account=admin:secret;administrator\r\naccount = op:{MD5}0123456789abcdef0123456789ABCDEF ; operator\r\n");
  ASSERT_EQ(TvkKrnoReadACL(fixture_.ws), 0);
  // The two built-in users come first and have empty digests; the accounts follow in INI order.
  EXPECT_EQ(table(), "anonymous/anonymous/\nlogin in progress.../login in progress.../\nadmin/administrator/" +
                         md5("admin:secret") + "\nop/operator/0123456789ABCDEF0123456789ABCDEF\n");
  std::string bytes = acl();
  // A 25-byte signature and four records of 266 bytes, two built-in and two from the INI file,
  // make 1089 bytes.
  ASSERT_EQ(bytes.size(), 25u + 4 * 266u);
  // The explicit length keeps the closing NUL, which belongs to the signature, in the comparison.
  EXPECT_EQ(bytes.substr(0, 25), std::string("Torvek-WBEM-AclFile, 1.1\0", 25));
  // The third record: size, reserved, the name field, the group field, the reserved text,
  // the digest and the record check over the four.
  std::string record = bytes.substr(25 + 2 * 266, 266);
  // The size is stored low byte first: 0x0A + 0x01 * 256 = 266, the length of the whole record.
  EXPECT_EQ(record.substr(0, 8), std::string("\x0A\x01\0\0\0\0\0\0", 8));
  EXPECT_EQ(record.substr(8, 6), std::string("admin\0", 6));
  EXPECT_EQ(record.substr(72, 14), std::string("administrator\0", 14));
  EXPECT_EQ(record[136], '\0');
  EXPECT_EQ(record.substr(200, 33), md5("admin:secret") + std::string(1, '\0'));
  // The check is the MD5 of name, group, reserved text and digest joined by colons. The reserved
  // text is empty here, hence the two colons in a row.
  EXPECT_EQ(record.substr(233, 33), md5("admin:administrator::" + md5("admin:secret")) + std::string(1, '\0'));
  struct stat status {};
  ASSERT_EQ(stat(acl_path().c_str(), &status), 0);
  // The file holds password digests, so only its owner may read or write it.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(UsersTest, MalformedAccountsAreSkippedAndWithoutAnyNoUserHasAPassword) {
  const struct {
    const char* entry;
    bool taken;
  } cases[] = {
      {"Account=a:pw;user", true},
      {"Account=a:pw;Administrator", false},  // groups are written exactly
      {"Account=a:pw;anonymous", false},      // a hidden group is never given
      {"Account=a:pw", false},                // no group
      {"Account=apw;user", false},            // no colon
      {"Account=:pw;user", false},            // no name
      {"Account=a:;user", false},             // no password: no login
      {"Other=a:pw;user", false},
  };
  for (const auto& c : cases) {
    ini(std::string(c.entry) + "\r\n");
    // A sound access list would be used in place of the INI file, so the one from the previous
    // case must go before each read.
    std::remove(acl_path().c_str());
    TvkKrnoReadACL(fixture_.ws);
    // The leading newline ties the match to the start of a line, so a longer name ending in "a"
    // cannot match. It works for the first account because the built-in users stand before it.
    bool taken = table().find("\na/user/") != std::string::npos;
    EXPECT_EQ(taken, c.taken) << c.entry;
    if (!c.taken) {
      // With no usable account the table falls back to one user for each of the three groups, all
      // with empty digests.
      EXPECT_EQ(table(), "anonymous/anonymous/\nlogin in progress.../login in progress.../\n"
                         "administrator/administrator/\noperator/operator/\nuser/user/\n")
          << c.entry;
    }
  }
}

TEST_F(UsersTest, DamageRebuildsFromTheIniFileAndKeepsTheBadFileAside) {
  ini("Account=admin:secret;administrator\r\n");
  TvkKrnoReadACL(fixture_.ws);
  std::string good = acl();
  // Offsets build on the file layout: 25 + 2 * 266 + 200 = 757 is the first digest byte of the
  // third record, and 25 + 266 = 291 is the low size byte of the second, where 9 turns 266 into
  // 265.
  const struct {
    const char* what;
    std::string bytes;
  } damages[] = {
      {"a digest byte", [&] { std::string b = good; b[25 + 2 * 266 + 200] ^= 1; return b; }()},
      {"the signature", [&] { std::string b = good; b[3] = 'x'; return b; }()},
      {"a record size", [&] { std::string b = good; b[25 + 266] = 9; return b; }()},
      {"a part record", good + "xyz"},
      {"signature only", good.substr(0, 25)},
  };
  for (const auto& d : damages) {
    // Another administrator's change in the file is lost; the INI account stands.
    tvk::test::write_file(acl_path(), d.bytes);
    TvkKrnoReadACL(fixture_.ws);
    // The INI file has not changed since the first read, so the rebuilt file must equal the first
    // one in every byte.
    EXPECT_EQ(acl(), good) << d.what;
    // A file of just the signature has no records, and the content of its copy is not compared.
    if (d.bytes.size() > 25) {
      EXPECT_EQ(tvk::test::read_file(acl_path() + ".bad"), d.bytes) << d.what;
    }
    struct stat status {};
    ASSERT_EQ(stat((acl_path() + ".bad").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
  }
  // A sound file is taken as it is, even when the INI file says otherwise.
  ini("Account=other:pw;user\r\n");
  TvkKrnoReadACL(fixture_.ws);
  // The file left by the last rebuild still lists admin, so the new INI account does not replace
  // it.
  EXPECT_NE(table().find("admin/administrator/"), std::string::npos);
}

// Bit 0 of the result grants reading and bit 1 writing; the top bit is set whenever a property is
// given. Group names match here without regard to case, unlike in the account entries, and an
// unknown group such as "admin" gets neither right.
TEST(RightsTest, GroupLevelsAgainstPropertyLevels) {
  KRNOPropertyList property{};
  property.ReadAccess = 2;
  property.WriteAccess = 4;
  KRNOPropertyList open{};
  open.ReadAccess = 1;
  // Write level 0 means nobody may write: even the administrator drops from 0x80000003 to
  // 0x80000001.
  open.WriteAccess = 0;
  const struct {
    const char* group;
    uint32_t rights;
    uint32_t open_rights;
  } cases[] = {
      {"administrator", 0x80000003, 0x80000001}, {"Operator", 0x80000001, 0x80000001},
      {"user", 0x80000001, 0x80000001},          {"anonymous", 0x80000000, 0x80000001},
      {"login in progress...", 0x80000000, 0x80000001}, {"admin", 0x80000000, 0x80000000},
  };
  for (const auto& c : cases) {
    HTTPRequestPacket request{};
    // rq_user_group takes a writable pointer, so the name is copied into a string that outlives
    // both calls.
    std::string group = c.group;
    request.rq_user_group = group.data();
    EXPECT_EQ(TvkKrnoGetAccessRights(&request, &property), c.rights) << c.group;
    EXPECT_EQ(TvkKrnoGetAccessRights(&request, &open), c.open_rights) << c.group;
  }
  HTTPRequestPacket none{};
  // A request without a group keeps only the top bit; without a property even that is missing.
  EXPECT_EQ(TvkKrnoGetAccessRights(&none, &property), 0x80000000u);
  EXPECT_EQ(TvkKrnoGetAccessRights(&none, nullptr), 0u);
}

}  // namespace
