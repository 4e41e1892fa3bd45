// The page search. Two slots are filled, each by the first candidate that exists: the
// home-page slot from "<WBEM>/homepage" and the extension slot from the extension's
// directory (or the user's cache); then one of them is chosen.
#include "web/file/search.h"

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "platform/fs.h"
#include "web/file/archive.h"
#include "web/file/listing.h"
#include "web/os/text.h"
#include "web/os/thread.h"
#include "web/pool/strings.h"
#include "web/records/stacks.h"
#include "web/records/usercache.h"

namespace {

// The home-page file is one the extension base superseded at start-up, and it has not
// changed since.
bool ignored_home_page(KRNOWorkingSet* ws, const std::string& path) {
  struct stat status {};
  if (tvk::fs_stat(path.c_str(), &status) != 0) return false;
  os_section_guard hold(KRNO_CS_WORKING_SET);
  for (const krno_ignored* i = ws->ws_ignored; i; i = i->ig_next)
    if (i->ig_path && path == i->ig_path && static_cast<uint32_t>(status.st_mtime) <= i->ig_time) return true;
  return false;
}

// A directory (or a link to one) is there: a missing one, or a file in its place, holds no file.
bool directory_present(const std::string& path) {
  struct stat status {};
  return tvk::fs_stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The home-page tree is nearly always empty, and most of its candidates missing: each
// request thread keeps its listing, so one stat of the directory answers them.
thread_local directory_listing home_listing;

bool reporting(KRNOWriter writer, uint32_t reference) { return writer != nullptr && reference != KRNO_TAG_HELP; }

// The name with its final ".htm" made ".frm", or "" when it does not end with ".htm".
std::string form_of(const std::string& name) {
  if (name.size() < 4 || stricmp(name.c_str() + name.size() - 4, ".htm") != 0) return "";
  return name.substr(0, name.size() - 4) + ".frm";
}

}  // namespace

bool contains(const std::string& text, const char* part) { return TvkKrnoSubString(text.c_str(), part, 1) != nullptr; }

bool below_root(const std::string& path, const std::string& root, std::string* relative) {
  if (root.empty() || path.size() < root.size() ||
      strnicmp(path.c_str(), root.c_str(), static_cast<uint32_t>(root.size())) != 0)
    return false;
  if (path.size() > root.size() && path[root.size()] != '/' && root.back() != '/') return false;
  *relative = path.substr(root.size());
  return true;
}

void CheckFile(HTTPRequestPacket* request, const std::string& candidate, std::string* slot, const char* entry,
               const char* alias, KRNOWriter writer, uint32_t reference) {
  bool filled = false;
  if (slot->empty()) {
    CheckTranslateFile(request, candidate.c_str(), slot, entry, alias);
    filled = !slot->empty();
  }
  if (!reporting(writer, reference)) return;
  // The candidate holds the request's URL: its text is never run as a tag.
  void* context = request->rq_ecb;
  std::string shown = os_escape_tags(candidate);
  if (filled) {
    writer(context, "<tr> <td><b>%s</b> </td>", shown.c_str());
    writer(context, " <td> <b><!=FileFound>Found<!/FileFound></b> </td> </tr>\r\n");
  } else {
    writer(context, "<tr> <td>%s </td>", shown.c_str());
    writer(context, " <td> <!=FileNotFound>Not Found<!/FileNotFound> </td> </tr>\r\n");
  }
}

int TvkKrnoSearchHtmlForm(EXTENSION_CONTROL_BLOCK* ecb, const KRNOIsapiReference* extension, page_search* search,
                          KRNOWriter writer, uint32_t reference) {
  HTTPRequestPacket* request = ecb->ConnID;
  KRNOWorkingSet* ws = request->rq_ws;
  if (writer != nullptr && reference == KRNO_TAG_HELP) {
    writer(ecb, "</pre>Display the directory search paths for the target of a URL.<pre>");
  } else if (writer != nullptr) {
    writer(ecb,
           "<p>\r\n<table border=0 width=100%%><tr> <td colspan=2 width=100%% bgcolor=#006699>  <font "
           "color=#FFFFFF size=4 face=Arial>   <b>    <!=MappedFile>Mapped File:<!/MappedFile> %s\r\n   </b>  "
           "</font> </td></tr>",
           os_escape_tags(search->path).c_str());
  }
  if (extension == nullptr) extension = request->rq_extension;
  std::string name = extension ? extension->Name : "";
  std::string directory = extension ? extension->UrlBase : "";
  const std::string wbem = ws->ws_startup ? ws->ws_startup->sr_wbem_directory : "";
  const std::string home = wbem + "/homepage";
  char user[KRNO_PATH_SIZE];
  TvkKrnoGetUserXXXXPath(request, user, sizeof user);

  std::string relative;
  search->user_directory = false;
  if (!below_root(search->path, directory, &relative) && !below_root(search->path, home, &relative)) {
    if (!below_root(search->path, user, &relative)) return 0;
    name = "/";
    search->user_directory = true;
  }
  search->relative = relative;
  search->extension = name;
  search->is_htm = contains(relative, ".htm");

  std::string language = request->rq_language ? request->rq_language : "";
  std::vector<std::string> languages;
  if (strnicmp(language.c_str(), "ENG", 3) != 0 && !language.empty()) languages.push_back(language);
  languages.push_back("ENG");
  languages.push_back("");
  const std::string part_name = name.size() > 1 ? name : "";
  const archive_matches archives = registered_archives(ws, name);
  const std::string form = search->is_htm ? form_of(relative) : "";

  std::string home_slot;
  std::string extension_slot;
  bool report = reporting(writer, reference);
  // The report looks at every candidate itself.
  const directory_listing::view home_view = report ? directory_listing::view::unknown : home_listing.look(home);
  auto in_home = [&](const std::string& rest) { return home_listing.may_hold_below(home_view, rest); };
  for (const std::string& l : languages) {
    if (!home_slot.empty() && !extension_slot.empty()) break;
    const std::string part = l.empty() ? "" : "/" + l;
    bool in_cache = l.empty() && search->user_directory;
    // A language directory that is not there holds none of its candidates: one look at it
    // instead of one per candidate (the report lists every candidate all the same).
    bool home_here = report || l.empty() || !home_slot.empty() || (in_home(part) && directory_present(home + part));
    bool extension_here = report || l.empty() || !extension_slot.empty() || directory_present(directory + part);
    auto check = [&](bool here, const std::string& candidate, std::string* slot, const char* entry, const char* alias) {
      if (here) CheckFile(request, candidate, slot, entry, alias, writer, reference);
    };
    check(home_here && in_home(part + part_name + relative), home + part + part_name + relative, &home_slot,
          nullptr, nullptr);
    check(extension_here, directory + part + relative, &extension_slot, nullptr, nullptr);
    if (in_cache) check(true, user + relative, &extension_slot, nullptr, nullptr);
    if (!form.empty()) {
      check(home_here && in_home(part + part_name + form), home + part + part_name + form, &home_slot, nullptr,
            nullptr);
      check(extension_here, directory + part + form, &extension_slot, nullptr, nullptr);
      if (in_cache) check(true, user + form, &extension_slot, nullptr, nullptr);
    }
    for (const archive_pair& a : archives) {
      if (!home_slot.empty() && !extension_slot.empty()) break;
      const std::string rest = part + part_name + "/" + a.file;
      check(home_here && in_home(rest), home + rest, &home_slot, relative.c_str(), a.alias);
      check(extension_here, directory + part + "/" + a.file, &extension_slot, relative.c_str(), a.alias);
    }
  }

  std::string chosen;
  if (home_slot.empty() || extension_slot.empty()) {
    chosen = home_slot.empty() ? extension_slot : home_slot;
  } else {
    bool form_over_page = contains(home_slot, ".htm") && contains(extension_slot, ".frm");
    chosen = form_over_page || ignored_home_page(ws, home_slot) ? extension_slot : home_slot;
  }
  if (!chosen.empty()) search->path = chosen;
  if (reporting(writer, reference))
    writer(ecb,
           "<tr> <td colspan=2> <b><em><!=FileSelected>Selected File:<!/FileSelected></em></b> %s\r\n "
           "</td></tr></table><form method=get><input type=text name=Url value='<!^Url>'><input type=submit "
           "value='<!=CheckUrl>Check Url<!/CheckUrl>'>\r\n</form>",
           os_escape_tags(search->path).c_str());
  return 0;
}
