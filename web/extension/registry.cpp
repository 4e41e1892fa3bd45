// The extension registry: registration and refreshing of references, the matching rules,
// URL and script look-ups, this process's extension file and the reload of other
// processes' files. Module files are never loaded: extensions come with their entry points.
#include "web/extension/registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "web/config/configuration.h"
#include "web/config/redirect.h"
#include "web/config/stored.h"
#include "web/debug/debug.h"
#include "web/extension/exfile.h"
#include "web/extension/lists.h"
#include "web/os/cachename.h"
#include "web/os/file.h"
#include "web/os/sharedfile.h"
#include "web/os/socket.h"
#include "web/os/text.h"
#include "web/os/thread.h"
#include "web/pool/pool.h"
#include "web/records/probe.h"

// Keeps the working set's linked list of extension references and finds the one that serves a URL
// or script. A registration, from the host or from another process's extension file, becomes a
// probe that FindIsapi completes and matches; the reference found is refreshed, or a new one is
// appended. LoadIsapiReference then binds an entry point and saves this process's own references
// to its file, which registry_reload reads in other processes. The list is guarded by
// KRNO_CS_WORKING_SET: the look-ups by URL and script take it themselves, while FindIsapi and the
// registration beneath them expect it to be held.
std::atomic<uint32_t> TvkKrnoAlwaysLoadKRNO{0};

