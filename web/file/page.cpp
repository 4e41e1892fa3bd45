// Page generation. A top-level page is written under a name of the request's own beside
// the page's name in the user's cache, so that two requests of one user never write or
// remove each other's page; with TargetFileDelete off it is then renamed to the page's name,
// in one step, and kept.
#include "web/file/page.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "platform/fs.h"
#include "web/config/options.h"
#include "web/debug/debug.h"
#include "web/file/form.h"
#include "web/file/search.h"
#include "web/file/tagfile.h"
#include "web/http/pageengine.h"
#include "web/http/response.h"
#include "web/os/directory.h"
#include "web/os/file.h"
#include "web/os/text.h"
#include "web/os/thread.h"
#include "web/records/stacks.h"
#include "web/records/usercache.h"

namespace {

const char* const PROCESS = "TvkKrnoProcessHtmlForm";

void trace(const HTTPRequestPacket* request, const char* what, const std::string& path) {
  if (DebugCategory(DEBUG_FORM | DEBUG_FORMSUMMARY))
    DebugOutput("%s[%d]: %s '%s'\n", PROCESS, request->rq_connection, what, path.c_str());
}

bool ends_with(const std::string& text, const char* suffix) {
  size_t n = std::strlen(suffix);
  return text.size() >= n && stricmp(text.c_str() + text.size() - n, suffix) == 0;
}

// The top level's output: the page's name in the user's cache, and the file the page is
// written to, made under a name of its own beside it.
struct page_output {
  std::string name;     // "<cache>[/<extension>]<relative>"
  std::string written;  // "<directory>/<cache name>-<file name>"
  bool existed = false;
  bool kept = false;    // renamed to its name and kept after the request
  ExtendedFile* writer = nullptr;
};

bool open_output(HTTPRequestPacket* request, const page_search& found, page_output* out) {
  char directory[KRNO_PATH_SIZE];
  if (TvkKrnoBuildShortUserXXXXPath(request, directory, sizeof directory) != 0) return false;
  std::string relative = found.relative;
  if (relative.empty()) relative = "/" + found.path.substr(found.path.rfind('/') + 1);
  out->name = std::string(directory, std::strlen(directory) - 1) +
              (found.extension.size() > 1 ? found.extension : "") + relative;
  // Until the page is written, the request has nothing to send under its name.
  request->rq_current_file = rq_strdup(request, out->name.c_str());
  struct stat status {};
  out->existed = tvk::fs_stat(out->name.c_str(), &status) == 0;
  out->kept = ws_test(request->rq_ws, OPTION_TARGET_FILE_DELETE);
  if (!out->existed) trace(request, "verify", out->name);
  TvkKrnoBuildDirectory(out->name.c_str());
  size_t slash = out->name.rfind('/');
  out->written = file_create_unique(out->name.substr(0, slash + 1).c_str(), ("-" + out->name.substr(slash + 1)).c_str());
  if (out->written.empty()) return false;
  // Removed at the request's end when it was not renamed to its name before.
  TvkKrnoPushFileName(request, &request->rq_file_stack, out->written.c_str(), 0);
  if (out->kept) trace(request, "retain", out->name);
  request->rq_current_file = rq_strdup(request, (out->kept ? out->name : out->written).c_str());
  os_section_guard hold(KRNO_CS_TEMPLATES);
  out->writer = OpenExtendedFile(request, out->written.c_str(), "wb");
  trace(request, "output", out->written);
  return true;
}

// The page engine as the answers reach it.
int process_page(EXTENSION_CONTROL_BLOCK* ecb, uint32_t code, int search, const char* path, const KRNOHtmlTags* tags) {
  uint32_t change = 0;
  return TvkKrnoProcessHtmlForm(ecb, code, search, path, tags, nullptr, &change, 0);
}

const http_page_engine engine = {.process = process_page, .close_files = extended_close_request};
[[maybe_unused]] const bool engine_installed = (http_set_page_engine(&engine), true);

}  // namespace

extern "C" {

int TvkKrnoProcessHtmlForm(EXTENSION_CONTROL_BLOCK* ecb, uint32_t code, int search, const char* path,
                           const KRNOHtmlTags* tags, ExtendedFile* output, uint32_t* change, uint32_t reference) {
  HTTPRequestPacket* request = ecb->ConnID;
  page_search found;
  found.path = path ? path : "";
  OSFileAffinity(found.path.data());
  if (search) {
    TvkKrnoSearchHtmlForm(ecb, nullptr, &found, nullptr, reference);
  } else {
    // A file of the user's cache; an ".htm" page of it is produced from the ".frm" beside it
    // and keeps its own name.
    char user[KRNO_PATH_SIZE];
    TvkKrnoGetUserXXXXPath(request, user, sizeof user);
    if (below_root(found.path, user, &found.relative)) {
      found.extension = "/";
      found.user_directory = true;
      found.is_htm = contains(found.relative, ".htm");
      if (found.is_htm && ends_with(found.path, ".htm")) found.path.replace(found.path.size() - 4, 4, ".frm");
    }
  }
  bool top = output == nullptr;
  if (top) request->rq_current_file = rq_strdup(request, found.path.c_str());
  bool process = code == HSE_REQ_SEND_AS_FORM ||
                 (code == HSE_REQ_SEND_GENERIC_FORM && found.is_htm && contains(found.path, ".frm"));
  if (!process) return 0;
  // A page is made: what the search saw of its files is no answer's any more.
  http_file_status_disarm();

  if (request->rq_form_depth >= FORM_DEPTH_LIMIT ||
      TvkKrnoPushFileName(request, &request->rq_template_stack, found.path.c_str(), 0) == 0) {
    if (output) {
      std::string comment = "<!-- Error; recursion or other error parsing " + found.path + " -->";
      ExtendedFileWrite(output, comment.c_str());
    }
    return 1;
  }
  ++request->rq_form_depth;
  page_output page;
  if (top) {
    reference = 0;
    if (open_output(request, found, &page)) output = page.writer;
  }
  ParseHtmlForm(ecb, found.path.c_str(), tags, output, change, reference);
  if (top) {
    {
      os_section_guard hold(KRNO_CS_TEMPLATES);
      TvkKrnoCloseExtendedFile(&page.writer);
    }
    const struct stat& template_status = request->rq_template_stack->fs_stat;
    if (*change != 0 || !page.existed || reference < static_cast<uint32_t>(template_status.st_mtime)) *change |= 1;
    if (page.kept && !page.written.empty()) {
      // Once renamed, the name written to is free again: it is no longer the request's to
      // remove.
      if (tvk::fs_rename(page.written.c_str(), page.name.c_str()) == 0)
        file_stack_forget(request->rq_file_stack, page.written.c_str());
      else
        request->rq_current_file = rq_strdup(request, page.written.c_str());
    }
  }
  --request->rq_form_depth;
  TvkKrnoPopFileName(request, &request->rq_template_stack);
  return 0;
}

}  // extern "C"
