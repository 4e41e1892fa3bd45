// The host's updates of its extensions' status items: the texts, condition and status of a
// named item, saved in this process's extension file when they changed.
#pragma once

#include <cstdint>

#include "web/isapi.h"
#include "web/krno.h"
#include "web/records/workingset.h"

extern "C" {

// Updates a status item of every extension of that name: its messages, condition and
// status. 1 when something changed (the extension file is then saved), else 0.
KRNO_EXPORT int KRNOStatusUpdate(KRNOWorkingSet* ws, const char* extension, const char* status,
                                 uint32_t count, const KRNOMessage* messages,
                                 const uint32_t* condition, const uint32_t* status_value);

}