namespace {

constexpr uint32_t SHARED_WAIT = 3;
// Only an empty file is tried again, so a reload reads at most three times with two pauses
// between.
constexpr int RELOAD_ATTEMPTS = 3;
const char* const RELOAD = "TvkKrnoReloadIsapiExtension";

// Counts generated extension identifiers of all working sets.
std::atomic<uint32_t> registration_counter{0};

KRNOHttpExtensionProc forwarder = nullptr;

// The shared configuration's write hands over the records of removed processes; it runs
// inside a read-write pair, under section 2.
void load_removed_process(KRNOWorkingSet* ws, uint32_t extension_id) { registry_reload(ws, extension_id, -1, true); }
// The constant exists for its initializer: the comma expression installs the loader during static
// initialization and then yields true.
[[maybe_unused]] const bool removed_process_installed = (cfg_set_removed_process_loader(load_removed_process), true);

// Taking the array by reference gives N the field's real size; a plain pointer would not compile
// here.
template <size_t N>
void terminate(char (&field)[N]) {
  field[N - 1] = '\0';
}

// stricmp tells texts of different lengths apart.
bool same_text(const char* a, const char* b) { return stricmp(a, b) == 0; }

// The prefix begins the text (any letter case) and ends at its end or before a '/'.
bool begins(const std::string& prefix, const std::string& text) {
  // The length test comes first because the last test indexes the text at the prefix's size.
  // "/app" begins "/app" and "/app/x", but not "/apple", where the character at index 4 is 'l'.
  return prefix.size() <= text.size() &&
         strnicmp(prefix.c_str(), text.c_str(), static_cast<uint32_t>(prefix.size())) == 0 &&
         (text.size() == prefix.size() || text[prefix.size()] == '/');
}

int port_of(const KRNOWorkingSet* ws) { return ws_listen_port(ws); }

bool listed(const void* rows, uint32_t count) { return rows != nullptr && count != 0; }

// This process's forwarding prefix from its address and its port word as it stands: while
// the word carries a mark no reference has this prefix.
std::string own_prefix(const KRNOWorkingSet* ws) {
  // The address is written with underscores because complete_probe turns the dots of every
  // Redirect into underscores; the two can then be compared directly. The longest result is 7 + 15
  // + 1 + 11 = 34 characters, within the 64 bytes.
  const auto* a = reinterpret_cast<const unsigned char*>(&ws->ws_address);
  char text[64];
  std::snprintf(text, sizeof text, "/Proxy/%d_%d_%d_%d/%d", a[0], a[1], a[2], a[3],
                static_cast<int>(ws_listen_port(ws)));
  return text;
}

// Fills what the probe leaves empty from this process; the root and the full path of the
// probe come back.
void complete_probe(KRNOWorkingSet* ws, KRNOIsapiReference* probe, std::string* root, std::string* full_path) {
  terminate(probe->Name);
  // The matching joins Redirect and Name without a separator and compares at '/' boundaries, so
  // every name has to start with a slash.
  if (probe->Name[0] != '/') {
    std::string name = std::string("/") + probe->Name;
    os_copy_text(probe->Name, sizeof probe->Name, name.c_str());
  }
  uint32_t prefix = TvkKrnoSkipRedirect(probe->Name, nullptr, nullptr);
  // A name that already carries a forwarding prefix supplies the Redirect itself. It is then the
  // full path as it stands, and the prefix is not put in front a second time.
  if (prefix > 0) {
    std::string text(probe->Name, prefix);
    os_copy_text(probe->Redirect, sizeof probe->Redirect, text.c_str());
  }
  if (probe->HostName[0] == '\0') os_copy_text(probe->HostName, sizeof probe->HostName, ws->ws_host_name);
  // Every request's lookup completes a probe: the texts are joined without printf, cut to
  // their fields as snprintf would.
  if (probe->HostInetAddress[0] == '\0')
    os_copy_text(probe->HostInetAddress, sizeof probe->HostInetAddress, OSInetNameToAddress(ws->ws_address));
  if (probe->HostInetPort[0] == '\0')
    os_copy_text(probe->HostInetPort, sizeof probe->HostInetPort,
                 std::to_string(static_cast<unsigned>(port_of(ws))).c_str());
  // Address and port have to be filled by now, as the prefix is made of them. With port 8080 and
  // the name "/app" the Redirect is "/Proxy/<address>/8080", the root adds a final '/', and the
  // full path ends in "/8080/app".
  if (probe->Redirect[0] == '\0') {
    std::string text = "/Proxy/";
    text.append(probe->HostInetAddress).append(1, '/').append(probe->HostInetPort);
    os_copy_text(probe->Redirect, sizeof probe->Redirect, text.c_str());
  }
  TvkKrnoStringCharSubstitution(probe->Redirect, '.', '_');
  // This has to precede the filling of DeviceId below: an empty DeviceId still tells that the
  // probe came without one and takes the startup record's base. In the other order every empty
  // UrlBase would become the Redirect.
  if (probe->UrlBase[0] == '\0')
    os_copy_text(probe->UrlBase, sizeof probe->UrlBase,
               probe->DeviceId[0] ? probe->Redirect : ws->ws_startup->sr_extension_base);
  if (probe->DeviceId[0] == '\0') os_copy_text(probe->DeviceId, sizeof probe->DeviceId, ws->ws_device_id);
  *root = std::string(probe->Redirect) + "/";
  *full_path = prefix > 0 ? std::string(probe->Name) : std::string(probe->Redirect) + probe->Name;
}

// Releases the lists before the record that points to them. The reference is not unlinked here, so
// the caller takes it out of the list or drops the whole list.
void free_reference(KRNOIsapiReference* r) {
  TvkKrnoFreeKRNOMessage(&r->Description, &r->DescriptionCount);
  FreeKRNOPropertyList(&r->Properties, &r->PropertiesCount);
  FreeKRNOStatusList(&r->Status, &r->StatusCount);
  TvkKrnoFreeMemory(r);
}

// "%s:%6.6s%2.2s:%p": device identifier, time and counter in base 32, the record's address.
void generate_extension_id(KRNOWorkingSet* ws, KRNOIsapiReference* r) {
  // Six and two digits leave room for a terminator in both arrays, and the precisions in the
  // format below keep the reading to those digits. The counter tells registrations within one
  // second apart.
  char time_digits[8];
  char counter_digits[4];
  TvkKrnoBase32Value(time_digits, static_cast<uint32_t>(std::time(nullptr)), 6);
  TvkKrnoBase32Value(counter_digits, registration_counter.fetch_add(1), 2);
  std::snprintf(r->ExtensionId, sizeof r->ExtensionId, "%s:%6.6s%2.2s:%p", ws->ws_device_id, time_digits,
                counter_digits, static_cast<void*>(r));
}

// The whole extension file of the identifier, when it could be opened and read.
bool read_extension_file(KRNOWorkingSet* ws, uint32_t id, int attempts, std::string* path, std::vector<uint8_t>* data) {
  *path = cfg_extension_file(ws, id);
  // Saving truncates the file before writing it, so a length of 0 can mean that a save is under
  // way, and only that case is tried again. A failed open, a file over the limit or a short read
  // ends the function at once.
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    int fd = TvkKrnoOpenSharedFileWithWait(path->data(), 0, F_WRLCK, 0664, SHARED_WAIT);
    if (fd < 0) return false;
    long length = filelength(fd);
    if (length > 0) {
      // Checked before the buffer is resized, so the file's length cannot ask for more memory than
      // the limit.
      if (static_cast<size_t>(length) > EX_FILE_LIMIT) {
        DebugOutput("%s: %s too long (%ld)\n", RELOAD, path->c_str(), length);
        ::close(fd);
        return false;
      }
      data->resize(static_cast<size_t>(length));
      bool whole = stored_read(fd, data->data(), data->size()) == static_cast<ssize_t>(data->size());
      ::close(fd);
      return whole;
    }
    ::close(fd);
    if (attempt < attempts) OSSleep(1000);
  }
  return false;
}

}  // namespace

