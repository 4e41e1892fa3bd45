// The extension registry: the working set's list of extension references (the host's
// extensions, the built-in Proxy extension, and the extensions of the other server
// processes of the host, read from their extension files), the matching of URLs and
// scripts to them, and this process's extension file "EX<id>.CFG".
#pragma once

#include <atomic>
#include <cstdint>

#include "web/isapi.h"
#include "web/krno.h"
#include "web/records/request.h"
#include "web/records/workingset.h"

// Flags of FindIsapi: 0 is registration, which also removes duplicates of the probe's name
// that belong to other processes.
enum : uint32_t {
  FIND_ROOT = 0x1,         // a root match counts
  FIND_NAME = 0x2,         // a name match counts
  FIND_SCRIPT_ONLY = 0x4,  // only a script match counts; nothing is removed
};

// Results of registration.
enum : int {
  REGISTER_DONE = 0,
  REGISTER_NO_MEMORY = 1,
  REGISTER_REFUSED = 2,
};

// A switch of the library (default 0): load extension files of other hosts and of ports
// nobody holds.
extern std::atomic<uint32_t> TvkKrnoAlwaysLoadKRNO;

extern "C" {

// The host's registration: 2 for a null working set, a record of the wrong size or an
// empty name; else the registration's result. Takes section 2.
KRNO_EXPORT int KRNORegisterIsapiExtension(KRNOWorkingSet* ws, KRNOIsapiExtension* extension);

// Registers the probe (completed in place) or refreshes the reference of the same name,
// URL and port; the reference through out. The caller holds section 2.
int TvkKrnoRegisterIsapiReference(KRNOWorkingSet* ws, KRNOIsapiReference* probe,
                                  KRNOIsapiReference** out);

// The registered reference whose script is the request's script path, or null. Nothing is
// registered: a script nobody registered is unknown. Takes section 2.
KRNOIsapiReference* TvkKrnoRegisterIsapi(HTTPRequestPacket* request);

// The reference that serves the URL, or null; another process's reference is bound to the
// Proxy extension's entry point, which forwards to it. Takes section 2.
KRNOIsapiReference* TvkKrnoMapUrlToExtension(KRNOWorkingSet* ws, const char* url);

// Completes the probe and walks the list; the match the flags allow, or null. *last (may be
// null) gets the list's last reference. The caller holds section 2.
KRNOIsapiReference* FindIsapi(KRNOWorkingSet* ws, KRNOIsapiReference* probe,
                              KRNOIsapiReference** last, uint32_t flags);

// Binds the entry point (the handler given, for a reference without one and without a
// module file: module files are never loaded) and, when it was bound or the reference is
// new, runs GetExtensionVersion and saves the extension file. The caller holds section 2.
void LoadIsapiReference(KRNOWorkingSet* ws, KRNOIsapiReference* reference,
                        KRNOHttpExtensionProc handler, int added);

// Rewrites this process's extension file from its own references; leaves it alone when
// there are none. The caller holds section 2.
void TvkKrnoSaveIsapiExtension(KRNOWorkingSet* ws);

// Registers the extensions of another process's extension file (port -1: of a removed
// process). The caller does not hold section 2.
void TvkKrnoReloadIsapiExtension(KRNOWorkingSet* ws, uint32_t extension_id, int32_t port);

// 1 when the extension file of the identifier lists an extension of the reference's name
// and port.
int TvkKrnoMatchIsapiName(KRNOWorkingSet* ws, uint32_t extension_id,
                          const KRNOIsapiReference* reference);

// Frees every reference with its lists; the list is empty afterwards. Takes section 2.
void TvkKrnoRemoveIsapiExtensions(KRNOWorkingSet* ws);
// Unlinks and frees one reference; the one that followed it. The caller holds section 2.
KRNOIsapiReference* TvkKrnoRemoveIsapiExtensionFromList(KRNOWorkingSet* ws,
                                                        KRNOIsapiReference* reference);

// Every field and a hex dump of the record, under the configuration category.
void DumpIsapiReference(const KRNOIsapiReference* reference);
void DumpIsapiExtension(const KRNOIsapiExtension* extension);

}

// TvkKrnoReloadIsapiExtension for a caller that holds section 2 already (the shared
// configuration's write).
void registry_reload(KRNOWorkingSet* ws, uint32_t extension_id, int32_t port, bool holding_section);

// The entry point that serves another server process's extensions by forwarding them: the
// Proxy extension's, which lies in a layer above and installs it once. Until then such an
// extension is left without one.
void registry_set_forwarder(KRNOHttpExtensionProc entry);
KRNOHttpExtensionProc registry_forwarder();
