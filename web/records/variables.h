// The CGI server variables of a request: the table every request copies, and setting,
// appending and looking up values.
#pragma once

#include <string>

#include "web/isapi.h"
#include "web/records/request.h"

extern "C" {

// The 24 names in table order, ended by a null name.
extern const HttpVariable HttpCGIVariables[HTTP_VARIABLE_COUNT];

// Gives the request its own copy of the table, every value empty.
void TvkKrnoNewServerVariables(HTTPRequestPacket* request);

// Sets (replace 1) or appends (replace 0, after a '\n') the value of the first variable whose
// name begins with the name (any letter case). With the prefix "HTTP_" the part before the
// first colon is upper-cased and its '-' turned into '_'. No such variable: nothing.
void TvkKrnoPutServerVariable(HTTPRequestPacket* request, const char* name, const char* prefix,
                              const char* value, int replace);
// The value, or "" when the variable is absent or empty; never null.
const char* TvkKrnoLookupVariable(HTTPRequestPacket* request, const char* name);
// The first occurrence of the name inside HTTP_COOKIE (any letter case), or null.
char* TvkKrnoFindCookie(const char* name, EXTENSION_CONTROL_BLOCK* ecb);

}

// Appends the entry a variable takes for prefix and value, as TvkKrnoPutServerVariable makes it.
void server_variable_append(std::string* text, const char* prefix, const char* value);
