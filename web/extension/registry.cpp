// The extension list of a working set.
// INCOMPLETE: stands in for the extension registry (matching rules, extension files, other
// processes' extensions, script extensions); it holds the built-in Proxy extension and
// answers the dispatcher's look-ups.
#include "web/extension/registry.h"

#include <cstdio>
#include <cstring>

#include "web/os/text.h"
#include "web/os/thread.h"

namespace {

bool name_begins(const char* name, const char* url) {
  size_t n = std::strlen(name);
  return strnicmp(url, name, static_cast<uint32_t>(n)) == 0 && (url[n] == '\0' || url[n] == '/');
}

}  // namespace

extern "C" {

int TvkKrnoRegisterIsapiReference(KRNOWorkingSet* ws, const KRNOIsapiReference* probe,
                                  KRNOIsapiReference** out) {
  if (out) *out = nullptr;
  if (ws == nullptr || probe == nullptr || probe->Size != sizeof(KRNOIsapiReference) || probe->Name[0] == '\0')
    return 2;
  auto* reference = static_cast<KRNOIsapiReference*>(ws_alloc(ws, sizeof(KRNOIsapiReference), __FILE__, __LINE__));
  *reference = *probe;
  reference->Next = nullptr;
  const auto* a = reinterpret_cast<const unsigned char*>(&ws->ws_address);
  if (reference->HostName[0] == '\0')
    std::snprintf(reference->HostName, sizeof reference->HostName, "%s", ws->ws_host_name);
  if (reference->HostInetAddress[0] == '\0')
    std::snprintf(reference->HostInetAddress, sizeof reference->HostInetAddress, "%d.%d.%d.%d",
                  a[0], a[1], a[2], a[3]);
  if (reference->HostInetPort[0] == '\0')
    std::snprintf(reference->HostInetPort, sizeof reference->HostInetPort, "%u", ws_listen_port(ws));
  if (reference->Redirect[0] == '\0')
    std::snprintf(reference->Redirect, sizeof reference->Redirect, "/Proxy/%d_%d_%d_%d/%u", a[0],
                  a[1], a[2], a[3], ws_listen_port(ws));
  if (reference->DeviceId[0] == '\0')
    std::snprintf(reference->DeviceId, sizeof reference->DeviceId, "%s", ws->ws_device_id);
  KRNOIsapiReference** tail = &ws->ws_extensions;
  while (*tail) tail = &(*tail)->Next;
  *tail = reference;
  if (reference->GetExtensionVersion) reference->GetExtensionVersion(&reference->VersionInfo);
  if (out) *out = reference;
  return 0;
}

KRNOIsapiReference* TvkKrnoMapUrlToExtension(KRNOWorkingSet* ws, const char* url) {
  if (ws == nullptr || url == nullptr) return nullptr;
  KRNOIsapiReference* named = nullptr;
  KRNOIsapiReference* root = nullptr;
  OSCriticalSection(KRNO_CS_WORKING_SET, __FILE__, __LINE__);
  for (KRNOIsapiReference* r = ws->ws_extensions; r; r = r->Next) {
    if (std::strcmp(r->Name, "/") == 0)
      root = r;
    else if (name_begins(r->Name, url))
      named = r;
  }
  OSEndCriticalSection(KRNO_CS_WORKING_SET, __FILE__, __LINE__);
  return named ? named : root;
}

void TvkKrnoSaveIsapiExtension(KRNOWorkingSet*) {}

}  // extern "C"
