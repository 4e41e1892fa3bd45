// The translation look-up.
#include "web/file/translate.h"

#include <cstring>
#include <string>
#include <vector>

#include "web/debug/debug.h"
#include "web/file/archive.h"
#include "web/file/extfile.h"
#include "web/file/search.h"
#include "web/file/token.h"
#include "web/os/text.h"
#include "web/os/thread.h"
#include "web/records/stacks.h"
#include "web/records/usercache.h"

namespace {

const char* const LOOKUP = "LookUpTranslation";

bool trace() { return DebugCategory(DEBUG_FORM) != 0; }

// The marker's name: after "<!=" or "<!/", up to '=' or '>'.
std::string marker_name(const char* token) {
  // Skipping three bytes is valid because copy_text calls this only for tokens that begin with one
  // of the two markers. "<!=Title>" and "<!/Title>" both give "Title".
  std::string name = token + 3;
  size_t end = name.find_first_of("=>");
  return end == std::string::npos ? name : name.substr(0, end);
}

// Copies the text between the name's markers through the writer.
int copy_text(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, const std::string& path, const std::string& wanted) {
  HTTPRequestPacket* request = ecb->ConnID;
  ExtendedFile* file;
  {
    // The section is left again before the loop: GetToken takes it for one token at a time, so the
    // writer runs without it.
    os_section_guard hold(KRNO_CS_TEMPLATES);
    file = OpenExtendedFile(request, path.c_str(), "rb");
  }
  if (trace()) DebugOutput("%s[%d]: open '%s'\n", LOOKUP, request->rq_connection, path.c_str());
  int found = 0;
  bool copying = false;
  char token[TOKEN_CAPACITY];
  while (file && GetToken(file, token, sizeof token) > 0) {
    bool marker = std::strncmp(token, "<!=", 3) == 0 || std::strncmp(token, "<!/", 3) == 0;
    if (!marker) {
      // The token goes out as an argument of "%s", so a percent sign in the text is not taken as a
      // format.
      if (copying) writer(ecb, "%s", token);
      continue;
    }
    // Markers of other names are dropped, even between the wanted pair, while the text around them
    // is still copied.
    if (stricmp(marker_name(token).c_str(), wanted.c_str()) != 0) continue;
    found = 1;
    // The end marker stops the copy; without one the text runs to the end of the file.
    if (token[2] == '/') break;
    copying = true;
  }
  os_section_guard hold(KRNO_CS_TEMPLATES);
  TvkKrnoCloseExtendedFile(&file);
  return found;
}

}  // namespace

int LookUpTranslation(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, const char* directory, const char* page,
                      const char* extension, const char* name) {
  HTTPRequestPacket* request = ecb->ConnID;
  const char* language = request->rq_language;
  if (writer == nullptr || language == nullptr || language[0] == '\0' || name == nullptr) return 0;
  KRNOWorkingSet* ws = request->rq_ws;
  const std::string wbem = ws->ws_startup ? ws->ws_startup->sr_wbem_directory : "";
  const std::string base = directory ? directory : "";
  std::string wanted = name;
  std::string alias;
  std::string relative;
  bool named = false;
  // "Title=common" looks for "Title" in "/common.fmg", so the page's path plays no part and the
  // alias comes from the caller's extension.
  if (size_t equal = wanted.find('='); equal != std::string::npos) {
    relative = "/" + wanted.substr(equal + 1);
    wanted.erase(equal);
    alias = extension ? extension : "";
    named = true;
  } else {
    const char* own = request->rq_extension ? request->rq_extension->Name : "";
    alias = std::strlen(own) > 1 ? own : "";
    char user[KRNO_PATH_SIZE];
    TvkKrnoGetUserXXXXPath(request, user, sizeof user);
    std::string template_path = archive_logical_path(request, page ? page : "");
    // The first root that holds the template supplies the relative path, tried in the order
    // extension directory, home-page tree, user path. A template outside these has no translation
    // file.
    if (!below_root(template_path, base, &relative) && !below_root(template_path, wbem + "/homepage", &relative) &&
        !below_root(template_path, user, &relative))
      return 0;
  }
  const std::string part = std::string("/") + language;
  // The language directory is added again below, so a leading one is removed. For "ger",
  // "/ger/menu.frm" becomes "/menu.frm"; the slash test keeps "/german/menu.frm" whole.
  if (relative.size() > part.size() && strnicmp(relative.c_str(), part.c_str(), static_cast<uint32_t>(part.size())) == 0 &&
      relative[part.size()] == '/')
    relative.erase(0, part.size());
  if (named || TvkKrnoStringTruncate(relative.data(), ".frm")) {
    // The truncation works on the raw buffer, so the string's length must be brought back to the
    // NUL before the new ending is appended.
    relative.resize(std::strlen(relative.c_str()));
    relative += ".fmg";
  }

  std::string chosen;
  // With language "ger", alias "/mail" and relative path "/menu.fmg", these are
  // "/homepage/ger/mail/menu.fmg" under the wbem directory and "/ger/menu.fmg" under the
  // extension's directory.
  std::vector<std::string> candidates = {wbem + "/homepage" + part + alias + relative, base + part + relative};
  for (const std::string& candidate : candidates) {
    if (trace()) DebugOutput("%s[%d]: '%s'\n", LOOKUP, request->rq_connection, candidate.c_str());
    CheckTranslateFile(request, candidate.c_str(), &chosen, nullptr, nullptr);
  }
  // Archives are consulted only when neither plain file was chosen. The relative path then names
  // the member inside the archive.
  if (chosen.empty()) {
    // An empty alias is looked up as "/".
    const std::string archive_alias = alias.size() >= 2 ? alias : "/" + alias;
    for (const archive_pair& a : registered_archives(ws, archive_alias)) {
      CheckTranslateFile(request, (wbem + "/homepage" + part + alias + "/" + a.file).c_str(), &chosen,
                         relative.c_str(), a.alias);
      CheckTranslateFile(request, (base + part + "/" + a.file).c_str(), &chosen, relative.c_str(), a.alias);
    }
  }
  if (chosen.empty()) {
    if (trace()) DebugOutput("%s[%d]: no file\n", LOOKUP, request->rq_connection);
    return 0;
  }
  // The choice of file is final: when it lacks the name the result is 0, and no other candidate is
  // read.
  int found = copy_text(ecb, writer, chosen, wanted);
  if (found && trace()) DebugOutput("%s[%d]: %s in %s\n", LOOKUP, request->rq_connection, wanted.c_str(), chosen.c_str());
  return found;
}
