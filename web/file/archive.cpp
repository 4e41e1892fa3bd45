// Stored ZIP entries: the walk over local headers, every size checked against the bytes the
// file still holds before it is used, and the extraction of an entry under a name of the
// request's own.
#include "web/file/archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/fs.h"
#include "web/debug/debug.h"
#include "web/file/tagfile.h"
#include "web/http/response.h"
#include "web/os/directory.h"
#include "web/os/text.h"
#include "web/os/thread.h"
#include "web/records/stacks.h"
#include "web/records/usercache.h"

namespace {

// Finds a page inside registered ZIP files and hands out a copy of it as an ordinary file.
// CheckTranslateFile takes plain files as they are and passes archives to CheckArchive, which
// walks the local headers and has a matching entry extracted. The request's file stack links each
// extracted path to its stored name, so that a second look-up in the same request reuses the copy
// and archive_logical_path can translate back. The list of archives grows only at its head, under
// the working set section, and is read without it.
uint32_t le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
// Both halves are unsigned 32-bit values, so shifting the upper one by 16 cannot run into a sign
// bit.
uint32_t le32(const unsigned char* p) { return le16(p) | (le16(p + 2) << 16); }

// Reads exactly length bytes at the offset.
bool read_at(int fd, void* buffer, size_t length, off_t offset) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (length > 0) {
    ssize_t n = ::pread(fd, out, length, offset);
    if (n < 0 && errno == EINTR) continue;
    // The end of the file before all bytes have come counts as a failure, just like a read error.
    if (n <= 0) return false;
    out += n;
    length -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// A name that stays below the directory it is extracted to.
bool safe_entry(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return false;
  for (size_t start = 0; start <= name.size();) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    // Only a whole part of the name equal to ".." is refused: "a/../b" fails, while "a..b" passes.
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

bool same_name(const std::string& entry, const std::string& wanted) {
  // An empty wanted name matches nothing, which covers the alternative when the page does not end
  // in ".htm".
  return !wanted.empty() && entry.size() == wanted.size() &&
         strnicmp(entry.c_str(), wanted.c_str(), static_cast<uint32_t>(wanted.size())) == 0;
}

// Copies the entry's bytes to a new file beside its stored name: "<directory>/<cache
// name>-<file name>". Its path, or the stored name when no file could be made.
std::string extract(HTTPRequestPacket* request, int fd, off_t data, uint32_t size, const std::string& logical) {
  size_t slash = logical.rfind('/');
  std::string directory = logical.substr(0, slash + 1);
  std::string file = logical.substr(slash + 1);
  TvkKrnoBuildDirectory(directory.c_str());
  std::string path = file_create_unique(directory.c_str(), ("-" + file).c_str());
  if (path.empty()) return logical;
  // The file was just created under this name; O_NOFOLLOW makes the open fail if a symbolic link
  // stands there instead.
  int out = tvk::fs_open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (out >= 0) {
    unsigned char chunk[ZIP_COPY_CHUNK];
    for (uint32_t done = 0; done < size;) {
      size_t want = size - done < sizeof chunk ? size - done : sizeof chunk;
      ssize_t n = ::pread(fd, chunk, want, data + done);
      if (n <= 0 || ::write(out, chunk, static_cast<size_t>(n)) != n) break;
      done += static_cast<uint32_t>(n);
      if (static_cast<size_t>(n) < want) break;
    }
    ::close(out);
  }
  // The stored name is kept beside the path; extracted_before and archive_logical_path both depend
  // on it.
  if (TvkKrnoPushFileName(request, &request->rq_file_stack, path.c_str(), 0) == 1)
    request->rq_file_stack->fs_entry = rq_strdup(request, logical.c_str());
  return path;
}

// The file this request extracted already for the stored name, or "".
std::string extracted_before(HTTPRequestPacket* request, const std::string& logical) {
  for (const FileNameStack* f = request->rq_file_stack; f; f = f->fs_next)
    if (f->fs_entry && logical == f->fs_entry) return f->fs_path;
  return "";
}

}  // namespace

void archive_matches::iterator::skip() {
  while (at_ && !(at_->ar_name && at_->ar_file && stricmp(at_->ar_name, alias_) == 0)) at_ = at_->ar_next;
}

// Every page search asks; the head is published whole by the registration (release), so
// the list needs no section to be read.
archive_matches registered_archives(KRNOWorkingSet* ws, const std::string& alias) {
  return {std::atomic_ref<krno_archive*>(ws->ws_archives).load(std::memory_order_acquire), alias};
}

// Goes from header to header by the lengths they state and returns 1 with the path of the first
// matching entry, else 0. The position never passes the file's end, because each length is
// compared with the remaining bytes before it is added.
int CheckArchive(HTTPRequestPacket* request, const char* archive, const char* wanted, const char* alias,
                 std::string* extracted) {
  int fd = tvk::fs_open(archive, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat status {};
  // When fstat fails the total is 0, so the first test in the loop ends the walk.
  off_t total = fstat(fd, &status) == 0 ? status.st_size : 0;
  std::string looked_for = wanted ? wanted : "";
  if (!looked_for.empty() && looked_for.front() == '/') looked_for.erase(0, 1);
  std::string alternative;
  // A page asked for as "/index.htm" is looked for as "index.htm" and also as "index.frm".
  if (looked_for.size() >= 4 && stricmp(looked_for.c_str() + looked_for.size() - 4, ".htm") == 0)
    alternative = looked_for.substr(0, looked_for.size() - 4) + ".frm";

  int found = 0;
  for (off_t at = 0;;) {
    unsigned char header[ZIP_HEADER_SIZE];
    if (total - at < static_cast<off_t>(sizeof header) || !read_at(fd, header, sizeof header, at)) break;
    // Another signature or a compressed entry ends the walk instead of being skipped, so entries
    // behind it are not found.
    if (le32(header) != ZIP_SIGNATURE || le16(header + ZIP_METHOD) != 0) break;
    at += sizeof header;
    uint32_t name_length = le16(header + ZIP_NAME_LENGTH);
    uint32_t extra_length = le16(header + ZIP_EXTRA_LENGTH);
    uint32_t size = le32(header + ZIP_SIZE);
    if (name_length >= ZIP_NAME_LIMIT || name_length > total - at) break;
    std::string name(name_length, '\0');
    if (!read_at(fd, name.data(), name_length, at)) break;
    at += name_length;
    if (extra_length > total - at) break;
    at += extra_length;
    // Tested before the names are compared, so an entry that is extracted has all its bytes within
    // the file as measured.
    if (size > total - at) break;
    if (same_name(name, looked_for) || same_name(name, alternative)) {
      if (!safe_entry(name)) {
        if (DebugCategory(DEBUG_FORM)) DebugOutput("%s[%d]: entry refused\n", "CheckArchive", request->rq_connection);
        break;
      }
      char directory[KRNO_PATH_SIZE];
      TvkKrnoBuildUserXXXXPath(request, directory, sizeof directory);
      std::string logical = directory;
      // The alias becomes a directory level: "/docs" adds "docs/", while "/" alone adds nothing.
      if (alias && std::strlen(alias) > 1) logical += std::string(alias[0] == '/' ? alias + 1 : alias) + "/";
      logical += name;
      std::string before = extracted_before(request, logical);
      *extracted = before.empty() ? extract(request, fd, at, size, logical) : before;
      found = 1;
      break;
    }
    at += size;
  }
  ::close(fd);
  return found;
}

void CheckTranslateFile(HTTPRequestPacket* request, const char* candidate, std::string* result, const char* wanted,
                        const char* alias) {
  // A result that is already set is kept, so with several candidates tried in turn the first hit
  // wins.
  if (!result->empty() || candidate == nullptr || candidate[0] == '\0') return;
  struct stat status {};
  if (tvk::fs_stat(candidate, &status) != 0 || !S_ISREG(status.st_mode)) return;
  http_file_status_note(candidate, status);
  if (wanted == nullptr) {
    *result = candidate;
    return;
  }
  std::string extracted;
  // When the archive lacks the page the result stays empty, and a further candidate can still fill
  // it.
  if (CheckArchive(request, candidate, wanted, alias, &extracted)) *result = extracted;
}

std::string archive_logical_path(HTTPRequestPacket* request, const std::string& path) {
  const FileNameStack* entry = file_stack_find(request->rq_file_stack, path.c_str());
  return entry && entry->fs_entry ? entry->fs_entry : path;
}

int KRNORegisterArchive(KRNOWorkingSet* ws, const char* name, const char* archive) {
  if (ws == nullptr || name == nullptr || archive == nullptr) return 0;
  os_section_guard hold(KRNO_CS_WORKING_SET);
  bool known = false;
  // The same pair of name and file is entered once, but one name may stand for several archives.
  for (krno_archive* a = ws->ws_archives; a && !known; a = a->ar_next)
    known = stricmp(a->ar_name, name) == 0 && stricmp(a->ar_file, archive) == 0;
  if (!known) {
    auto* entry = static_cast<krno_archive*>(ws_alloc(ws, sizeof(krno_archive)));
    entry->ar_name = ws_strdup(ws, name);
    entry->ar_file = ws_strdup(ws, archive);
    entry->ar_next = ws->ws_archives;
    // The entry is complete, its link included, before this store makes it visible; the acquire in
    // registered_archives relies on that order.
    std::atomic_ref<krno_archive*>(ws->ws_archives).store(entry, std::memory_order_release);
  }
  return 0;
}
