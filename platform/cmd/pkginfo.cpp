// pkginfo -l NAME: the platform's package query in its long layout. This system's packages
// are described under the root by "/var/sadm/pkg/NAME/pkginfo" (KEY=value lines, as the
// platform keeps them); any other name is asked of dpkg. Nothing is printed for a package
// that is not installed, and the exit status is then 1.
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "platform/root.h"

namespace {

bool plain_name(const std::string& name) {
  if (name.empty() || name[0] == '.' || name[0] == '-') return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-' ||
          c == '_'))
      return false;
  return true;
}

bool read_fixture(const std::string& name, std::map<std::string, std::string>& fields) {
  std::ifstream in(tvk::rooted("/var/sadm/pkg/" + name + "/pkginfo"));
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::size_t eq = line.find('=');
    if (eq == std::string::npos || line[0] == '#') continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    fields[line.substr(0, eq)] = value;
  }
  return fields.count("VERSION") != 0;
}

// dpkg-query without a shell; the installed version, or "" when not installed.
std::string dpkg_version(const std::string& name) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    std::freopen("/dev/null", "w", stderr);
    close(fds[0]);
    execlp("dpkg-query", "dpkg-query", "-W", "-f=${db:Status-Abbrev}${Version}", name.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  // "ii " then the version for an installed package.
  if (out.size() < 4 || out.compare(0, 2, "ii") != 0) return {};
  return out.substr(3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "-l") != 0) {
    std::fprintf(stderr, "usage: pkginfo -l pkginst\n");
    return 2;
  }
  std::string name = argv[2];
  if (!plain_name(name)) return 1;
  std::map<std::string, std::string> fields;
  if (!read_fixture(name, fields)) {
    std::string version = dpkg_version(name);
    if (version.empty()) return 1;
    fields["VERSION"] = version;
    fields["NAME"] = name;
    fields["CATEGORY"] = "system";
  }
  auto field = [&](const char* key, const char* fallback) {
    auto at = fields.find(key);
    return at != fields.end() ? at->second : std::string(fallback);
  };
  std::printf("   PKGINST:  %s\n", name.c_str());
  std::printf("      NAME:  %s\n", field("NAME", name.c_str()).c_str());
  std::printf("  CATEGORY:  %s\n", field("CATEGORY", "application").c_str());
  std::printf("      ARCH:  %s\n", field("ARCH", "IA32").c_str());
  std::printf("   VERSION:  %s\n", field("VERSION", "").c_str());
  std::printf("    VENDOR:  %s\n", field("VENDOR", "").c_str());
  std::printf("    STATUS:  completely installed\n");
  return 0;
}
