// The configuration run, the service threads, the name check against a running server,
// archives and home-page files.
#include "web/server/configure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "web/config/configuration.h"
#include "web/config/inifile.h"
#include "web/config/options.h"
#include "web/debug/debug.h"
#include "web/discovery/discovery.h"
#include "web/extension/agents.h"
#include "web/extension/registry.h"
#include "web/http/ecb.h"
#include "web/os/cachename.h"
#include "web/os/file.h"
#include "web/os/system.h"
#include "web/os/text.h"
#include "web/os/thread.h"
#include "web/pool/pool.h"
#include "web/pool/strings.h"
#include "web/proxy/proxy.h"
#include "web/records/probe.h"
#include "web/security/users.h"
#include "web/client/client.h"
#include "web/server/port.h"
#include "web/server/scheduler.h"

namespace {

// Only this much of a file is searched, so a mark that starts beyond the first 8192 bytes counts
// as no mark.
constexpr size_t VERSION_READ = 8192;

// A port of 0 gets no mark, as there is no port to try first. KRNOConnection tests the same bit to
// decide whether a failed listening socket is worth reconfiguring.
void mark_try_first(KRNOWorkingSet* ws) {
  os_section_guard hold(KRNO_CS_WORKING_SET);
  if (ws_listen_port(ws) != 0) ws_set_port_word(ws, ws_port_word(ws) | PORT_TRY_AGAIN);
}

// A version of 0.0 alone is ambiguous; read tells a file that opened but has no mark from one that
// could not be opened.
struct doc_version {
  int major = 0;
  int minor = 0;
  bool read = false;
};

// The "<!DOCVERSION "major.minor"" of the file's first bytes; 0.0 when there is none.
doc_version read_doc_version(const char* path) {
  doc_version version;
  int fd = tvk::fs_open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return version;
  version.read = true;
  std::string text(VERSION_READ, '\0');
  ssize_t n = ::read(fd, text.data(), text.size());
  ::close(fd);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  const char* mark = TvkKrnoSubString(text.c_str(), "<!DOCVERSION", 1);
  if (mark == nullptr) return version;
  // 12 is the length of "<!DOCVERSION". At least one space must follow, and only the first mark
  // found is examined.
  const char* p = mark + 12;
  if (!std::isspace(static_cast<unsigned char>(*p))) return version;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  int major = 0;
  int minor = 0;
  // The parts are compared as numbers, not as a decimal: "2.10" gives 2 and 10, which ranks above
  // "2.9".
  if (std::sscanf(p, "\"%d.%d\"", &major, &minor) == 2) {
    version.major = major;
    version.minor = minor;
  }
  return version;
}

// Any letter case; stricmp tells texts of different lengths apart.
bool same_name(const char* a, const char* b) { return stricmp(a, b) == 0; }

// The extensions of the other server processes, which the owner of the well-known port
// serves by forwarding; a server that does not own it only follows its own record's port.
void reload_others(KRNOWorkingSet* ws, const std::vector<krno_process_record>& load) {
  bool owner = ws_listen_port(ws) == WELL_KNOWN_PORT;
  for (const krno_process_record& record : load) {
    if (!owner && record.pr_extension_id != ws->ws_extension_id) continue;
    if (same_name(record.pr_name, KRNO_DELETED_RECORD)) continue;
    uint32_t port = record.pr_port & PORT_MASK;
    // Records without the marker, and those of versions 1.21 and 1.31, are reloaded without first
    // being asked whether they are active.
    bool old = record.pr_marker != KRNO_RECORD_MARKER ||
               (record.pr_version[0] == 1 && (record.pr_version[1] == 21 || record.pr_version[1] == 31));
    if (DebugCategory(DEBUG_STARTUP | DEBUG_BASIC)) {
      char digits[8];
      TvkKrnoBase32Value(digits, record.pr_extension_id, 6);
      DebugOutput("%s[%dw]: load EX%s '%s' %08X\n", "TvkKrnoConfigureHTTPServer", ws_listen_port(ws), digits,
                  record.pr_name, port);
    }
    // This server's own extensions are never reloaded into it.
    bool own = same_name(record.pr_name, ws->ws_startup->sr_server_name);
    // The check sends an HTTP request and waits for its status, so it comes last, after the tests
    // that cost nothing.
    if (!own && port != 0 && (old || TvkKrnoCheckActive(ws, port, record.pr_name) == CHECK_ACTIVE))
      TvkKrnoReloadIsapiExtension(ws, record.pr_extension_id, static_cast<int32_t>(port));
    if (!owner) UpdateIsapiPort(ws, port);
  }
}

// An extension's registration request (support code 2002) runs the configuration again.
void run_registration(KRNOWorkingSet* ws) { TvkKrnoConfigureHTTPServer(ws, 0, nullptr); }
// The constant exists for its initializer: the comma expression installs the handler during static
// initialization and then yields true. The handler's run has flags 0, so it rereads the files and
// reloads extensions but does not touch the port connection.
[[maybe_unused]] const bool registration_installed = (ecb_set_registration_handler(run_registration), true);

bool process_is_active(KRNOWorkingSet* ws, uint32_t port, const char* name) {
  return TvkKrnoCheckActive(ws, port, name) == CHECK_ACTIVE;
}
[[maybe_unused]] const bool proxy_calls_installed =
    (proxy_set_server_calls({.is_active = process_is_active, .configure_discovery = TvkKrnoConfigureActiveDiscovery}),
     true);

}  // namespace

