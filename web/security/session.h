// Sessions: every request is tied to a numbered session of the user who sends it through the
// cookie "Torvek-KRND=", whose token is a digest over the cookie's fields, the client's
// address and the user's password digest. The login step of each request, the session and
// sequence tables, the tokens of the other processes of the host, and the checks that sit on
// sessions.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "web/records/request.h"

constexpr const char* SESSION_COOKIE = "Torvek-KRND=";
constexpr uint32_t TorvekCookieLength = 12;
constexpr uint32_t COOKIE_PREFIX_LENGTH = 68;  // name, four fields and 32 token characters
constexpr time_t CookieExpiration = 900;       // seconds a session or slot stays without use
constexpr uint32_t SESSION_LIMIT = 100;

// Token versions of the cookie.
enum : uint32_t {
  TOKEN_NONE = 0,
  TOKEN_SESSION = 1,
  TOKEN_ADMINISTRATOR = 2,
  TOKEN_PROXY = 3,
  TOKEN_PASSWORD = 4,
};

struct HttpSession {
  HttpSession* next;
  uint32_t user;      // names the cache directory "USER%04X"
  uint32_t sequence;  // current sequence number
  char user_name[64];
  char group[64];
  time_t created;
  time_t last_use;
  uint32_t reserved;  // carried in proxy tokens
  uint32_t requests;  // live requests in it (atomic): such a session is never taken over
  // The sessions by last use, ties in table order (the order a take-over looks in).
  HttpSession* older;
  HttpSession* newer;
  uint32_t position;  // place in the table
};

// A session's sequence numbers: the current one and the one before stay valid.
struct OutstandingSequences {
  OutstandingSequences* next;
  uint32_t current;  // 0: a free slot
  char current_user[64];
  uint32_t previous;
  char previous_user[64];
  time_t when;     // last rotation
  uint32_t owner;  // the session the numbers were issued to
  uint32_t index;  // place in the slot list
};

// The fields of a session cookie.
struct session_cookie {
  uint32_t daemon;
  uint32_t user;
  uint32_t sequence;
  uint32_t version;
  std::string token;  // to the next ';'
  std::string text;   // from the name to the next ';'
};

// The cookie at text (its name first), when its four fields are whole hexadecimal
// numbers: true and the fields.
bool session_parse_cookie(const char* text, session_cookie* cookie);

// The clock of sessions and slots; tests set their own.
void session_set_clock(time_t (*clock)());
// The request is done with its session: from now on the session may be taken over by
// another client (its cache directory goes then). Once per request that joined one.
void session_leave(HTTPRequestPacket* request);

// The version-2 text of a header's session cookie for the user "administrator", as this
// process presents it to another process of the host; empty when the text holds no sound
// cookie or the administrator has no password.
std::string TvkKrnoAdministratorToken(KRNOWorkingSet* ws, const char* header);

extern "C" {

// The login step of a request: its session, user, group and the cookie its answer carries.
// 1 when the presented token was accepted.
int TvkKrnoUpdateUserToken(HTTPRequestPacket* request);
// The request's session cookie (without expiry) into out (256 bytes); its length to *length
// when given.
char* TvkKrnoGenerateSessionKey(HTTPRequestPacket* request, char* out, uint32_t* length);
// A header text whose session cookie becomes a version-3 token of the forwarding session, in
// the memory root given; the text itself when it holds no sound session cookie.
char* TvkKrnoCreateProxyToken(const char* header, const char* digest, uint32_t sequence, uint32_t reserved,
                              uint32_t* root, uint32_t* group);
// The user's (null: "anonymous") password digest, or null; when found the request's
// session takes the user's group.
const char* TvkKrnoGetPasswordHash(HTTPRequestPacket* request, const char* user);
int TvkKrnoIsAnonymousUser(HTTPRequestPacket* request);
int TvkKrnoIsAdministratorGroup(HTTPRequestPacket* request);
int TvkKrnoSetLoginInProgress(HTTPRequestPacket* request);
void TvkKrnoLogoutUser(HTTPRequestPacket* request);
// Removes "<wbem>/cache/USER%04X" and all below it (links as links).
void TvkKrnoDeleteUserDirectory(KRNOWorkingSet* ws, uint32_t user);
// Frees the sessions and slots.
void TvkKrnoReleaseSessions(KRNOWorkingSet* ws);

// The position-weighted checksum of a password-change token: 1 when the text's last 8 hex
// digits equal the sum over the 32 digest characters and the text's first 32, the
// character at position i weighted i + 1.
int VerifyPasswordChecksum(const char* digest, const char* text);
// Each hex digit of text becomes the exclusive-or of it with key's digit at that position.
void XorAsciiHexString(char* text, const char* key);

}
