// What the layers above ask of the login rules: whether a URL is exempt from login, whether
// a request comes from this host with local access on; with the sessions (session.h: the
// request's user and group, anonymous or administrator) and the users (users.h: the rights
// of the request's group on an extension's property).
#pragma once

#include <cstdint>

#include "web/records/request.h"
#include "web/security/session.h"
#include "web/security/users.h"

extern "C" {

// 1 when the request's URL begins (any letter case) with a login-exempt prefix: the built-in
// ones, then the non-empty entries of the working set's login URL list.
int TvkKrnoIsLoginUrl(HTTPRequestPacket* request);
// 1 when LocalSecurityAccess is on, this process holds its configured port and the real
// peer address is 127.0.0.1 or one of this host's addresses; never for a request another
// process forwarded.
int TvkKrnoIsLocalAccess(HTTPRequestPacket* request);
// 1 when the real peer address is a loopback address or one of this host's addresses.
int TvkKrnoIsHostAddress(HTTPRequestPacket* request);

}
