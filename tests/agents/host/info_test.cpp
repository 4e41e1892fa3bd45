/*
 * Checks the single host information row: the texts made from uname, the telnet state found by
 * testing a port, and the one attribute that can be set. do_info(1) creates the row and do_info(0)
 * refreshes it. Both hooks are replaced in SetUp, so the results do not depend on the machine
 * running the test. The fake uname reads two globals at the time of the call, which is why a test
 * assigns them before do_info.
 */
#include "agents/host/info.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "tests/agents/host/host_fixture.h"

namespace {

using host_test::file_row;
using host_test::row;
using host_test::value_i32;
using host_test::value_text;

const char* fake_release = "";
const char* fake_version = "";

int fake_uname(struct utsname* u) {
  // Clears the fields the fake does not fill. The texts are copied unchecked, so a new case must
  // fit the fixed fields of utsname.
  std::memset(u, 0, sizeof *u);
  std::strcpy(u->sysname, "Linux");
  std::strcpy(u->nodename, "station7");
  std::strcpy(u->release, fake_release);
  std::strcpy(u->version, fake_version);
  return 0;
}

// The port handed out by the listened hook. The other hook returns -1, for no telnet port known.
int listened_port = -1;
int listened() { return listened_port; }
int unlisted() { return -1; }

// A TCP socket listening on an ephemeral port of the any-address; its port.
int listen_any(int* fd) {
  *fd = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the system picks a free one, and getsockname is needed to learn which. On
  // success the caller owns the descriptor and has to close it.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(*fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(*fd, 1) != 0)
    return -1;
  socklen_t len = sizeof a;
  getsockname(*fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

class host_info : public host_test::host_fixture {
 protected:
  void SetUp() override {
    host_fixture::SetUp();
    fake_release = "6.1.0-18-amd64";
    fake_version = "#1 SMP Debian";
    info_set_uname(fake_uname);
    info_set_telnet_port(unlisted);
  }
};

TEST_F(host_info, texts_from_uname) {
  // The name follows from the text 6.0.0, whether it stands in the version, as in the second case,
  // or in the release, as in the last. A release of 6.1.0 does not count.
  struct {
    const char* release;
    const char* version;
    const char* name;
  } cases[] = {
      {"5", "7.1.1", "UnixWare"},
      {"4.2MP", "6.0.0", "SCO_SV"},
      {"6.1.0-18-amd64", "#1 SMP Debian", "UnixWare"},
      {"6.0.0-1-amd64", "#1 SMP", "SCO_SV"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release);
    fake_release = c.release;
    fake_version = c.version;
    ASSERT_EQ(do_info(1), 0);
    OBJECT_T* info = file_row("info");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->index_len, 0);
    EXPECT_EQ(value_text(info, "tvkHoName"), c.name);
    // The two texts are joined by a bare v, so the first case reads "Release: 5v7.1.1".
    EXPECT_EQ(value_text(info, "tvkHoVersion"),
              std::string("Release: ") + c.release + "v" + c.version);
    EXPECT_EQ(value_text(info, "tvkHoDesc"), "Host Name: station7");
    EXPECT_EQ(value_i32(info, "tvkHoOsType"), 5);
    EXPECT_EQ(value_i32(info, "tvkHoTelnet"), 3);
    EXPECT_EQ(value_text(info, "tvkHoSystemRole"), "");
    const ITEM_T* role = &object_items(info)[5];
    EXPECT_EQ(role->access, RD_WR);
    // do_info(1) makes a new row, so the one of this case has to go before the next.
    delete_object(&object_list, row("host/info"), 0);
  }
}

TEST_F(host_info, telnet_reads_2_while_its_port_is_taken) {
  int fd = -1;
  listened_port = listen_any(&fd);
  ASSERT_GT(listened_port, 0);
  info_set_telnet_port(listened);
  ASSERT_EQ(do_info(1), 0);
  EXPECT_EQ(value_i32(file_row("info"), "tvkHoTelnet"), 2);
  close(fd);
  // With the socket closed the port is free again, and an ordinary poll notices the change.
  ASSERT_EQ(do_info(0), 0);
  EXPECT_EQ(value_i32(file_row("info"), "tvkHoTelnet"), 3);
}

int set(const char* object, int index, int phase, const std::string& value) {
  return host_test::set_attribute(object, index, phase, value);
}

TEST_F(host_info, system_role_is_set_in_two_phases_and_kept_by_the_polls) {
  ASSERT_EQ(do_info(1), 0);
  // The first phase asks whether the value would be accepted and must leave the row as it is. The
  // second phase stores it and rewrites the file.
  EXPECT_EQ(set("host/info", 5, SET_GET, "mail hub"), 0);
  EXPECT_EQ(value_text(file_row("info"), "tvkHoSystemRole"), "");  // checked only
  EXPECT_EQ(set("host/info", 5, SET_SET, "mail hub"), 0);
  EXPECT_EQ(value_text(file_row("info"), "tvkHoSystemRole"), "mail hub");
  // A poll fills the row from uname again but must not reset the role, which has no other source.
  ASSERT_EQ(do_info(0), 0);
  EXPECT_EQ(value_text(file_row("info"), "tvkHoSystemRole"), "mail hub");
  // A shorter role leaves nothing of the longer one.
  EXPECT_EQ(set("host/info", 5, SET_SET, "db"), 0);
  EXPECT_EQ(value_text(file_row("info"), "tvkHoSystemRole"), "db");
  // The other attributes are read-only.
  EXPECT_EQ(set("host/info", 0, SET_GET, "Other"), -1);
  // Four bytes of an integer. The length is explicit because the NUL bytes would end the string
  // early. The refusal shows that the apply phase also checks access by itself.
  EXPECT_EQ(set("host/info", 4, SET_SET, std::string("\2\0\0\0", 4)), -1);
  EXPECT_EQ(value_text(file_row("info"), "tvkHoName"), "UnixWare");
}

// The row was never created here, and a poll does not make up for that.
TEST_F(host_info, poll_without_the_object_fails) { EXPECT_EQ(do_info(0), -1); }

}  // namespace