extern "C" {

// Turns the host's record into a probe on the stack and registers that. The size has to match
// exactly, because the whole record is copied by its type in one assignment.
int KRNORegisterIsapiExtension(KRNOWorkingSet* ws, KRNOIsapiExtension* extension) {
  if (ws == nullptr || extension == nullptr || extension->Size != sizeof(KRNOIsapiExtension) ||
      extension->Name[0] == '\0')
    return REGISTER_REFUSED;
  // Zeroed first, so the fields the host's record does not have, such as Redirect and HostName,
  // are empty and complete_probe fills them from this process.
  KRNOIsapiReference probe{};
  static_cast<KRNOIsapiExtension&>(probe) = *extension;
  probe.Size = sizeof(KRNOIsapiReference);
  // The host's texts may fill their fields: each ends within its field.
  terminate(probe.Name);
  terminate(probe.File);
  terminate(probe.Script);
  terminate(probe.UrlBase);
  OSFileAffinity(probe.UrlBase);
  TvkKrnoRemoveTrailingSlash(probe.UrlBase);
  if (ws->ws_startup && (ws->ws_startup->sr_flags & STARTUP_HIDE_EXTENSIONS)) probe.Flags |= ISAPI_HIDDEN;
  if (DebugCategory(DEBUG_CONFIGURATION)) DumpIsapiExtension(extension);
  os_section_guard hold(KRNO_CS_WORKING_SET);
  int result = TvkKrnoRegisterIsapiReference(ws, &probe, nullptr);
  // The scheduler announces the registration to the process that holds the port.
  ws->ws_registered = 0;
  return result;
}

// Finds the probe's reference or appends a new one, then gives it the probe's texts, flags and
// lists, binds it and asks for a configuration update. A refreshed reference keeps its Name,
// Redirect and ExtensionId, and also any list for which the probe brings no rows.
int TvkKrnoRegisterIsapiReference(KRNOWorkingSet* ws, KRNOIsapiReference* probe, KRNOIsapiReference** out) {
  if (out) *out = nullptr;
  if (ws == nullptr || probe == nullptr || probe->Size != sizeof(KRNOIsapiReference) || probe->Name[0] == '\0')
    return REGISTER_REFUSED;
  KRNOIsapiReference* last = nullptr;
  // Flags of 0 make this a registration: same-named references under another prefix are removed on
  // the way. The tail comes back in last, so that appending needs no second walk.
  KRNOIsapiReference* reference = FindIsapi(ws, probe, &last, 0);
  bool added = reference == nullptr;
  if (!added) {
    // The lists the probe brings replace the reference's.
    if (listed(probe->Description, probe->DescriptionCount))
      TvkKrnoFreeKRNOMessage(&reference->Description, &reference->DescriptionCount);
    if (listed(probe->Properties, probe->PropertiesCount))
      FreeKRNOPropertyList(&reference->Properties, &reference->PropertiesCount);
    if (listed(probe->Status, probe->StatusCount)) FreeKRNOStatusList(&reference->Status, &reference->StatusCount);
  } else {
    reference = static_cast<KRNOIsapiReference*>(ws_alloc(ws, sizeof(KRNOIsapiReference)));
    *reference = *probe;
    // The assignment above copied the probe's link too, and the new reference becomes the end of
    // the list.
    reference->Next = nullptr;
    if (last)
      last->Next = reference;
    else
      ws->ws_extensions = reference;
    // An identifier that came with the probe is kept. A new one contains the record's address, so
    // it can be made only after the allocation.
    if (reference->ExtensionId[0] == '\0') generate_extension_id(ws, reference);
    // These pointers still name the probe's lists, which belong to the host or to a reload's
    // scratch group. Cleared, they make the code below take copies; otherwise the reference would
    // later free rows it does not own.
    reference->Description = nullptr;
    reference->DescriptionCount = 0;
    reference->Properties = nullptr;
    reference->PropertiesCount = 0;
    reference->Status = nullptr;
    reference->StatusCount = 0;
  }
  os_copy_text(reference->File, sizeof reference->File, probe->File);
  os_copy_text(reference->Script, sizeof reference->Script, probe->Script);
  os_copy_text(reference->UrlBase, sizeof reference->UrlBase, probe->UrlBase);
  reference->Flags = probe->Flags;
  // Port "-1" marks an extension of a removed process. It is carried over to a reference that
  // existed before, and it keeps the pending flag below from being set.
  if (std::strcmp(probe->HostInetPort, "-1") == 0) os_copy_text(reference->HostInetPort, sizeof reference->HostInetPort, "-1");
  // An empty list here means a new reference or one whose old list was just freed. The copies go
  // into the working set's own group, so they outlive the probe.
  if (reference->Description == nullptr && reference->DescriptionCount == 0)
    TvkKrnoCopyKRNOMessage(&reference->Description, &reference->DescriptionCount, probe->Description,
                           probe->DescriptionCount, &ws->ws_root, &ws->ws_group);
  if (reference->Properties == nullptr && reference->PropertiesCount == 0)
    CopyKRNOPropertyList(&reference->Properties, &reference->PropertiesCount, probe->Properties,
                         probe->PropertiesCount, &ws->ws_root, &ws->ws_group);
  if (reference->Status == nullptr && reference->StatusCount == 0)
    CopyKRNOStatusList(&reference->Status, &reference->StatusCount, probe->Status, probe->StatusCount,
                       &ws->ws_root, &ws->ws_group);
  // A new reference already received the probe's entry point with the assignment, so the handler
  // matters only for an existing reference that has none.
  LoadIsapiReference(ws, reference, probe->HttpExtensionProc, added);
  if (std::strcmp(reference->HostInetPort, "-1") != 0) ws_set(ws, WS_REGISTER_PENDING);
  if (out) *out = reference;
  TvkKrnoUpdateConfiguration(ws, 0);
  return REGISTER_DONE;
}

// Walks the whole list and remembers one candidate for each kind of match; a later reference
// replaces an earlier one of the same kind. The order of preference is applied only afterwards:
// script, path, name, root.
KRNOIsapiReference* FindIsapi(KRNOWorkingSet* ws, KRNOIsapiReference* probe, KRNOIsapiReference** last,
                              uint32_t flags) {
  if (last) *last = nullptr;
  if (ws == nullptr || probe == nullptr || probe->Size != sizeof(KRNOIsapiReference) || probe->Name[0] == '\0')
    return nullptr;
  std::string root;
  std::string full_path;
  complete_probe(ws, probe, &root, &full_path);
  KRNOIsapiReference* script_match = nullptr;
  KRNOIsapiReference* path_match = nullptr;
  KRNOIsapiReference* name_match = nullptr;
  KRNOIsapiReference* root_match = nullptr;
  KRNOIsapiReference* previous = nullptr;
  for (KRNOIsapiReference* r = ws->ws_extensions; r;) {
    std::string full = std::string(r->Redirect) + r->Name;
    bool path = begins(full, full_path);
    // Another process's extension of the probe's name gives way to the one registered now.
    if (!path && flags == 0 && std::strcmp(r->Name, "/") != 0 && same_text(r->Name, probe->Name)) {
      DebugOutput("FindIsapi: Remove Duplicate Isapi! '%s%s'\n", r->Redirect, r->Name);
      // The removal frees r and returns its successor. The variable previous stays as it was and
      // no match has been taken from r yet, so neither *last nor a result can point to the freed
      // record.
      r = TvkKrnoRemoveIsapiExtensionFromList(ws, r);
      continue;
    }
    if (r->Script[0] != '\0' && same_text(r->Script, probe->Script)) script_match = r;
    if (path) path_match = r;
    // Compares names without their prefixes, so a request for "/app/x" can find the "/app" of
    // another process.
    if (begins(r->Name, probe->Name)) name_match = r;
    // The root is the probe's Redirect plus '/', so a reference named "/" under the same Redirect
    // matches. The path test misses it for "/app": its full name ends in '/', and begins() wants
    // another '/' or the text's end after that.
    if (same_text(full.c_str(), root.c_str())) root_match = r;
    previous = r;
    r = r->Next;
  }
  if (last) *last = previous;
  if (script_match) return script_match;
  // A script look-up ends here, even when the name or path would have matched.
  if (flags & FIND_SCRIPT_ONLY) return nullptr;
  if (path_match) return path_match;
  if ((flags & FIND_NAME) && name_match) return name_match;
  if ((flags & FIND_ROOT) && root_match) return root_match;
  return nullptr;
}

// Binds the handler only when the reference has neither an entry point nor a module file name. A
// reference that is already bound and not new passes through without effect, so repeated look-ups
// do not rewrite the extension file.
void LoadIsapiReference(KRNOWorkingSet* ws, KRNOIsapiReference* reference, KRNOHttpExtensionProc handler,
                        int added) {
  bool bound = false;
  if (reference->HttpExtensionProc == nullptr) {
    if (reference->File[0] != '\0') {
      // No module is ever loaded from a file name, whoever named it.
      if (DebugCategory(DEBUG_ISAPI | DEBUG_BASIC))
        DebugOutput("LoadIsapiReference[%dw]: '%s' not loaded\n", port_of(ws), reference->File);
    } else if (handler != nullptr) {
      reference->HttpExtensionProc = handler;
      bound = true;
    }
  }
  if (bound || added) {
    if (reference->GetExtensionVersion) reference->GetExtensionVersion(&reference->VersionInfo);
    TvkKrnoSaveIsapiExtension(ws);
  }
}

KRNOIsapiReference* TvkKrnoMapUrlToExtension(KRNOWorkingSet* ws, const char* url) {
  if (ws == nullptr || url == nullptr) return nullptr;
  KRNOIsapiReference probe{};
  probe.Size = sizeof probe;
  os_copy_text(probe.Name, sizeof probe.Name, url);
  if (probe.Name[0] == '\0') return nullptr;
  os_section_guard hold(KRNO_CS_WORKING_SET);
  // Flags other than 0 keep the look-up from removing anything. An exact path is preferred, then
  // the name under any prefix, then the "/" extension of this process.
  KRNOIsapiReference* found = FindIsapi(ws, &probe, nullptr, FIND_ROOT | FIND_NAME);
  // Another process's extension: requests for it are forwarded by the Proxy extension.
  if (found != nullptr && found->HttpExtensionProc == nullptr) LoadIsapiReference(ws, found, forwarder, 0);
  return found;
}

// Looks up by script path alone. The name is taken from the path's last part only because
// FindIsapi turns away a probe without one.
KRNOIsapiReference* TvkKrnoRegisterIsapi(HTTPRequestPacket* request) {
  if (request == nullptr || request->rq_script == nullptr || request->rq_script[0] == '\0') return nullptr;
  KRNOWorkingSet* ws = request->rq_ws;
  KRNOIsapiReference probe{};
  probe.Size = sizeof probe;
  char name[OS_PATH_PART] = "";
  char extension[OS_PATH_PART] = "";
  uint32_t name_size = sizeof name;
  uint32_t extension_size = sizeof extension;
  OSSplitPath(request->rq_script, nullptr, nullptr, nullptr, nullptr, name, &name_size, extension, &extension_size);
  std::string file_name = std::string(name) + extension;
  os_copy_text(probe.Name, sizeof probe.Name, file_name.c_str());
  os_copy_text(probe.Script, sizeof probe.Script, request->rq_script);
  if (probe.Name[0] == '\0') return nullptr;
  KRNOIsapiReference* found;
  {
    // The inner block ends the section before the debug output is written.
    os_section_guard hold(KRNO_CS_WORKING_SET);
    found = FindIsapi(ws, &probe, nullptr, FIND_SCRIPT_ONLY);
  }
  if (found == nullptr && DebugCategory(DEBUG_ISAPI))
    DebugOutput("TvkKrnoRegisterIsapi[%dw]: no extension for '%s'\n", port_of(ws), request->rq_script);
  return found;
}

void TvkKrnoSaveIsapiExtension(KRNOWorkingSet* ws) {
  if (ws == nullptr || ws->ws_extension_id == 0 || ws->ws_startup == nullptr) return;
  std::string prefix = own_prefix(ws);
  std::string image;
  // References of other processes are in the same list; only those whose Redirect is this
  // process's prefix belong in its file.
  for (const KRNOIsapiReference* r = ws->ws_extensions; r; r = r->Next)
    if (same_text(r->Redirect, prefix.c_str())) ex_append_reference(image, *r);
  // The open below truncates, so returning before it is what leaves an existing file as it was.
  if (image.empty()) return;
  std::string path = cfg_extension_file(ws, ws->ws_extension_id);
  int fd = TvkKrnoOpenSharedFileWithWait(path.data(), O_CREAT | O_TRUNC, F_WRLCK, 0664, SHARED_WAIT);
  if (fd < 0) {
    DebugOutput("TvkKrnoSaveIsapiExtension[%dw]: %s not saved\n", port_of(ws), path.c_str());
    return;
  }
  if (!os_write_all(fd, image.data(), image.size()))
    DebugOutput("TvkKrnoSaveIsapiExtension[%dw]: %s write error %d\n", port_of(ws), path.c_str(), errno);
  ::close(fd);
}

void TvkKrnoReloadIsapiExtension(KRNOWorkingSet* ws, uint32_t extension_id, int32_t port) {
  registry_reload(ws, extension_id, port, false);
}

// Reads the file once, without another try when it is empty, and compares image by image. Both the
// end of the file and a damaged image end the search with what was found so far.
int TvkKrnoMatchIsapiName(KRNOWorkingSet* ws, uint32_t extension_id, const KRNOIsapiReference* reference) {
  if (ws == nullptr || reference == nullptr) return 0;
  std::string path;
  std::vector<uint8_t> data;
  if (!read_extension_file(ws, extension_id, 1, &path, &data)) return 0;
  // Whatever the images bring from the pool goes into a group of its own, which is cleared in one
  // step after the loop, on every way out of it.
  uint32_t scratch = POOL_NEW_GROUP;
  int found = 0;
  size_t offset = 0;
  for (;;) {
    KRNOIsapiReference image;
    ex_error error{};
    ex_status status = ex_read_reference(data.data(), data.size(), &offset, &image, &ws->ws_root, &scratch, &error);
    if (status != EX_IMAGE) break;
    // Ports are compared as numbers, so "080" equals "80"; names are compared without regard to
    // letter case.
    if (std::atoi(image.HostInetPort) == std::atoi(reference->HostInetPort) && same_text(image.Name, reference->Name)) {
      found = 1;
      break;
    }
  }
  TvkKrnoClearPool(ws->ws_root, scratch);
  return found;
}

void TvkKrnoRemoveIsapiExtensions(KRNOWorkingSet* ws) {
  if (ws == nullptr) return;
  os_section_guard hold(KRNO_CS_WORKING_SET);
  for (KRNOIsapiReference* r = ws->ws_extensions; r;) {
    // Read before the release, because the link lies in the record being freed.
    KRNOIsapiReference* next = r->Next;
    free_reference(r);
    r = next;
  }
  ws->ws_extensions = nullptr;
  // The pointer may refer to a reference of the list just freed, so it is cleared together with
  // it.
  ws->ws_proxy = nullptr;
}

KRNOIsapiReference* TvkKrnoRemoveIsapiExtensionFromList(KRNOWorkingSet* ws, KRNOIsapiReference* reference) {
  if (ws == nullptr || reference == nullptr) return nullptr;
  KRNOIsapiReference* next = reference->Next;
  // Walking over the links instead of the records lets the first reference be unlinked like any
  // other. A reference that is not in the list is not freed, though its successor is still
  // returned.
  for (KRNOIsapiReference** link = &ws->ws_extensions; *link; link = &(*link)->Next)
    if (*link == reference) {
      *link = next;
      if (ws->ws_proxy == reference) ws->ws_proxy = nullptr;
      free_reference(reference);
      break;
    }
  return next;
}

void DumpIsapiExtension(const KRNOIsapiExtension* e) {
  if (e == nullptr) return;
  // The precision limits how much of each text is read: registration prints the host's own record,
  // whose fields may be full and lack a terminator.
  DebugOutput("KRNOIsapiExtension: Size %u Name '%.260s' File '%.260s' Script '%.260s' UrlBase '%.260s' Flags %08X\n"
              "  Description %u/%p Properties %u/%p Status %u/%p Entry %p/%p/%p\n",
              e->Size, e->Name, e->File, e->Script, e->UrlBase, e->Flags, e->DescriptionCount,
              static_cast<void*>(e->Description), e->PropertiesCount, static_cast<void*>(e->Properties),
              e->StatusCount, static_cast<void*>(e->Status), reinterpret_cast<void*>(e->GetExtensionVersion),
              reinterpret_cast<void*>(e->HttpExtensionProc), reinterpret_cast<void*>(e->TerminateExtension));
}

void DumpIsapiReference(const KRNOIsapiReference* r) {
  if (r == nullptr) return;
  DumpIsapiExtension(r);
  DebugOutput("KRNOIsapiReference: Redirect '%s' DeviceId '%s' ExtensionId '%s' HostName '%s' Address '%s' Port '%s'"
              " Version %08X '%s'\n",
              r->Redirect, r->DeviceId, r->ExtensionId, r->HostName, r->HostInetAddress, r->HostInetPort,
              r->VersionInfo.dwExtensionVersion, r->VersionInfo.lpszExtensionDesc);
  // The dump shows the reference in the form that is written to the extension file, not its layout
  // in memory.
  std::string image;
  ex_append_reference(image, *r);
  DebugHexDump("KRNOIsapiReference", image.data(), static_cast<int>(image.size()));
}

}  // extern "C"

