// The look for the server-recovery daemon in the process list, and its start.
#include "agents/health/asr_daemon.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>

#include "agentlib/command.h"
#include "platform/root.h"

namespace {

// The first argument a process was started with ("" when it cannot be read).
std::string first_argument(const char* pid) {
  std::string path = std::string("/proc/") + pid + "/cmdline";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char text[4096];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return {};
  text[n] = '\0';
  return text;
}

bool is_process(const char* name) {
  if (*name == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c)
    if (!std::isdigit(static_cast<unsigned char>(*c))) return false;
  return true;
}

}  // namespace

bool asr_daemon_running() {
  std::string daemon = tvk::rooted(ASR_DAEMON);
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(proc)) {
    if (is_process(entry->d_name) && first_argument(entry->d_name) == daemon) {
      found = true;
      break;
    }
  }
  closedir(proc);
  return found;
}

void start_asr_daemon() {
  std::string daemon = tvk::rooted(ASR_DAEMON);
  const char* argv[] = {daemon.c_str(), nullptr};
  char output[128];
  run_program(argv, output, sizeof output);
}
