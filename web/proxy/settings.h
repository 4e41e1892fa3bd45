// The settings the login, options and device pages post, and a management server's
// registration: applied to the working set.
#pragma once

#include <cstdint>
#include <string>

#include "web/isapi.h"

// The working set's flag bit of a login required for every page of the Proxy: the bit of the
// option AnonymousAccess, set while that option is off.
constexpr uint32_t PROXY_LOGIN_REQUIRED = 0x10;

// Applies the request's form arguments; the redirect (when given) becomes the login page
// where a change asks for one. 1, or 1015 when a login is required.
uint32_t SetObjectWorkingSet(EXTENSION_CONTROL_BLOCK* ecb, std::string* redirect);
