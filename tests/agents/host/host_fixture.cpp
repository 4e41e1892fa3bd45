/*
 * Prepares and clears the process-wide state that the host agent's tests share, and supplies their
 * helpers for reading rows and sending SETs. SetUp creates the input files under the temporary
 * root before pointing the agent at them, then installs the fakes. TearDown drops the agent's rows
 * and state and afterwards puts the real sources back. The settings live in globals, so a new hook
 * set by a test needs its reset in TearDown, or it leaks into the next test.
 */
#include "tests/agents/host/host_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "agents/host/agent.h"
#include "agents/host/cpu.h"
#include "agents/host/filesys.h"
#include "agents/host/host.h"
#include "agents/host/info.h"
#include "agents/host/memory.h"
#include "agents/host/misc.h"
#include "agentlib/agent/runtime.h"
#include "agentlib/queue.h"
#include "platform/mas/mas.h"
#include "platform/root.h"
#include "tests/agentlib/hw/firmware.h"
#include "tests/support/registry_values.h"

namespace host_test {

std::map<std::string, struct statvfs> volumes;

int fake_statvfs(const char* path, struct statvfs* result) {
  auto at = volumes.find(path);
  if (at == volumes.end()) {
    // Fails the way the system call does, so that callers reading errno see a real error.
    errno = ENOENT;
    return -1;
  }
  *result = at->second;
  return 0;
}

struct statvfs volume(unsigned long frsize, unsigned long blocks, unsigned long available,
                      unsigned long files, unsigned long free_files) {
  struct statvfs v{};
  v.f_bsize = frsize;
  v.f_frsize = frsize;
  v.f_blocks = blocks;
  // Free and available blocks are the same here, so a test built on this cannot tell which of the
  // two the code uses.
  v.f_bfree = available;
  v.f_bavail = available;
  v.f_files = files;
  v.f_ffree = free_files;
  return v;
}

void host_fixture::SetUp() {
  // The poll hook arms the alarm; its end must not end the test program.
  signal(SIGALRM, SIG_IGN);
  // Kept as members because write_stat and write_mounts rewrite the same files later in a test.
  stat_path_ = root_.path() + "/fixture/stat";
  mounts_path_ = root_.path() + "/fixture/mounts";
  // The starting point is one processor with zero counters and no mounts, so a test needs to write
  // just what it is about.
  write_stat("cpu0 0 0 0 0\n");
  write_mounts("");
  mas_set_stat_path(stat_path_.c_str());
  filesys_set_mount_table(mounts_path_.c_str());
  filesys_set_statvfs(fake_statvfs);
  volumes.clear();
  prog_name = "tvghostd";
  poll_interval = 30;
  host_start_delay = 0;
  // The demo server's firmware, as every server has its own.
  ASSERT_TRUE(tvk::test::install_firmware(
      root_, tvk::test::read_file(tvk::test::source_dir() + "/sim/demo-server/firmware.txt")));
  // No SNMP daemon answers for the other MIBs unless a test says so.
  misc_set_mib_query([](const char*, int*) { return -1; });
}

void host_fixture::TearDown() {
  // Cancels an alarm still pending from a poll before the state behind it is dropped.
  alarm(0);
  agent_cleanup();
  mas_set_stat_path("/proc/stat");
  filesys_set_mount_table("/proc/self/mounts");
  filesys_set_statvfs(nullptr);
  cpu_set_clock(nullptr);
  info_set_uname(nullptr);
  info_set_telnet_port(nullptr);
  misc_set_mib_query(nullptr);
  volumes.clear();
  poll_interval = 30;
}

void host_fixture::write_stat(const std::string& text) {
  ASSERT_TRUE(tvk::test::write_file(stat_path_, text));
}

void host_fixture::write_mounts(const std::string& text) {
  ASSERT_TRUE(tvk::test::write_file(mounts_path_, text));
}

std::string host_fixture::host_file(const std::string& name) const {
  // Adds the root prefix because access and unlink work on real paths. file_row passes its path to
  // read_object without it.
  return tvk::rooted(std::string(host_directory()) + "/" + name);
}

bool host_fixture::host_file_exists(const std::string& name) const {
  return access(host_file(name).c_str(), F_OK) == 0;
}

OBJECT_T* row(const std::string& name) { return find_object(&object_list, 0, name.c_str()); }

int32_t value_i32(const OBJECT_T* object, const char* attribute) {
  std::int64_t v = tvk::test::value_int(object, attribute);
  // INT64_MIN marks an absent attribute. A plain cast would turn it into 0, which looks like a
  // valid value, so it is mapped to INT32_MIN.
  return v == INT64_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

std::string value_text(const OBJECT_T* object, const char* attribute) {
  return tvk::test::value_text(object, attribute);
}

OBJECT_T* file_row(const std::string& file_name) {
  std::string path = std::string(host_directory()) + "/" + file_name;
  return read_object(path.c_str());
}

int set_attribute(const char* object, int index, int phase, const std::string& value) {
  std::vector<unsigned char> packet(
      static_cast<std::size_t>(set_packet_size(static_cast<int>(value.size())) + PACKET_PAD));
  int size = make_set_packet(packet.data(), packet.size(), 1, object, phase, index, value.data(),
                             static_cast<int>(value.size()));
  // Gives a packet that could not be built its own result, apart from the -1 of a refused SET.
  if (size < 0) return -2;
  return process_set(packet.data(), PKT_MBOX + size);
}

std::string integer_bytes(int32_t value) {
  std::string bytes(4, '\0');
  // The lowest byte goes first, so 2 becomes 2, 0, 0, 0. The cast to unsigned keeps the shift well
  // defined for negative values, and -1 gives four bytes of 255.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(static_cast<uint32_t>(value) >> (8 * i));
  return bytes;
}

}  // namespace host_test
