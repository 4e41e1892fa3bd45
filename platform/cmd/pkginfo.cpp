// pkginfo: the platform's package query. "-l NAME" prints one package in the long layout,
// "-x [NAME...]" the extracted listing of the named or of every installed package. This
// system's packages and the drivers it needs are described under the root by
// "/var/sadm/pkg/NAME/pkginfo" (KEY=value lines, as the platform keeps them); Debian's own
// packages are asked of dpkg. A package that is not installed prints nothing, and the exit
// status is then 1.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/root.h"

namespace {

constexpr const char* package_db = "/var/sadm/pkg";
// dpkg's answer, one package a line: status, name, architecture, version, summary.
constexpr const char* dpkg_format =
    "-f=${db:Status-Abbrev}\\t${Package}\\t${Architecture}\\t${Version}\\t${binary:Summary}\\n";

struct package {
  std::string inst;  // PKGINST, the name the package is known by
  std::map<std::string, std::string> fields;

  std::string field(const char* key, const std::string& fallback = "") const {
    auto at = fields.find(key);
    return at != fields.end() ? at->second : fallback;
  }
};

bool plain_name(const std::string& name) {
  if (name.empty() || name[0] == '.' || name[0] == '-') return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-' ||
          c == '_'))
      return false;
  return true;
}

// The package's description under the root; false when there is none with a VERSION.
bool read_description(const std::string& name, package* out) {
  std::ifstream in(tvk::rooted(std::string(package_db) + "/" + name + "/pkginfo"));
  if (!in) return false;
  out->inst = name;
  std::string line;
  while (std::getline(in, line)) {
    std::size_t eq = line.find('=');
    if (eq == std::string::npos || line[0] == '#') continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    out->fields[line.substr(0, eq)] = value;
  }
  return out->fields.count("VERSION") != 0;
}

// Every package described under the root, by name.
std::vector<package> described_packages() {
  std::vector<package> out;
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator(tvk::rooted(package_db), ec)) {
    std::string name = entry.path().filename().string();
    package p;
    if (plain_name(name) && read_description(name, &p)) out.push_back(std::move(p));
  }
  return out;
}

// dpkg-query without a shell: its output for the installed packages, or for the one name.
std::string dpkg_query(const std::string& name) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    std::freopen("/dev/null", "w", stderr);
    close(fds[0]);
    if (name.empty())
      execlp("dpkg-query", "dpkg-query", "-W", dpkg_format, static_cast<char*>(nullptr));
    else
      execlp("dpkg-query", "dpkg-query", "-W", dpkg_format, "--", name.c_str(),
             static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return out;
}

// The installed packages of dpkg's answer (status "ii ", or "hi " for one on hold), as
// package descriptions.
std::vector<package> dpkg_packages(const std::string& name) {
  std::vector<package> out;
  std::istringstream lines(dpkg_query(name));
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> f;
    std::istringstream cols(line);
    for (std::string c; std::getline(cols, c, '\t');) f.push_back(c);
    if (f.size() < 4 || f[0].size() < 2 || f[0][1] != 'i') continue;
    package p;
    p.inst = f[1];
    p.fields["NAME"] = f.size() > 4 && !f[4].empty() ? f[4] : f[1];
    p.fields["CATEGORY"] = "system";
    p.fields["ARCH"] = f[2];
    p.fields["VERSION"] = f[3];
    out.push_back(std::move(p));
  }
  return out;
}

// The installed package of that name: the root's description first, then dpkg's.
bool find_package(const std::string& name, package* out) {
  if (!plain_name(name)) return false;
  if (read_description(name, out)) return true;
  std::vector<package> found = dpkg_packages(name);
  if (found.empty() || found.front().inst != name) return false;
  *out = found.front();
  return true;
}

void print_long(const package& p) {
  std::printf("   PKGINST:  %s\n", p.inst.c_str());
  std::printf("      NAME:  %s\n", p.field("NAME", p.inst).c_str());
  std::printf("  CATEGORY:  %s\n", p.field("CATEGORY", "application").c_str());
  std::printf("      ARCH:  %s\n", p.field("ARCH", "IA32").c_str());
  std::printf("   VERSION:  %s\n", p.field("VERSION").c_str());
  std::printf("    VENDOR:  %s\n", p.field("VENDOR").c_str());
  std::printf("    STATUS:  completely installed\n");
}

// The extracted listing: the name and the package's descriptive name, then below them
// "(ARCH) VERSION".
void print_extracted(const package& p) {
  std::printf("%-13s %s\n", p.inst.c_str(), p.field("NAME", p.inst).c_str());
  std::printf("%14s(%s) %s\n", "", p.field("ARCH", "IA32").c_str(), p.field("VERSION").c_str());
}

int list_extracted(int count, char** names) {
  if (count > 0) {
    int status = 0;
    for (int i = 0; i < count; ++i) {
      package p;
      if (find_package(names[i], &p)) {
        print_extracted(p);
      } else {
        std::fflush(stdout);
        std::fprintf(stderr, "pkginfo: ERROR: information for \"%s\" was not found\n", names[i]);
        status = 1;
      }
    }
    return status;
  }
  std::vector<package> all = described_packages();
  for (package& p : dpkg_packages("")) {
    bool described = std::any_of(all.begin(), all.end(),
                                 [&](const package& d) { return d.inst == p.inst; });
    if (!described) all.push_back(std::move(p));
  }
  std::sort(all.begin(), all.end(),
            [](const package& a, const package& b) { return a.inst < b.inst; });
  for (const package& p : all) print_extracted(p);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "-l") == 0) {
    package p;
    if (!find_package(argv[2], &p)) return 1;
    print_long(p);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "-x") == 0) return list_extracted(argc - 2, argv + 2);
  std::fprintf(stderr, "usage: pkginfo -l pkginst\n       pkginfo -x [pkginst ...]\n");
  return 2;
}