extern "C" {

// The result gates the steps: once it is nonzero, connecting, reloading and discovery are skipped.
// A nonzero value passed in through given skips the whole configuration, leaving only the run
// count and the agent setup.
int TvkKrnoConfigureHTTPServer(KRNOWorkingSet* ws, uint32_t flags, int* given) {
  const char* name = "TvkKrnoConfigureHTTPServer";
  os_section_guard configuring(KRNO_CS_SERVER_CONFIG);
  ++ws->ws_configuration_runs;
  int result = given ? *given : 0;
  if (result != 0 || (flags & CONFIGURE_RECONNECT_ONLY)) {
    if (result == 0) {
      mark_try_first(ws);
      result = ConnectPort(ws);
    }
  } else {
    SetOptionDefaults(ws);
    TvkKrnoLoadIniFiles(ws);
    TvkKrnoSaveTvkkrndIniFile(ws);
    // The table is replaced by the read; a file locked beyond the wait keeps the current one.
    TvkKrnoReadACL(ws);

    // The process records of the shared configuration give this server its extension id
    // and port, and the other servers to reload.
    std::vector<krno_process_record> load;
    {
      // One hold spans the read, the use and the write back, so no other thread that takes this
      // section changes the configuration in between. The records are copied to load because the
      // reloads run after the section is released.
      os_section_guard hold(KRNO_CS_WORKING_SET);
      TvkKrnoReadConfiguration(ws);
      if (cfg_header_is_ours(ws)) {
        const auto* cfg = static_cast<const krno_configuration*>(ws->ws_configuration);
        if (const krno_process_record* own = cfg_find_record(ws, ws->ws_startup->sr_server_name)) {
          ws->ws_extension_id = own->pr_extension_id;
          // A recorded port of 0 leaves the present port word alone. The whole word is taken over
          // here, flag bits included, whereas reload_others masks them off.
          if (own->pr_port != 0) ws_set_port_word(ws, own->pr_port);
        }
        load.assign(cfg->cf_records, cfg->cf_records + cfg->cf_count);
      }
      TvkKrnoWriteConfiguration(ws);
    }

    if ((flags & CONFIGURE_CHECK_ACTIVE) && result == 0) {
      result = static_cast<int>(TvkKrnoCheckActive(ws, 0, nullptr));
      // With the name not active and nobody on the well-known port, the remembered port is
      // dropped. For example, a server recorded on 8081 gets port word 0, mark_try_first then
      // leaves it unmarked, and ConnectPort starts without a preferred port.
      if (result == 0 && ws_listen_port(ws) != WELL_KNOWN_PORT &&
          !TvkKrnoIsPortBound(WELL_KNOWN_PORT, ws)) {
        {
          os_section_guard hold(KRNO_CS_WORKING_SET);
          ws_set_port_word(ws, 0);
        }
        if (DebugCategory(DEBUG_PORT)) DebugOutput("ConfigureHTTPServer:Port=0;start from scratch\n");
      }
    }
    if ((flags & CONFIGURE_CONNECT) && result == 0) {
      mark_try_first(ws);
      result = ConnectPort(ws);
      // This depends only on a previous port being set, not on what ConnectPort returned.
      if (ws->ws_previous_port != 0) {
        UpdateIsapiPort(ws, ws->ws_previous_port);
        if (DebugCategory(DEBUG_PORT | DEBUG_BASIC))
          DebugOutput("%s[%dw]: UpdateConfiguration to have correct port #'s()\n", name, ws_listen_port(ws));
        os_section_guard hold(KRNO_CS_WORKING_SET);
        TvkKrnoUpdateConfiguration(ws, 0);
      }
    }
    if (result == 0 && ws_listen_port(ws) == 0)
      DebugOutput("%s[%dw]: port not defined\n", name, ws_listen_port(ws));
    // The reloads wait until the port is settled, since reload_others decides by the listening
    // port which records this server handles.
    if (result == 0 && (flags & CONFIGURE_NO_RELOAD) == 0 && !ws_test(ws, WS_PORT_DEAD)) reload_others(ws, load);
  }
  if (ws->ws_extensions != nullptr) SetUpAgentConfiguration(ws);
  if (result == 0) {
    TvkKrnoConfigureActiveDiscovery(ws);
    {
      os_section_guard hold(KRNO_CS_WORKING_SET);
      // The flags must be tested before the next line clears them. After a failed run they stay
      // set, and KRNOConnection, finding no listening socket but WS_RECONFIGURING still set, tries
      // again unless the server is stopping.
      if (ws_test(ws, WS_RECONFIGURING) && !ws_test(ws, WS_PORT_DEAD)) ws->ws_registered = 0;
      ws_clear(ws, WS_RECONFIGURING | WS_PORT_DEAD);
    }
    if (DebugCategory(DEBUG_PORT)) {
      char stamp[64];
      DebugOutput("%s[%d]: done %s", name, ws_listen_port(ws), os_time_stamp(stamp, sizeof stamp));
    }
  }
  if (given) *given = result;
  return result;
}

// Each run that ends with result 0 comes through here, reconnections included, so both starts have
// to cope with being called again.
void TvkKrnoConfigureActiveDiscovery(KRNOWorkingSet* ws) {
  scheduler_start(ws);
  discovery_start(ws);
}

uint32_t TvkKrnoCheckActive(KRNOWorkingSet* ws, uint32_t port, const char* name) {
  if (ws == nullptr) return 0;
  if (port == 0) port = ws_listen_port(ws);
  if (port == 0 || !TvkKrnoIsPortBound(port, ws)) return 0;
  {
    // The section is released before the request goes out: serve_connection needs it, so a check
    // of this process's own port could not be answered while it was held.
    os_section_guard hold(KRNO_CS_WORKING_SET);
    ws->ws_check_answer = 0;
  }
  uint32_t root = ws->ws_root;
  uint32_t group = ws->ws_group;
  char* path = TvkKrnoDuplicateString("/Proxy/Verify?Name=", &root, &group);
  TvkKrnoTranslateString(&path, name ? name : ws->ws_startup->sr_server_name, &root, &group);
  int status = client_get_status(ws, port, path);
  TvkKrnoFreeMemory(path);
  // The answer is stored and read back under one hold, so a check running at the same time on
  // another thread cannot change what this call returns.
  os_section_guard hold(KRNO_CS_WORKING_SET);
  ws->ws_check_answer = status == 200 ? CHECK_ACTIVE : 0;
  uint32_t answer = ws->ws_check_answer;
  return answer;
}

// Compares each file matching a configured pattern with its counterpart under the home page and
// puts outdated counterparts at the head of ws_ignored. It copies and deletes nothing.
void ExamineHomePage(KRNOWorkingSet* ws) {
  const char* name = "ExamineHomePage";
  const KRNOStartupRecord* record = ws->ws_startup;
  const char* cursor = nullptr;
  for (;;) {
    uint32_t length = 0;
    uint32_t flags = 0;
    char file[INI_VALUE_SIZE];
    TvkKrnoGetHomePageFile(ws, &cursor, &length, file, sizeof file, &flags);
    // A length of 0 ends the list, while an entry with a length but an empty file name is only
    // skipped.
    if (length == 0) break;
    if (file[0] == '\0') continue;
    const struct {
      std::string file;
      uint32_t flags;
    } entry{.file = file, .flags = flags};
    std::string source_pattern = std::string(record->sr_extension_base) + "/" + entry.file;
    // Found files sit in the pattern's directory; their targets in the same place below
    // the home page.
    std::string relative_directory;
    if (size_t slash = entry.file.rfind('/'); slash != std::string::npos)
      relative_directory = entry.file.substr(0, slash + 1);
    FindFileInformation found{};
    OSFindHandle search = OSFindFirstFile(source_pattern.c_str(), &found);
    for (bool more = search != FIND_NONE; more; more = OSFindNextFile(search, &found) == 0) {
      if (found.ff_attributes & FIND_DIRECTORY) continue;
      std::string source = std::string(record->sr_extension_base) + "/" + relative_directory + found.ff_name;
      std::string target = std::string(record->sr_wbem_directory) + "/homepage/" + relative_directory + found.ff_name;
      struct stat status {};
      bool exists = tvk::fs_stat(target.c_str(), &status) == 0;
      // Flag 0x1 supersedes the target unconditionally, 0x2 when the source was written later, and
      // 0x4 by document version. With 0x2, a source time of 1200 supersedes a target of 1000, but
      // equal times do not.
      bool superseded = !exists || (entry.flags & 0x1);
      bool newer = false;
      if (!superseded) {
        newer = found.ff_write_time > static_cast<uint32_t>(status.st_mtime);
        superseded = newer && (entry.flags & 0x2);
      }
      // The time comparison is passed on as the tie, so with equal versions the later file wins.
      if (!superseded && (entry.flags & 0x4))
        superseded = CheckHomePageVersion(&ws->ws_root, &ws->ws_group, source.c_str(), target.c_str(), newer) != 0;
      // A missing target also counts as superseded, but there is no file to list and status holds
      // no time for it.
      if (superseded && exists) {
        os_section_guard hold(KRNO_CS_WORKING_SET);
        auto* ignored = static_cast<krno_ignored*>(ws_alloc(ws, sizeof(krno_ignored)));
        ignored->ig_path = ws_strdup(ws, target.c_str());
        ignored->ig_length = static_cast<uint32_t>(target.size());
        ignored->ig_time = static_cast<uint32_t>(status.st_mtime);
        ignored->ig_next = ws->ws_ignored;
        ws->ws_ignored = ignored;
      } else if (!superseded && DebugCategory(DEBUG_STARTUP)) {
        DebugOutput("%s: %s exists\n", name, target.c_str());
      }
    }
    OSFindClose(search);
  }
}

int CheckHomePageVersion(uint32_t*, uint32_t*, const char* source, const char* target, int tie) {
  const char* name = "CheckHomePageVersion";
  if (DebugCategory(DEBUG_STARTUP)) DebugOutput("%s: '%s' to '%s'\n", name, source, target);
  doc_version from;
  doc_version to;
  {
    os_section_guard hold(KRNO_CS_SHARED_FILES);
    from = read_doc_version(source);
    to = read_doc_version(target);
  }
  int result = 0;
  // A source that cannot be opened yields 0, so it does not displace a target. A target without a
  // mark is 0.0 and loses to any positive version. The minor number counts only when the majors
  // agree: source 2.0 against target 1.9 gives 1.
  if (from.read && !to.read)
    result = 1;
  else if (from.read && to.read) {
    if (to.major != from.major)
      result = to.major < from.major;
    else if (to.minor != from.minor)
      result = to.minor < from.minor;
    else
      result = tie;
  }
  if (DebugCategory(DEBUG_STARTUP)) DebugOutput("%s: '%s' %snewer version\n", name, source, result ? "" : "not ");
  return result;
}

}  // extern "C"
