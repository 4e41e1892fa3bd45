// The extension registry: the working set's list of extension references.
// INCOMPLETE: only what start-up and dispatch need so far (registration of a reference,
// the URL-to-extension rule, saving); the extension registry replaces these.
#pragma once

#include "web/extension/isapi.h"
#include "web/server/workingset.h"

extern "C" {

// Registers a copy of the probe at the end of the list, completing its owner fields; the
// caller holds section 2. 0, or 2 for a bad probe; the new reference through out.
int TvkKrnoRegisterIsapiReference(KRNOWorkingSet* ws, const KRNOIsapiReference* probe,
                                  KRNOIsapiReference** out);
// The extension that serves the URL: the last whose name begins it (up to its end or a
// '/'), else the one named "/"; null when none.
KRNOIsapiReference* TvkKrnoMapUrlToExtension(KRNOWorkingSet* ws, const char* url);
// Writes this process's extension file.
void TvkKrnoSaveIsapiExtension(KRNOWorkingSet* ws);

}
