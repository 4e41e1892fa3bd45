// What the dispatcher asks of the login rules: whether a URL is exempt from login, whether
// a request comes from this host with local access on, whether its user is anonymous, and
// the rights of a user on an extension's property.
// INCOMPLETE (users, access rights, sessions and tokens): no session is ever logged in and
// no user has rights yet; the exempt URLs and local access are as the login rules say.
#pragma once

#include <cstdint>

#include "web/records/request.h"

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
// 1 while the request's session is anonymous: every session until logins exist.
int TvkKrnoIsAnonymousUser(HTTPRequestPacket* request);
// The rights word of the request's user on a property: 0 (none) until the access list exists.
uint32_t TvkKrnoGetAccessRights(HTTPRequestPacket* request, const KRNOPropertyList* property);

}
