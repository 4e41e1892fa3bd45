// URL to file: the extension's page directory, the path below it, default documents.
#include "web/http/mapurl.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/fs.h"
#include "web/config/redirect.h"
#include "web/http/variables.h"
#include "web/os/text.h"

namespace {

// Pairs the file looked for on disk with the name put into the mapped path.
struct default_document {
  const char* tested;
  const char* used;  // a form is announced under the page name the engine makes of it
};

// Tried in order. The last row has nothing to test and ends the search, so a directory without any
// of these files still maps to "default.htm".
constexpr default_document default_documents[] = {
    {.tested = "default.htm", .used = "default.htm"},
    {.tested = "default.frm", .used = "default.htm"},
    {.tested = "index.htm", .used = "index.htm"},
    {.tested = "index.frm", .used = "index.htm"},
    {.tested = nullptr, .used = "default.htm"},
};

// Spare characters counted into the length checks: with a limit of 260, directory and path
// together may have at most 249 characters.
constexpr size_t LENGTH_SLACK = 10;

// Anything that can be queried counts, a directory as well as a file.
bool exists(const std::string& path) {
  struct stat status {};
  return tvk::fs_stat(path.c_str(), &status) == 0;
}

}  // namespace

extern "C" {

int TvkKrnoMapUrlToPath(HTTPRequestPacket* request, const KRNOIsapiReference* extension,
                        const char* url, char* out) {
  // Nothing is written to the request or to the output buffer in this case.
  if (extension == nullptr) return 0;
  std::string base = extension->UrlBase;
  const char* target = url ? url : (request->rq_url ? request->rq_url : "");
  std::string result;
  bool mapped = false;
  if (request->rq_method == HTTP_OPTIONS && url == nullptr) {
    result = base + (std::strchr(target, '*') ? "/*" : "/");
    mapped = true;
  } else if (request->rq_method != HTTP_NONE || url != nullptr) {
    std::string path = target;
    // The extension's own URL prefix is not part of the path below its directory.
    size_t name_length = std::strlen(extension->Name);
    // The comparison ignores case; a name shorter than two characters, such as "/", is not
    // removed, so the path keeps its leading slash.
    if (name_length >= 2 && strnicmp(path.c_str(), extension->Name, static_cast<uint32_t>(name_length)) == 0)
      path.erase(0, name_length);
    if (path.size() > 1) path.erase(0, TvkKrnoSkipRedirect(path.c_str(), nullptr, nullptr));
    // Below the directory, never beside it: "x" must not make "<base>x".
    if (!path.empty() && path.front() != '/') path = std::string("/") + path;
    const std::string too_long = base + "/toolong.htm";
    // An empty path needs a slash before the document name, while one ending in a slash already
    // has it.
    if (path.empty() || path.back() == '/') {
      std::string separator = path.empty() ? "/" : "";
      for (const auto& document : default_documents) {
        if (base.size() + path.size() + separator.size() + std::strlen(document.used) + LENGTH_SLACK >=
            MAPPED_PATH_LIMIT) {
          result = too_long;
          request->rq_result = static_cast<int32_t>(KRNO_URL_TOO_LONG);
          break;
        }
        // Set before the test, so the loop leaves the accepted row's name behind: an existing
        // "default.frm" yields "default.htm".
        result = base + path + separator + document.used;
        if (document.tested == nullptr || exists(base + path + separator + document.tested)) break;
      }
    } else if (base.size() + path.size() + LENGTH_SLACK >= MAPPED_PATH_LIMIT) {
      result = too_long;
      request->rq_result = static_cast<int32_t>(KRNO_URL_TOO_LONG);
    } else {
      result = base + path;
    }
    mapped = true;
  }
  // With no method and no explicit URL nothing was mapped; variable and buffer stay untouched, yet
  // 1 is returned.
  if (mapped) {
    if (url == nullptr) TvkKrnoPutServerVariable(request, "PATH_TRANSLATED", nullptr, result.c_str(), 1);
    if (out != nullptr) std::snprintf(out, MAPPED_PATH_LIMIT, "%s", result.c_str());
  }
  return 1;
}

}  // extern "C"
