// The Proxy's status reports: the extensions registered with this server, in summary or
// with where each runs.
#pragma once

#include <string>

#include "web/isapi.h"
#include "web/records/workingset.h"

extern "C" {

int SendStatusReportResponse(EXTENSION_CONTROL_BLOCK* ecb);
int SendStatusReportDetailResponse(EXTENSION_CONTROL_BLOCK* ecb);

}

// The target of the first link of the text ("A HREF=" in any letter case; quoted to the
// matching quote, else to '>' or a blank), or "" when it has none.
std::string TvkKrnoFindUrl(const char* text);
// The lines of where the extension runs: the first process of the shared configuration on
// its port that answers it is active and lists it; " " without a configuration.
std::string TvkKrnoFindDetails(const KRNOIsapiReference* reference, KRNOWorkingSet* ws);
