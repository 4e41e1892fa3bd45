// The page language of a request: the browser's Accept-Language against the language table.
#pragma once

#include <cstdint>

#include "web/isapi.h"
#include "web/records/request.h"

struct language_row {
  const char* tag;
  const char* code;  // empty: the row never matches
};

extern "C" {

extern const language_row LanguageSelection[123];

// The request's language: the default, "ENG" for English-only extensions, or the code of
// the first listed tag the table knows, the default winning whenever any tag maps to it.
void CheckLanguageSupport(HTTPRequestPacket* request, const KRNOIsapiReference* extension);

}
