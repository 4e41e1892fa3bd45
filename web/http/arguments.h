// The form arguments of a request as the page engine reads them: the query string of a GET,
// the first part of a POST body, split at '&' and each argument decoded once, at the first
// read ('%' and two hexadecimal digits, '+' a blank).
#pragma once

#include "web/isapi.h"

extern "C" {

// The value of the last argument that begins with the text (a name followed by '=', any
// letter case): a pointer just after that text into the request's decoded copy, or null.
// The method is compared exactly: "post" has no arguments.
const char* LookupParameter(EXTENSION_CONTROL_BLOCK* ecb, const char* name);

}
