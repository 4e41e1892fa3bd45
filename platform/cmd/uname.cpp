// uname -X: the platform's extended system report, "Name = value" lines, from uname(2) of
// this machine. The release line comes from "/etc/uname.release" under the root when that
// file exists (its first line), so a test installation can stand for another release.
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/root.h"

namespace {

constexpr const char* release_file = "/etc/uname.release";

std::string release(const struct utsname& names) {
  std::ifstream in(tvk::rooted(release_file));
  std::string line;
  if (in && std::getline(in, line)) return line;
  return names.release;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "-X") != 0) {
    std::fprintf(stderr, "usage: uname -X\n");
    return 1;
  }
  struct utsname names{};
  if (uname(&names) != 0) {
    std::perror("uname");
    return 1;
  }
  long processors = sysconf(_SC_NPROCESSORS_CONF);
  std::printf("System = %s\n", names.sysname);
  std::printf("Node = %s\n", names.nodename);
  std::printf("Release = %s\n", release(names).c_str());
  std::printf("KernelID = %s\n", names.version);
  std::printf("Machine = %s\n", names.machine);
  std::printf("NumCPU = %ld\n", processors > 0 ? processors : 1);
  return 0;
}