void registry_set_forwarder(KRNOHttpExtensionProc entry) { forwarder = entry; }

KRNOHttpExtensionProc registry_forwarder() { return forwarder; }

// Reads the file as a whole, checks its first reference and registers the images one after the
// other. The port decides their fate: -1 keeps them as those of a removed process, 0 deletes the
// file, and another value gives them that port.
void registry_reload(KRNOWorkingSet* ws, uint32_t extension_id, int32_t port, bool holding_section) {
  if (ws == nullptr || ws->ws_startup == nullptr) return;
  std::string path;
  std::vector<uint8_t> data;
  if (!read_extension_file(ws, extension_id, RELOAD_ATTEMPTS, &path, &data)) return;
  // The first reference tells whether the file is this host's and whole.
  uint32_t first = data.size() >= 4 ? stored_u32(data.data()) : 0xFFFFFFFF;
  char host[261] = "";
  if (data.size() >= EX_REFERENCE_SIZE)
    os_copy_text(host, sizeof host, reinterpret_cast<const char*>(data.data() + EX_HOST_NAME));
  bool always = TvkKrnoAlwaysLoadKRNO.load() != 0;
  // With fewer than four bytes, first is 0xFFFFFFFF and fails the comparison. The switch lifts
  // only the host name test; a file that is too short is deleted in either case.
  if (first > data.size() || data.size() < EX_REFERENCE_SIZE || (!always && !same_text(host, ws->ws_host_name))) {
    DebugOutput("%s: invalid (%d > %d) || ('%s' != '%s')\n", RELOAD, static_cast<int>(first),
                static_cast<int>(data.size()), host, ws->ws_host_name);
    tvk::fs_unlink(path.c_str());
    return;
  }
  // The images' lists live in this group only until registration has copied them, so it can be
  // cleared at the end.
  uint32_t scratch = POOL_NEW_GROUP;
  size_t offset = 0;
  for (;;) {
    KRNOIsapiReference image;
    ex_error error{};
    ex_status status = ex_read_reference(data.data(), data.size(), &offset, &image, &ws->ws_root, &scratch, &error);
    if (status == EX_END) break;
    if (status != EX_IMAGE) {
      DebugOutput("%s\n", ex_error_text(RELOAD, status, error).c_str());
      break;
    }
    if (port == -1) {
      // Address and Redirect stay as the file has them, so the extension remains listed under its
      // former URL prefix.
      os_copy_text(image.HostInetPort, sizeof image.HostInetPort, "-1");
    } else if (port == 0) {
      DebugOutput("%s: port is 0\n", RELOAD);
      tvk::fs_unlink(path.c_str());
      break;
    } else {
      // Rebuilt by the matcher from the port the process holds now.
      image.HostInetAddress[0] = '\0';
      image.Redirect[0] = '\0';
      // Only the low 16 bits form the port text: 73616 (0x11F90) gives "8080". With address and
      // Redirect emptied, complete_probe builds the new prefix from this text.
      std::snprintf(image.HostInetPort, sizeof image.HostInetPort, "%u", static_cast<unsigned>(port & 0xFFFF));
      if (!TvkKrnoIsPortBound(static_cast<uint32_t>(port), ws) && !always) {
        DebugOutput("%s: remove %s\n", RELOAD, path.c_str());
        tvk::fs_unlink(path.c_str());
        break;
      }
      // This process's own port: its extensions are in the list already, so reading stops and the
      // file stays.
      if (port == port_of(ws)) break;
    }
    int result;
    {
      // The guard is made only for a caller that does not hold the section. It covers one
      // registration at a time, so other threads can use the list between two images.
      std::optional<os_section_guard> hold;
      if (!holding_section) hold.emplace(KRNO_CS_WORKING_SET, krno_place::current());
      result = TvkKrnoRegisterIsapiReference(ws, &image, nullptr);
    }
    if (result != REGISTER_DONE) break;
  }
  TvkKrnoClearPool(ws->ws_root, scratch);
}
