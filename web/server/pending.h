// The step of start-up and configuration that belongs to the HTTP client, not built yet: it
// does the least its step needs.
// INCOMPLETE (HTTP client): the client's unit replaces the function here.
#pragma once

#include <cstdint>
#include <string>

#include "web/records/workingset.h"

// GET of the path on this machine's address and the port, as the HTTP client would: the
// answer's status, or 0 when there was none within a few seconds.
int pending_client_get(KRNOWorkingSet* ws, uint32_t port, const std::string& path);
