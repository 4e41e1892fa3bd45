// The form arguments of a request: the query string of a GET, the first part of a POST
// body. They are decoded once per request, at the first read ('%' and two hexadecimal
// digits, '+' a blank), into copies of the request's own; the control block's texts stay as
// they came, so a value is never decoded a second time. The method is compared exactly:
// "post" has no arguments.
#pragma once

#include <cstdint>

#include "web/isapi.h"

extern "C" {

// The value of the last argument that begins with the text (a name followed by '=', any
// letter case): a pointer just after that text into the request's decoded copy, or null.
const char* LookupParameter(EXTENSION_CONTROL_BLOCK* ecb, const char* name);

// The whole argument text, decoded with the separator set (a '+' in it makes '+' a blank)
// at the first call of the request; every later call returns that same copy. Null when the
// method has no arguments.
char* TvkKrnoParseMethodEx(EXTENSION_CONTROL_BLOCK* ecb, const char* separators);
char* TvkKrnoParseMethod(EXTENSION_CONTROL_BLOCK* ecb);

}

// The decoded arguments one by one, in their order ("name=value" each, split at '&' before
// decoding, so an encoded "&" stays inside its value); count gets their number.
const char* const* form_arguments(EXTENSION_CONTROL_BLOCK* ecb, int32_t* count);
