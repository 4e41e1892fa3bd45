// Mail through a shell command. The mail file is private to the process: it is created
// exclusively with mode 0600 and never opened through a symbolic link, so nobody can plant
// a file or link at its name to read the text or redirect the write.
#include "agentlib/mail.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agentlib/command.h"
#include "agentlib/log.h"
#include "platform/fs.h"
#include "platform/root.h"
#include "platform/shell.h"

namespace {

// The command with its program (an absolute first word) taken under the platform root.
std::string rooted_command(const char* command) {
  std::string text(command);
  std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos || text[start] != '/') return text;
  std::size_t end = text.find_first_of(" \t", start);
  if (end == std::string::npos) end = text.size();
  return text.substr(0, start) + tvk::shell_quote(tvk::rooted(text.substr(start, end - start))) +
         text.substr(end);
}

bool write_all(int fd, const char* text, std::size_t n) {
  while (n > 0) {
    ssize_t done = write(fd, text, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    text += done;
    n -= static_cast<std::size_t>(done);
  }
  return true;
}

}  // namespace

int send_mail(const char* mail_command, const char* text) {
  char path[64];
  std::snprintf(path, sizeof path, "/tmp/mail.%d", static_cast<int>(getpid()));
  tvk::fs_unlink(path);
  int fd = tvk::fs_open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    write_log(stderr, "%s: Can't %s file: %s (SMUX3020)\n", "send_mail", "open", path);
    return -1;
  }
  if (!write_all(fd, text, std::strlen(text))) {
    close(fd);
    tvk::fs_unlink(path);
    write_log(stderr, "%s: Can't %s file: %s (SMUX3020)\n", "send_mail", "write", path);
    return -1;
  }
  close(fd);

  // su runs the mail command's shell text; su itself is started without a shell.
  std::string su = tvk::command_path("su");
  std::string inner = rooted_command(mail_command) + " < " + tvk::shell_quote(tvk::rooted(path));
  const char* argv[] = {su.c_str(), "root", "-c", inner.c_str(), nullptr};
  char output[256];
  if (run_program(argv, output, sizeof output) != 0)
    write_log(stderr, "%s: Can't send UNIX mail message: %s  (SMUX3021)\n", "send_mail",
              mail_command);
  tvk::fs_unlink(path);
  return 0;
}

char* make_mail_text(const char* text) {
  std::size_t n = std::strlen(text);
  auto* copy = static_cast<char*>(std::malloc(n + 2));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, n);
  copy[n] = '\n';
  copy[n + 1] = '\0';
  return copy;
}
