// Tag files and the writer of tag functions.
#include "web/file/tagfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <string>

#include "platform/fs.h"
#include "web/debug/debug.h"
#include "web/file/extfile.h"
#include "web/os/cachename.h"
#include "web/os/thread.h"
#include "web/records/stacks.h"
#include "web/records/usercache.h"

namespace {

constexpr int NAME_ATTEMPTS = 100;  // fresh cache names tried before giving up
// Owner and group may read and write, others may only read; the process's umask can narrow this
// further.
constexpr mode_t CACHE_MODE = 0664;

void trace(const char* name, const HTTPRequestPacket* request, const char* path) {
  if (DebugCategory(DEBUG_FORM | DEBUG_ISAPICALLS))
    DebugOutput("%s[%d]: '%s'\n", name, request->rq_connection, path ? path : "");
}

}  // namespace

std::string file_create_unique(const char* directory, const char* suffix) {
  // Each round draws a new name. Only a name that already exists is worth another try; any other
  // error, such as a missing directory, ends the loop at once.
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    char name[9];
    std::string path = std::string(directory) + TvkKrnoCreateCacheName(name) + suffix;
    // Made exclusively: a name another request drew a moment ago is never shared.
    int fd = tvk::fs_open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, CACHE_MODE);
    // The descriptor is closed because only the name had to be claimed. CreateTagFile opens the
    // empty file again through the extended-file layer.
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) break;
  }
  return "";
}

extern "C" {

int CreateTagFile(HTTPRequestPacket* request) {
  if (request->rq_tag_writer != nullptr) return 1;
  char directory[KRNO_PATH_SIZE];
  if (TvkKrnoBuildUserXXXXPath(request, directory, sizeof directory) != 0) return 0;
  std::string path = file_create_unique(directory, ".frm");
  // This failure returns 0 just like success, so a caller learns the outcome from rq_tag_writer
  // and not from the result.
  if (path.empty()) return 0;
  // The name is recorded before the open, so the file is known to the request even if opening it
  // fails.
  request->rq_tag_file = rq_strdup(request, path.c_str());
  TvkKrnoPushFileName(request, &request->rq_file_stack, path.c_str(), 1);
  {
    os_section_guard hold(KRNO_CS_TEMPLATES);
    request->rq_tag_writer = OpenExtendedFile(request, path.c_str(), "wb");
  }
  trace("CreateTagFile", request, path.c_str());
  return 0;
}

void CloseTagFile(HTTPRequestPacket* request) {
  {
    os_section_guard hold(KRNO_CS_TEMPLATES);
    // The writer's address is passed so that the pointer itself can be cleared; CreateTagFile and
    // TagWrite both take a non-null pointer as an open file.
    TvkKrnoCloseExtendedFile(&request->rq_tag_writer);
  }
  trace("CloseTagFile", request, request->rq_tag_file);
}

int TagWrite(void* ecb, const char* format, ...) {
  auto* block = static_cast<EXTENSION_CONTROL_BLOCK*>(ecb);
  if (block == nullptr || block->ConnID == nullptr || format == nullptr) return -1;
  HTTPRequestPacket* request = block->ConnID;
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up the first argument list, so the second pass needs its own copy.
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<size_t>(length));
    // The size given includes the terminator, which lands on the string's own: for "abc" the
    // length is 3 and the size passed is 4.
    std::vsnprintf(text.data(), text.size() + 1, format, again);
  }
  va_end(again);
  if (length < 0 || request->rq_tag_writer == nullptr) return -1;
  if (length == 0) return 0;
  return ExtendedFileWrite(request->rq_tag_writer, text.c_str());
}

}  // extern "C"
