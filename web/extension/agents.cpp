// Agent entries from the agents' INI files.
#include "web/extension/agents.h"

#include <cstring>
#include <string>
#include <vector>

#include "web/config/inifile.h"
#include "web/debug/debug.h"
#include "web/extension/registry.h"
#include "web/os/file.h"
#include "web/os/text.h"
#include "web/os/thread.h"
#include "web/pool/pool.h"

namespace {

// A name whose part from its first '.' is ".ini" (any letter case): AGENT.INI, not agent.cfg.ini.
bool ini_name(const char* name) {
  const char* dot = std::strchr(name, '.');
  return dot != nullptr && stricmp(dot, ".ini") == 0;
}

// Names come back in the order the search yields them, without the directory. Subdirectories are
// passed over and not searched, and a directory without matches gives an empty vector.
std::vector<std::string> ini_files_of(const std::string& directory) {
  std::vector<std::string> names;
  std::string pattern = directory + "/*.*";
  FindFileInformation found{};
  OSFindHandle search = OSFindFirstFile(pattern.c_str(), &found);
  // A search that found nothing is FIND_NONE and skips the loop. After that, a result of 0 from
  // OSFindNextFile means that found holds another entry.
  for (bool more = search != FIND_NONE; more; more = OSFindNextFile(search, &found) == 0)
    if ((found.ff_attributes & FIND_DIRECTORY) == 0 && ini_name(found.ff_name)) names.emplace_back(found.ff_name);
  if (search != FIND_NONE) OSFindClose(search);
  return names;
}

AgentEntry* new_entry(KRNOWorkingSet* ws, const char* name, const char* directory) {
  auto* entry = static_cast<AgentEntry*>(ws_alloc(ws, sizeof(AgentEntry)));
  // The zeroing leaves next and files null, so a fresh entry already ends both lists.
  std::memset(entry, 0, sizeof *entry);
  os_copy_text(entry->name, sizeof entry->name, name);
  os_copy_text(entry->directory, sizeof entry->directory, directory);
  return entry;
}

void add_files(KRNOWorkingSet* ws, AgentEntry* entry, const std::vector<std::string>& names) {
  // The tail is the address of the link to fill next, so the first file needs no special case and
  // the list keeps the order of the names.
  KRNOIniFiles** tail = &entry->files;
  for (const auto& name : names) {
    auto* record = static_cast<KRNOIniFiles*>(ws_alloc(ws, sizeof(KRNOIniFiles)));
    std::memset(record, 0, sizeof *record);
    os_copy_text(record->file_name, sizeof record->file_name, name.c_str());
    *tail = record;
    tail = &record->next;
  }
}

// The [AgentConfiguration] values of one file; the first field whose name the entry's name
// begins takes a value.
void parse_ini(KRNOWorkingSet* ws, KRNOIniFiles* record, const char* text) {
  struct field {
    const char* name;
    char** value;
  };
  const field fields[] = {{"Name", &record->Name},
                          {"Description", &record->Description},
                          {"Version", &record->Version},
                          {"NavigationFile", &record->NavigationFile},
                          {"HelpContents", &record->HelpContents},
                          {"HelpIndex", &record->HelpIndex},
                          {"HelpMap", &record->HelpMap}};
  const char* cursor = nullptr;
  uint32_t length = 0;
  char name[INI_NAME_SIZE];
  char value[INI_VALUE_SIZE];
  for (;;) {
    TvkKrnoGetSectionRecord(text, "AgentConfiguration", &cursor, &length, name, sizeof name, value, sizeof value);
    // A length of 0 means that the section has no further record.
    if (length == 0) break;
    // An empty name must not reach the comparison below: with a length of 0 it would match the
    // first field.
    if (value[0] == '\0' || name[0] == '\0') continue;
    // The table's order decides between shortened names: "N" sets Name and not NavigationFile,
    // "Help" sets HelpContents, and "HelpM" gets as far as HelpMap. A longer name such as "Names"
    // matches nothing.
    for (const auto& f : fields)
      if (strnicmp(name, f.name, static_cast<uint32_t>(std::strlen(name))) == 0) {
        // When a key is repeated the last value wins, and the earlier copy is released first.
        if (*f.value) TvkKrnoFreeMemory(*f.value);
        *f.value = ws_strdup(ws, value);
        break;
      }
  }
}

}  // namespace

extern "C" {

void SetUpAgentConfiguration(KRNOWorkingSet* ws) {
  // This call enters and leaves the section by itself and sets ws_agents to null, so the guard is
  // taken only afterwards.
  DeleteAgentConfiguration(ws);
  os_section_guard hold(KRNO_CS_WORKING_SET);
  AgentEntry* first = nullptr;
  AgentEntry** tail = &first;
  for (KRNOIsapiReference* r = ws->ws_extensions; r; r = r->Next) {
    // Extensions with an empty or one-character Name get no entry.
    if (std::strlen(r->Name) <= 1) continue;
    AgentEntry* entry = new_entry(ws, r->Name, r->UrlBase);
    add_files(ws, entry, ini_files_of(entry->directory));
    *tail = entry;
    tail = &entry->next;
  }
  std::string ini_directory = std::string(ws->ws_startup->sr_wbem_directory) + "/ini";
  std::vector<std::string> loose = ini_files_of(ini_directory);
  // The loose files get an entry only when there are some, whereas an extension has one even
  // without files.
  if (!loose.empty()) {
    AgentEntry* entry = new_entry(ws, "NonKRNO", ini_directory.c_str());
    add_files(ws, entry, loose);
    *tail = entry;
  }
  for (AgentEntry* entry = first; entry; entry = entry->next)
    for (KRNOIniFiles* record = entry->files; record; record = record->next) {
      std::string path = std::string(entry->directory) + "/" + record->file_name;
      // A file that yields no text keeps its record, with all seven values null.
      if (char* text = TvkKrnoReadOnlyIniFile(ws, path.c_str())) {
        parse_ini(ws, record, text);
        TvkKrnoFreeMemory(text);
      }
    }
  // The list is attached only when complete, still under the section, so readers holding it never
  // meet half-filled entries.
  ws->ws_agents = first;
}

void DeleteAgentConfiguration(KRNOWorkingSet* ws) {
  os_section_guard hold(KRNO_CS_WORKING_SET);
  auto* entry = static_cast<AgentEntry*>(ws->ws_agents);
  while (entry) {
    // Each record is unlinked before it is released, and its seven texts go before the record that
    // points to them.
    while (KRNOIniFiles* record = entry->files) {
      entry->files = record->next;
      for (char* text : {record->Name, record->Description, record->Version, record->NavigationFile,
                         record->HelpContents, record->HelpIndex, record->HelpMap})
        if (text) TvkKrnoFreeMemory(text);
      TvkKrnoFreeMemory(record);
    }
    // The link is read before the entry holding it is released.
    AgentEntry* next = entry->next;
    TvkKrnoFreeMemory(entry);
    entry = next;
  }
  ws->ws_agents = nullptr;
  if (DebugCategory(DEBUG_HOMEPAGE)) DebugOutput("DeleteAgentConfiguration: \n");
}

}  // extern "C"
