// Least forms of the steps that other services of the library will take over.
// INCOMPLETE: see pending.h; each function names the service it stands in for.
#include "web/server/pending.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/fs.h"
#include "web/config/options.h"
#include "web/os/socket.h"
#include "web/os/system.h"
#include "web/os/text.h"
#include "web/records/probe.h"
#include "web/server/port.h"

namespace {

constexpr size_t INI_NAME_LIMIT = 80;
constexpr size_t INI_VALUE_LIMIT = 260;
constexpr size_t INI_FILE_LIMIT = 1 << 20;
constexpr int CLIENT_WAIT_MS = 3000;

std::string read_text(const std::string& path) {
  std::string text;
  int fd = tvk::fs_open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return text;
  char chunk[4096];
  ssize_t n;
  while (text.size() < INI_FILE_LIMIT && (n = ::read(fd, chunk, sizeof chunk)) > 0)
    text.append(chunk, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Calls each(name, value) for the entries of the section (a header equal to "[section]").
template <typename Each>
void each_entry(const std::string& text, const char* section, Each&& each) {
  std::string header = std::string("[") + section + "]";
  bool inside = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = trim(std::string_view(text).substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      inside = line.size() == header.size() && strnicmp(line.data(), header.c_str(), static_cast<uint32_t>(header.size())) == 0;
      continue;
    }
    if (!inside) continue;
    size_t equal = line.find('=');
    std::string name(equal == std::string_view::npos ? std::string_view() : trim(line.substr(0, equal)));
    std::string value(trim(equal == std::string_view::npos ? line : line.substr(equal + 1)));
    if (name.size() >= INI_NAME_LIMIT) name.clear();
    if (value.size() >= INI_VALUE_LIMIT) value.clear();
    each(name, value);
  }
}

std::string base_ini(const KRNOWorkingSet* ws) {
  return std::string(ws->ws_startup->sr_extension_base) + "/tvkkrnd.ini";
}

}  // namespace

// INCOMPLETE (INI files): the options section only; the generated file is not written.
void pending_load_ini_files(KRNOWorkingSet* ws) {
  std::vector<std::string> files = {base_ini(ws)};
  if ((ws->ws_startup->sr_flags & STARTUP_TOOL_MODE) == 0)
    files.push_back(std::string(ws->ws_startup->sr_wbem_directory) + "/homepage/tvkkrnd.ini");
  for (const auto& file : files)
    each_entry(read_text(file), "KRNDConfiguration", [&](const std::string& name, const std::string& value) {
      TvkKrnoConfigureUserOptions(ws, name.c_str(), value.c_str());
    });
}

// INCOMPLETE (INI files): the home-page entries of the extension base's file.
std::vector<pending_home_page_file> pending_home_page_files(KRNOWorkingSet* ws) {
  std::vector<pending_home_page_file> files;
  each_entry(read_text(base_ini(ws)), "HomePageFiles", [&](const std::string& name, const std::string& value) {
    if (name.empty() || strnicmp("File", name.c_str(), static_cast<uint32_t>(name.size())) != 0) return;
    pending_home_page_file entry{.file = value, .flags = 0};
    size_t semicolon = value.find(';');
    if (semicolon != std::string::npos) {
      entry.file = std::string(trim(value.substr(0, semicolon)));
      std::string items = value.substr(semicolon + 1);
      size_t start = 0;
      while (start <= items.size()) {
        size_t end = items.find('&', start);
        if (end == std::string::npos) end = items.size();
        std::string item(trim(std::string_view(items).substr(start, end - start)));
        if (strnicmp(item.c_str(), "CopyNewer", 7) == 0 || strnicmp(item.c_str(), "UseNewer", 6) == 0)
          entry.flags |= 0x2;
        if (strnicmp(item.c_str(), "CopyAlways", 7) == 0 || strnicmp(item.c_str(), "UseAlways", 6) == 0)
          entry.flags |= 0x1;
        if (strnicmp(item.c_str(), "CopyVersion", 7) == 0 || strnicmp(item.c_str(), "UseVersion", 6) == 0)
          entry.flags |= 0x4;
        start = end + 1;
      }
    }
    if (!entry.file.empty()) files.push_back(entry);
  });
  return files;
}

// INCOMPLETE (users, groups and access rights; sessions): nothing to read or release.
void pending_read_access_list(KRNOWorkingSet*) {}
void pending_release_users(KRNOWorkingSet*) {}
// INCOMPLETE (INI files): no agent entries are built.
void pending_set_up_agents(KRNOWorkingSet*) {}
void pending_release_agents(KRNOWorkingSet*) {}

// INCOMPLETE (HTTP client): one GET, its status line read, nothing more.
int pending_client_get(KRNOWorkingSet* ws, uint32_t port, const std::string& path) {
  int s = OSSocket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in a = port_address(ws->ws_address, port);
  int status = 0;
  std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
  if (OSConnect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      OSSend(s, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    std::string answer;
    uint64_t deadline = os_monotonic_ms() + CLIENT_WAIT_MS;
    while (answer.find('\n') == std::string::npos && answer.size() < 512) {
      uint64_t now = os_monotonic_ms();
      if (now >= deadline) break;
      pollfd p{.fd = s, .events = POLLIN, .revents = 0};
      if (poll(&p, 1, static_cast<int>(deadline - now)) <= 0) break;
      char chunk[256];
      ssize_t n = OSReceive(s, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      answer.append(chunk, static_cast<size_t>(n));
    }
    int major = 0;
    int minor = 0;
    if (std::sscanf(answer.c_str(), "HTTP/%d.%d %d", &major, &minor, &status) != 3) status = 0;
  }
  OSCloseSocket(s);
  return status;
}
