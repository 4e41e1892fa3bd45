/*
 * Keeps cookies in a file of marked, length-prefixed records and picks those to send with a
 * request. The jar_parse, jar_cookies_for, jar_store and jar_format functions work on bytes and
 * records in memory; jar_cookies and jar_receive wrap them with the file access. Receiving a
 * cookie is one read, change and replace of the whole jar under the shared-files section, so two
 * updates in this process cannot lose each other's cookie. The Set-Cookie value is stored as it
 * came and parsed again at each use.
 */
#include "web/client/cookies.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/fs.h"
#include "web/os/thread.h"

namespace {

// Words are stored low byte first, so the mark's bytes stand in the file in the order of the
// quoted text.
constexpr uint32_t JAR_MARK = 0x3E6B6F3C;  // "<ok>"
constexpr size_t JAR_FILE_LIMIT = 1 << 20;

// The parts of a cookie that matching uses.
struct parsed_cookie {
  std::string pair;  // NAME=VALUE of the first cookie
  std::string name;
  std::string path;
  bool has_path = false;
};

std::string trim(const std::string& text) {
  size_t a = text.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  size_t b = text.find_last_not_of(" \t");
  return text.substr(a, b - a + 1);
}

// Takes the first NAME=VALUE with a non-empty value as the cookie and the first Path as its path,
// looking at no more than 50 elements. For "a=1; Path=/x; b=2" the pair is "a=1" and the path
// "/x"; b is passed over because the pair is already set. An empty pair tells the callers that
// there is no usable cookie.
parsed_cookie parse_cookie(const std::string& value) {
  parsed_cookie c;
  size_t start = 0;
  for (int element = 0; element < 50 && start <= value.size(); ++element) {
    size_t end = value.find(';', start);
    std::string part = trim(value.substr(start, end == std::string::npos ? std::string::npos : end - start));
    size_t equal = part.find('=');
    std::string name = trim(part.substr(0, equal));
    std::string text = equal == std::string::npos ? std::string() : trim(part.substr(equal + 1));
    if (strcasecmp(name.c_str(), "path") == 0) {
      if (!c.has_path) c.path = text, c.has_path = true;
    } else if (strcasecmp(name.c_str(), "expires") != 0 && strcasecmp(name.c_str(), "domain") != 0 &&
               strcasecmp(name.c_str(), "secure") != 0 && !name.empty()) {
      if (c.pair.empty() && equal != std::string::npos && !text.empty()) {
        c.name = name;
        c.pair = name + "=" + text;
      }
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return c;
}

// Host part (port included) and path of an "http://" URL.
bool split_url(const std::string& url, std::string* host, std::string* path) {
  if (url.size() < 7 || strncasecmp(url.c_str(), "http://", 7) != 0) return false;
  size_t slash = url.find('/', 7);
  *host = url.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
  *path = slash == std::string::npos ? std::string("/") : url.substr(slash);
  return true;
}

bool same_host(const std::string& a, const std::string& b) {
  std::string ha, hb, pa, pb;
  return split_url(a, &ha, &pa) && split_url(b, &hb, &pb) && ha.size() == hb.size() &&
         strcasecmp(ha.c_str(), hb.c_str()) == 0;
}

void put_word(std::string* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint32_t get_word(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  // The cast to unsigned keeps a byte of 0x80 or more from being sign-extended over the higher
  // bytes. The caller makes sure that four bytes remain at the offset.
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

std::string jar_path(const char* directory, const char* name) { return std::string(directory) + "/" + name; }

std::string read_jar(const std::string& path) {
  int fd = tvk::fs_open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  std::string bytes;
  char chunk[4096];
  ssize_t n;
  while (bytes.size() < JAR_FILE_LIMIT && (n = ::read(fd, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(n));
  ::close(fd);
  return bytes;
}

}  // namespace

std::vector<jar_record> jar_parse(const std::string& bytes) {
  std::vector<jar_record> records;
  size_t at = 0;
  while (at + 8 <= bytes.size()) {
    if (get_word(bytes, at) != JAR_MARK) break;
    uint32_t length = get_word(bytes, at + 4);
    // The loop condition leaves at least 8 bytes, so the subtraction cannot wrap. A record cut off
    // at the end of the input stops the walk here.
    if (length > bytes.size() - at - 8) break;
    std::string body = bytes.substr(at + 8, length);
    size_t nul = body.find('\0');
    if (nul == std::string::npos || body.empty() || body.back() != '\0') break;
    // The first NUL ends the URL and the last byte is the cookie's NUL. With a 9-character URL and
    // "a=1" the length is 14, and the cookie is the 14 - 9 - 2 = 3 bytes from offset 10.
    records.push_back({body.substr(0, nul), body.substr(nul + 1, body.size() - nul - 2)});
    at += 8 + length;
  }
  return records;
}

std::string jar_format(const std::vector<jar_record>& records) {
  std::string out;
  for (const jar_record& r : records) {
    put_word(&out, JAR_MARK);
    put_word(&out, static_cast<uint32_t>(r.url.size() + r.cookie.size() + 2));
    out += r.url;
    out.push_back('\0');
    out += r.cookie;
    out.push_back('\0');
  }
  return out;
}

std::string jar_cookies_for(const std::vector<jar_record>& records, const std::string& url) {
  std::string host, path, result;
  if (!split_url(url, &host, &path)) return {};
  for (const jar_record& r : records) {
    if (!same_host(r.url, url)) continue;
    parsed_cookie c = parse_cookie(r.cookie);
    if (c.pair.empty()) continue;
    // The cookie's path must begin the request's path, letter case ignored: "/a" goes with "/a/b"
    // but not with "/". A cookie without a path goes with every path of its host.
    if (c.has_path && strncasecmp(c.path.c_str(), path.c_str(), c.path.size()) != 0) continue;
    if (!result.empty()) result += ", ";
    result += c.pair;
  }
  return result;
}

std::vector<jar_record> jar_store(std::vector<jar_record> records, const std::string& url, const std::string& cookie) {
  parsed_cookie added = parse_cookie(cookie);
  if (added.pair.empty()) return records;
  jar_record fresh{url, cookie};
  // Same host and name: replaced in place.
  for (jar_record& r : records)
    if (same_host(r.url, url)) {
      parsed_cookie c = parse_cookie(r.cookie);
      // The path takes no part in this test, so storing a name again for the host replaces the
      // record even when its path differs.
      if (c.name.size() == added.name.size() && strcasecmp(c.name.c_str(), added.name.c_str()) == 0) {
        r = fresh;
        return records;
      }
    }
  // Before a record of the host whose path begins the new one's, so more specific paths
  // come first; else after the host's last record; else at the end.
  size_t last_of_host = records.size();
  // With "/" stored, a new "/app" goes in front of it, as "/" begins "/app". With "/app" stored, a
  // new "/" does not match and goes after it. A stored cookie without a path compares zero
  // characters, so the new one always goes before it.
  for (size_t i = 0; i < records.size(); ++i) {
    if (!same_host(records[i].url, url)) continue;
    parsed_cookie c = parse_cookie(records[i].cookie);
    if (strncasecmp(c.path.c_str(), added.path.c_str(), c.path.size()) == 0) {
      records.insert(records.begin() + static_cast<std::ptrdiff_t>(i), fresh);
      return records;
    }
    last_of_host = i + 1;
  }
  records.insert(records.begin() + static_cast<std::ptrdiff_t>(last_of_host), fresh);
  return records;
}

std::string jar_cookies(const char* wbem_directory, const std::string& url) {
  os_section_guard hold(KRNO_CS_SHARED_FILES);
  return jar_cookies_for(jar_parse(read_jar(jar_path(wbem_directory, "COOKIE.DAT"))), url);
}

void jar_receive(const char* wbem_directory, const std::string& url, const std::string& cookie) {
  os_section_guard hold(KRNO_CS_SHARED_FILES);
  std::string path = jar_path(wbem_directory, "COOKIE.DAT");
  std::string bytes = jar_format(jar_store(jar_parse(read_jar(path)), url, cookie));
  std::string fresh = jar_path(wbem_directory, "COOKIE.$U$");
  // A file left over from an interrupted update would make the exclusive create below fail.
  tvk::fs_unlink(fresh.c_str());
  int fd = tvk::fs_open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  // The data is flushed before the rename gives it the jar's name. The fsync stands first in the
  // expression so that it runs even after a short write; either failure keeps the old jar.
  written = ::fsync(fd) == 0 && written;
  ::close(fd);
  // The rename replaces the jar in one step: a crash leaves the old jar or the new one.
  if (!written || tvk::fs_rename(fresh.c_str(), path.c_str()) != 0) tvk::fs_unlink(fresh.c_str());
}
