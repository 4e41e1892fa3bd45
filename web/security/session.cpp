// Sessions, sequence slots and tokens.
#include "web/security/session.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/root.h"
#include "web/config/configuration.h"
#include "web/config/options.h"
#include "web/debug/debug.h"
#include "web/os/httpdate.h"
#include "web/os/text.h"
#include "web/os/thread.h"
#include "web/pool/pool.h"
#include "web/pool/strings.h"
#include "web/records/usercache.h"
#include "web/records/variables.h"
#include "web/security/login.h"
#include "web/security/md5.h"
#include "web/security/users.h"

namespace {

constexpr size_t TOKEN_TEXT_LIMIT = 512;
constexpr size_t SESSION_KEY_SIZE = 256;
constexpr const char* ANONYMOUS = "anonymous";
constexpr const char* LOGIN_IN_PROGRESS = "login in progress...";
constexpr const char* ADMINISTRATOR = "administrator";

time_t system_clock() { return std::time(nullptr); }
time_t (*session_clock)() = system_clock;
time_t now() { return session_clock(); }

// The two numbers of each slot, in slot-list order beside the list: a take-over frees the
// slots holding its session's number, and looking through these is far cheaper than
// walking the slots themselves.
struct slot_numbers {
  uint32_t current;
  uint32_t previous;
};

struct krno_sessions {
  HttpSession* sessions;
  OutstandingSequences* slots;
  OutstandingSequences* last_slot;
  slot_numbers* numbers;
  OutstandingSequences** slot_at;
  uint32_t slot_count;
  uint32_t slot_room;
  HttpSession* last_session;  // of the table
  uint32_t count;       // sessions in the table
  HttpSession* oldest;  // by last use, then table order
  HttpSession* newest;
};

krno_sessions* tables(KRNOWorkingSet* ws) {
  if (ws->ws_sessions == nullptr) {
    auto* t = static_cast<krno_sessions*>(ws_alloc(ws, sizeof(krno_sessions)));
    if (t == nullptr) return nullptr;
    std::memset(t, 0, sizeof *t);
    ws->ws_sessions = t;
  }
  return static_cast<krno_sessions*>(ws->ws_sessions);
}

HttpSession* session_of(HTTPRequestPacket* request) { return static_cast<HttpSession*>(request->rq_session); }

// Removes "<wbem>/cache/USER%04X" and all below it; true when it is gone.
bool remove_user_directory(KRNOWorkingSet* ws, uint32_t user) {
  // Most users never had a cache: one failed look, made without building strings on the
  // heap, costs far less than a removal walk.
  char name[PATH_MAX];
  if (user_cache_directory(ws->ws_startup->sr_wbem_directory, user, name, sizeof name) == nullptr) return false;
  char path[PATH_MAX];
  if (tvk::rooted_path(path, sizeof path, name) != 0) return false;
  struct stat status {};
  if (lstat(path, &status) != 0 && errno == ENOENT) return true;
  std::error_code error;
  std::filesystem::remove_all(path, error);
  return !error;
}

// The cache of a taken-over session's former client. Taken-over sessions come here on every
// login: once a take-over found the directory gone, the next ones of the number look again
// only when a request has made one since.
void remove_former_cache(KRNOWorkingSet* ws, uint32_t user) {
  if (user_cache_known_absent(ws, user)) return;
  user_cache_note_absent(ws, user);
  if (!remove_user_directory(ws, user)) user_cache_note_made(ws, user);
}

bool hex_field(const char* text, int digits, uint32_t* value) {
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    char c = text[i];
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    v = v * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::toupper(c) - 'A' + 10));
  }
  *value = v;
  return true;
}

// The address word: the peer's IPv4 bytes read as a little-endian number; that of 127.0.0.1
// while IpSecurity is off.
uint32_t address_word(const HTTPRequestPacket* request) {
  static const uint8_t loopback[4] = {127, 0, 0, 1};
  const uint8_t* a = ws_test(request->rq_ws, OPTION_IP_SECURITY) ? loopback : request->rq_peer_address;
  return uint32_t(a[0]) | uint32_t(a[1]) << 8 | uint32_t(a[2]) << 16 | uint32_t(a[3]) << 24;
}

// The 32-digit base token into out, or empty when its text would be too long.
void base_token_into(uint32_t daemon, uint32_t user, uint32_t sequence, uint32_t address, const char* digest,
                     char (&out)[MD5_TEXT_SIZE]) {
  char text[TOKEN_TEXT_LIMIT];
  const char* tail = digest ? digest : "";
  size_t prefix = std::strlen(SESSION_COOKIE);
  size_t tail_length = std::strlen(tail);
  size_t n = prefix + 28 + tail_length;
  if (n >= sizeof text) {
    DebugOutput("CreateSecurityToken[%d]: buffer overflow check failed\n", static_cast<int>(n));
    out[0] = '\0';
    return;
  }
  std::memcpy(text, SESSION_COOKIE, prefix);
  char* at = os_put_hex(text + prefix, daemon, 8);
  at = os_put_hex(at, user & 0xFFFF, 4);
  at = os_put_hex(at, sequence, 8);
  at = os_put_hex(at, address, 8);
  std::memcpy(at, tail, tail_length + 1);
  TvkKrnoMD5Buffer(text, out);
}

std::string base_token(uint32_t daemon, uint32_t user, uint32_t sequence, uint32_t address, const char* digest) {
  char out[MD5_TEXT_SIZE];
  base_token_into(daemon, user, sequence, address, digest, out);
  return out;
}

std::string md5_of(const std::string& text) {
  char out[MD5_TEXT_SIZE];
  TvkKrnoMD5Buffer(text.c_str(), out);
  return out;
}

// A copy of the user's digest under section 2 into out (empty for an unknown user).
void digest_into(KRNOWorkingSet* ws, const char* name, char (&out)[sizeof krno_user::us_digest]) {
  os_section_guard hold(KRNO_CS_WORKING_SET);
  const krno_user* user = user_find(ws, name);
  os_copy_text(out, sizeof out, user ? user->us_digest : "");
}

// A copy of the user's digest under section 2; false for an unknown user.
bool digest_of(KRNOWorkingSet* ws, const char* name, std::string* digest, std::string* group = nullptr) {
  os_section_guard hold(KRNO_CS_WORKING_SET);
  const krno_user* user = user_find(ws, name);
  if (user == nullptr) return false;
  *digest = user->us_digest;
  if (group) *group = user->us_group;
  return true;
}

// A login proof needs a user with a password.
bool proof_digest(KRNOWorkingSet* ws, const char* name, std::string* digest) {
  return name != nullptr && digest_of(ws, name, digest) && digest->size() == 32;
}

// Numbers for sequence slots come from the kernel in batches: one call for many requests,
// made before the sessions section is taken. 0 when the kernel gave none.
constexpr size_t DRAWN_BATCH = 32;

uint32_t draw_number() {
  thread_local uint32_t batch[DRAWN_BATCH];
  thread_local size_t left = 0;
  for (int tries = 0; tries < 2; ++tries) {
    while (left > 0) {
      uint32_t value = batch[--left];
      batch[left] = 0;
      if (value != 0) return value;
    }
    if (getrandom(batch, sizeof batch, 0) == static_cast<ssize_t>(sizeof batch)) left = DRAWN_BATCH;
  }
  return 0;
}

// The drawn number, or one made from the clock and the salt when none was drawn.
uint32_t fresh_number(uint32_t drawn, uint32_t salt) {
  uint32_t value = drawn;
  while (value == 0) {
    value = static_cast<uint32_t>(now()) * 2654435761u ^ salt ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&value));
    salt += 0x9E3779B9u;
  }
  return value;
}

// Every change of a slot's numbers goes through here, so that the list beside stays true.
void set_numbers(krno_sessions* t, OutstandingSequences* s, uint32_t current, uint32_t previous) {
  s->current = current;
  s->previous = previous;
  t->numbers[s->index] = {.current = current, .previous = previous};
}

// Slots: a slot not rotated for CookieExpiration seconds is freed. The last slot holding
// the number, else the first free one.
OutstandingSequences* find_slot(krno_sessions* t, uint32_t number) {
  OutstandingSequences* found = nullptr;
  OutstandingSequences* free_slot = nullptr;
  time_t at = now();
  for (OutstandingSequences* s = t->slots; s; s = s->next) {
    if (s->current != 0 && at - s->when > CookieExpiration) set_numbers(t, s, 0, s->previous);
    if (number != 0 && s->current != 0 && (s->current == number || s->previous == number)) found = s;
    if (s->current == 0 && free_slot == nullptr) free_slot = s;
  }
  return found ? found : free_slot;
}

OutstandingSequences* append_slot(KRNOWorkingSet* ws, krno_sessions* t) {
  if (t->slot_count == t->slot_room) {
    uint32_t room = t->slot_room ? 2 * t->slot_room : 2 * SESSION_LIMIT;
    auto* numbers = static_cast<slot_numbers*>(ws_alloc(ws, room * sizeof(slot_numbers)));
    auto* slot_at = static_cast<OutstandingSequences**>(ws_alloc(ws, room * sizeof(OutstandingSequences*)));
    if (numbers == nullptr || slot_at == nullptr) return nullptr;
    if (t->slot_count != 0) {
      std::memcpy(numbers, t->numbers, t->slot_count * sizeof(slot_numbers));
      std::memcpy(slot_at, t->slot_at, t->slot_count * sizeof(OutstandingSequences*));
      TvkKrnoFreeMemory(t->numbers);
      TvkKrnoFreeMemory(t->slot_at);
    }
    t->numbers = numbers;
    t->slot_at = slot_at;
    t->slot_room = room;
  }
  auto* slot = static_cast<OutstandingSequences*>(ws_alloc(ws, sizeof(OutstandingSequences)));
  if (slot == nullptr) return nullptr;
  std::memset(slot, 0, sizeof *slot);
  slot->index = t->slot_count++;
  t->slot_at[slot->index] = slot;
  t->numbers[slot->index] = {};
  if (t->last_slot) t->last_slot->next = slot;
  else t->slots = slot;
  t->last_slot = slot;
  return slot;
}

// Valid: a number of the session's slot; the user recorded with it.
bool valid_sequence(krno_sessions* t, uint32_t user, uint32_t number, std::string* name) {
  if (number == 0) return false;
  OutstandingSequences* slot = find_slot(t, number);
  if (slot == nullptr || slot->current == 0 || slot->owner != user) return false;
  if (slot->current == number) *name = slot->current_user;
  else if (slot->previous == number) *name = slot->previous_user;
  else return false;
  return true;
}

// Frees the slots holding the number; the last one freed, or none.
OutstandingSequences* free_slot_of(krno_sessions* t, uint32_t number) {
  OutstandingSequences* freed = nullptr;
  if (number == 0) return freed;
  for (uint32_t i = 0; i < t->slot_count; ++i)
    if (t->numbers[i].current == number || t->numbers[i].previous == number) {
      freed = t->slot_at[i];
      set_numbers(t, freed, 0, 0);
    }
  return freed;
}

void rotate(krno_sessions* t, OutstandingSequences* slot, uint32_t next, const HttpSession* session) {
  std::memcpy(slot->previous_user, slot->current_user, sizeof slot->previous_user);
  set_numbers(t, slot, next, slot->current);
  os_copy_text(slot->current_user, sizeof slot->current_user, session->user_name);
  slot->owner = session->user;
}

// A free slot given for a fresh number (one just freed) saves the walk for the first free one.
uint32_t get_sequence(KRNOWorkingSet* ws, krno_sessions* t, HttpSession* session, uint32_t number, uint32_t drawn,
                      int connection, OutstandingSequences* free_slot = nullptr) {
  OutstandingSequences* slot =
      number == 0 && free_slot != nullptr && free_slot->current == 0 ? free_slot : find_slot(t, number);
  bool fresh = false;
  if (slot != nullptr && slot->current != 0 && slot->owner != session->user) slot = nullptr;
  if (slot == nullptr || slot->current == 0) {
    if (slot == nullptr) slot = append_slot(ws, t);
    fresh = true;
  }
  if (slot == nullptr) {
    DebugOutput("GetSequenceNumber[%d]: error, no sequence created\n", connection);
    return 0;
  }
  if (fresh) {
    set_numbers(t, slot, 0, slot->previous);
    slot->current_user[0] = '\0';
  }
  // A number is also issued anew when the session's user changed since the current one:
  // each number's token is made with the digest of the user recorded with it.
  if (fresh || slot->current == number || std::strcmp(slot->current_user, session->user_name) != 0) {
    rotate(t, slot, fresh_number(drawn, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(slot))), session);
    slot->when = now();
  }
  return slot->current;
}

uint32_t set_sequence(KRNOWorkingSet* ws, krno_sessions* t, HttpSession* session, uint32_t number, uint32_t next) {
  OutstandingSequences* slot = find_slot(t, number);
  if (slot != nullptr && slot->current != 0 && slot->owner != session->user) slot = nullptr;
  if (slot == nullptr) slot = append_slot(ws, t);
  if (slot == nullptr) return 0;
  if (slot->current == 0) slot->when = now();
  rotate(t, slot, next, session);
  return slot->current;
}

// The slot freed with the session's number, if any.
OutstandingSequences* reset_anonymous(krno_sessions* t, HttpSession* s) {
  os_copy_text(s->user_name, sizeof s->user_name, ANONYMOUS);
  os_copy_text(s->group, sizeof s->group, ANONYMOUS);
  OutstandingSequences* freed = free_slot_of(t, s->sequence);
  s->sequence = 0;
  return freed;
}

// Sessions in use order: by last use, and in table order where two were last used in the
// same second. A take-over picks the first of them that no live request is in, so it needs
// no walk of the table.
bool used_before(const HttpSession* a, const HttpSession* b) {
  return a->last_use < b->last_use || (a->last_use == b->last_use && a->position < b->position);
}

void unlink_use(krno_sessions* t, HttpSession* s) {
  (s->older ? s->older->newer : t->oldest) = s->newer;
  (s->newer ? s->newer->older : t->newest) = s->older;
  s->older = s->newer = nullptr;
}

// Puts a session whose last use changed (or a new one) back in its place: looked for from
// the newest end, where a session just used belongs.
void place_use(krno_sessions* t, HttpSession* s, bool linked) {
  if (linked) {
    bool in_place = (s->older == nullptr || used_before(s->older, s)) && (s->newer == nullptr || used_before(s, s->newer));
    if (in_place) return;
    unlink_use(t, s);
  }
  HttpSession* before = t->newest;
  while (before != nullptr && used_before(s, before)) before = before->older;
  s->older = before;
  s->newer = before ? before->newer : t->oldest;
  (s->older ? s->older->newer : t->oldest) = s;
  (s->newer ? s->newer->older : t->newest) = s;
}

void touch(krno_sessions* t, HttpSession* s, time_t at) {
  s->last_use = at;
  place_use(t, s, true);
}

// The session of the user number for a cookie of this host (own), or a new one. A session
// taken over from another client sets *recycled: its cache directory is the caller's to
// delete once the section is left, and *freed the slot its number held.
HttpSession* open_session(HTTPRequestPacket* request, krno_sessions* t, bool own, uint32_t user, bool* recycled,
                          OutstandingSequences** freed) {
  KRNOWorkingSet* ws = request->rq_ws;
  HttpSession* found = nullptr;
  if (own)
    for (HttpSession* s = t->sessions; s && !found; s = s->next)
      if (s->user == user) found = s;
  time_t at = now();
  if (found != nullptr) {
    if (at - found->last_use > CookieExpiration) reset_anonymous(t, found);
    touch(t, found, at);
    return found;
  }
  if (t->count < SESSION_LIMIT) {
    auto* s = static_cast<HttpSession*>(ws_alloc(ws, sizeof(HttpSession)));
    if (s == nullptr) {
      DebugOutput("OpenHttpSession[%d]: fatal error, no session created\n", request->rq_connection);
      return nullptr;
    }
    std::memset(s, 0, sizeof *s);
    s->user = own ? user : TvkKrnoGetNextUser(ws);
    os_copy_text(s->user_name, sizeof s->user_name, ANONYMOUS);
    os_copy_text(s->group, sizeof s->group, ANONYMOUS);
    s->created = s->last_use = at;
    s->position = t->count++;
    if (t->last_session) t->last_session->next = s;
    else t->sessions = s;
    t->last_session = s;
    place_use(t, s, false);
    return s;
  }
  // All taken: the least recently used one starts again, with its number. A session a live
  // request is in keeps its cache: taking it over would remove the pages that request is
  // sending. Only when every session is in use does the oldest go.
  HttpSession* oldest = t->oldest;
  while (oldest != nullptr && std::atomic_ref<uint32_t>(oldest->requests).load(std::memory_order_relaxed) != 0)
    oldest = oldest->newer;
  if (oldest == nullptr) oldest = t->oldest;
  *recycled = true;
  *freed = reset_anonymous(t, oldest);
  oldest->created = at;
  touch(t, oldest, at);
  return oldest;
}

std::string group_of(KRNOWorkingSet* ws, const char* name) {
  std::string digest;
  std::string group;
  return digest_of(ws, name, &digest, &group) ? group : std::string(ANONYMOUS);
}

// The password change of an accepted version-4 token: the new digest of the account the
// header names, when the session's user is an administrator whose digest the checksum
// proves. True when it was changed.
bool change_password(HTTPRequestPacket* request, HttpSession* session, const std::string& token) {
  KRNOWorkingSet* ws = request->rq_ws;
  if (stricmp(session->group, ADMINISTRATOR) != 0 || request->rq_wbem_account == nullptr) return false;
  std::string digest;
  if (!proof_digest(ws, session->user_name, &digest) || token.size() != 72) return false;
  if (!VerifyPasswordChecksum(digest.c_str(), token.c_str() + 32)) return false;
  std::string fresh = token.substr(32, 32);
  XorAsciiHexString(fresh.data(), digest.c_str());
  bool changed = false;
  {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    for (auto* u = static_cast<krno_user*>(ws->ws_users); u && u->us_size != 0; ++u)
      if (stricmp(u->us_name, request->rq_wbem_account) == 0) {
        os_copy_text(u->us_digest, sizeof u->us_digest, fresh.c_str());
        user_record_check(u, u->us_check);
        changed = true;
      }
  }
  if (changed) WriteACL(ws);
  return changed;
}

// The text a presented token must equal, by its version; empty when it cannot be
// accepted. *asserted tells whether the proof covers the user-name header's user.
std::string expected_token(HTTPRequestPacket* request, const session_cookie& cookie, const std::string& slot_user,
                           bool* asserted) {
  KRNOWorkingSet* ws = request->rq_ws;
  const char* header_user = request->rq_wbem_user;
  uint32_t address = address_word(request);
  *asserted = false;
  std::string digest;
  switch (cookie.version) {
    case TOKEN_SESSION: {
      if (!digest_of(ws, slot_user.c_str(), &digest)) return {};
      return base_token(ws->ws_daemon_id, cookie.user, cookie.sequence, address, digest.c_str());
    }
    case TOKEN_ADMINISTRATOR: {
      if (!digest_of(ws, slot_user.c_str(), &digest)) return {};
      std::string base = base_token(ws->ws_daemon_id, cookie.user, cookie.sequence, address, digest.c_str());
      std::string proof;
      if (base.empty() || cookie.token.compare(0, 32, base) != 0 || !proof_digest(ws, header_user, &proof)) return {};
      *asserted = true;
      return base + md5_of(cookie.text.substr(0, COOKIE_PREFIX_LENGTH) + header_user + proof);
    }
    case TOKEN_PROXY: {
      // Only another process of this host forwards, and only to a process that does not
      // hold the well-known port.
      std::string proof;
      if (!TvkKrnoIsHostAddress(request) || ws_listen_port(ws) == WELL_KNOWN_PORT) return {};
      if (!proof_digest(ws, header_user, &proof) || cookie.text.size() < 116) return {};
      std::string copy = cookie.text;
      copy.replace(copy.size() - 32, 32, proof);
      *asserted = true;
      return cookie.token.substr(0, cookie.token.size() - 32) + md5_of(copy);
    }
    case TOKEN_PASSWORD: {
      HttpSession* session = session_of(request);
      if (session == nullptr || !digest_of(ws, session->user_name, &digest)) return {};
      std::string base = base_token(ws->ws_daemon_id, cookie.user, cookie.sequence, address, digest.c_str());
      std::string proof;
      // The header's user is taken only with the checksum made from its digest.
      *asserted = cookie.token.size() == 72 && proof_digest(ws, header_user, &proof) &&
                  VerifyPasswordChecksum(proof.c_str(), cookie.token.c_str() + 32);
      return base;
    }
    default:
      return {};  // version 0 and unknown versions: never accepted
  }
}

// "expires=" of a new cookie: now plus UserExpirationMinutes, or UserExpirationDays without them.
void cookie_expiry(char* date, size_t size) {
  time_t expires = std::time(nullptr) + (TvkKrnoUserExpirationMinutes.load() != 0
                                             ? static_cast<time_t>(TvkKrnoUserExpirationMinutes.load()) * 60
                                             : static_cast<time_t>(TvkKrnoUserExpirationDays.load()) * 86400);
  http_format_time(expires, date, size);
}

// The request's session cookie, its token made with the digest of the user named (none
// without a session).
char* session_key(HTTPRequestPacket* request, const char* user, char* out, uint32_t* length) {
  KRNOWorkingSet* ws = request->rq_ws;
  char digest[sizeof krno_user::us_digest] = "";
  if (user != nullptr) digest_into(ws, user, digest);
  char token[MD5_TEXT_SIZE];
  base_token_into(request->rq_daemon_id, request->rq_user_id, request->rq_sequence, address_word(request), digest,
                  token);
  // 12 + 24 + 32 characters: well within the key's room.
  static_assert(SESSION_KEY_SIZE > 12 + 24 + MD5_TEXT_SIZE);
  size_t prefix = std::strlen(SESSION_COOKIE);
  std::memcpy(out, SESSION_COOKIE, prefix);
  char* at = os_put_hex(out + prefix, request->rq_daemon_id, 8);
  at = os_put_hex(at, request->rq_user_id & 0xFFFF, 4);
  at = os_put_hex(at, request->rq_sequence, 8);
  at = os_put_hex(at, TOKEN_SESSION, 4);
  size_t token_length = std::strlen(token);
  std::memcpy(at, token, token_length);
  at[token_length] = '\0';
  if (length) *length = static_cast<uint32_t>(at + token_length - out);
  return out;
}

}  // namespace

bool session_parse_cookie(const char* text, session_cookie* cookie) {
  if (text == nullptr || strnicmp(text, SESSION_COOKIE, TorvekCookieLength) != 0) return false;
  const char* value = text + TorvekCookieLength;
  size_t length = std::strcspn(value, ";");
  if (length < 24) return false;
  if (!hex_field(value, 8, &cookie->daemon) || !hex_field(value + 8, 4, &cookie->user) ||
      !hex_field(value + 12, 8, &cookie->sequence) || !hex_field(value + 20, 4, &cookie->version))
    return false;
  cookie->token.assign(value + 24, length - 24);
  while (!cookie->token.empty() && std::isspace(static_cast<unsigned char>(cookie->token.back()))) cookie->token.pop_back();
  cookie->text.assign(text, TorvekCookieLength + 24 + cookie->token.size());
  return true;
}

void session_set_clock(time_t (*clock)()) { session_clock = clock ? clock : system_clock; }

void session_leave(HTTPRequestPacket* request) {
  if (HttpSession* session = session_of(request)) {
    std::atomic_ref<uint32_t>(session->requests).fetch_sub(1, std::memory_order_relaxed);
    request->rq_session = nullptr;
  }
}

std::string TvkKrnoAdministratorToken(KRNOWorkingSet* ws, const char* header) {
  const char* at = header ? TvkKrnoSubString(header, SESSION_COOKIE, 1) : nullptr;
  session_cookie cookie;
  std::string digest;
  if (at == nullptr || !session_parse_cookie(at, &cookie) || cookie.token.size() < 32 ||
      !proof_digest(ws, ADMINISTRATOR, &digest))
    return {};
  std::string prefix = cookie.text.substr(0, COOKIE_PREFIX_LENGTH);
  prefix.replace(TorvekCookieLength + 20, 4, "0002");
  return prefix + md5_of(prefix + ADMINISTRATOR + digest);
}

extern "C" {

int TvkKrnoUpdateUserToken(HTTPRequestPacket* request) {
  KRNOWorkingSet* ws = request->rq_ws;
  session_leave(request);  // one session at a time, should a caller not have left the last
  const char* cookies = TvkKrnoLookupVariable(request, "HTTP_COOKIE");
  const char* found = TvkKrnoSubString(cookies, SESSION_COOKIE, 1);
  bool add_to_variable = false;
  session_cookie cookie{};
  bool parsed = false;
  if (found == nullptr) {
    const char* all = TvkKrnoLookupVariable(request, "ALL_HTTP");
    add_to_variable = TvkKrnoSubString(all, "HTTP_TORVEK_WBEM_FLAGS: NoCookie", 1) == nullptr;
  } else {
    parsed = session_parse_cookie(found, &cookie);
  }
  // Made before the section: nothing of them is shared.
  char date[64];
  cookie_expiry(date, sizeof date);
  uint32_t drawn = draw_number();

  bool accepted = false;
  bool asserted = false;
  bool recycled = false;
  uint32_t recycled_user = 0;
  OutstandingSequences* freed = nullptr;
  char group[sizeof HttpSession::group];
  char key_user[sizeof HttpSession::user_name];
  os_copy_text(group, sizeof group, ANONYMOUS);
  HttpSession* session = nullptr;
  {
    os_section_guard hold(KRNO_CS_SESSIONS);
    krno_sessions* t = tables(ws);
    std::string token_user;
    if (t != nullptr && parsed && cookie.daemon == ws->ws_daemon_id && !cookie.token.empty() &&
        (cookie.version == TOKEN_PROXY || valid_sequence(t, cookie.user, cookie.sequence, &token_user))) {
      // The session the cookie names, to check the token against; joined only when accepted.
      HttpSession* named = nullptr;
      for (HttpSession* s = t->sessions; s && !named; s = s->next)
        if (s->user == cookie.user) named = s;
      request->rq_session = named;
      std::string expected = expected_token(request, cookie, token_user, &asserted);
      std::string presented = cookie.version == TOKEN_PASSWORD ? cookie.token.substr(0, 32) : cookie.token;
      accepted = !expected.empty() && expected == presented;
      request->rq_session = nullptr;
    }
    // A token not accepted never joins the session its cookie names.
    session = t ? open_session(request, t, accepted, accepted ? cookie.user : 0, &recycled, &freed) : nullptr;
    request->rq_session = session;
    if (session != nullptr) std::atomic_ref<uint32_t>(session->requests).fetch_add(1, std::memory_order_relaxed);
    if (session != nullptr) {
      recycled_user = session->user;
      request->rq_daemon_id = ws->ws_daemon_id;
      request->rq_user_id = session->user;
      if (accepted) {
        if (asserted && request->rq_wbem_user != nullptr)
          os_copy_text(session->user_name, sizeof session->user_name, request->rq_wbem_user);
        std::string user_group = group_of(ws, session->user_name);
        if (std::strcmp(session->user_name, ANONYMOUS) == 0 || std::strcmp(session->user_name, LOGIN_IN_PROGRESS) == 0)
          user_group = session->user_name;
        os_copy_text(session->group, sizeof session->group, user_group.c_str());
        os_copy_text(group, sizeof group, session->group);
        if (cookie.version == TOKEN_PASSWORD) {
          request->rq_password_change = 1;
          if (change_password(request, session, cookie.token)) request->rq_password_change = 0;
        }
      }
      uint32_t next;
      if (accepted && cookie.version == TOKEN_PROXY) {
        uint32_t forwarded = 0;
        hex_field(cookie.token.c_str() + 32, 8, &forwarded);
        next = set_sequence(ws, t, session, cookie.sequence, forwarded);
      } else if (accepted && cookie.sequence != 0 && std::strcmp(group, ANONYMOUS) == 0 && TvkKrnoIsLoginUrl(request)) {
        next = cookie.sequence;
      } else {
        next = get_sequence(ws, t, session, accepted ? cookie.sequence : 0, drawn, request->rq_connection, freed);
      }
      if (TvkKrnoIsLocalAccess(request)) {
        os_copy_text(session->user_name, sizeof session->user_name, ADMINISTRATOR);
        os_copy_text(session->group, sizeof session->group, ADMINISTRATOR);
        os_copy_text(group, sizeof group, ADMINISTRATOR);
      }
      session->sequence = next;
      request->rq_sequence = next;
      os_copy_text(key_user, sizeof key_user, session->user_name);
    }
  }
  // A session taken over loses the cache of its former client; no other request can reach
  // that cache through the session any more, so the removal needs no section.
  if (recycled) remove_former_cache(ws, recycled_user);

  char key[SESSION_KEY_SIZE];
  session_key(request, session ? key_user : nullptr, key, nullptr);
  if (add_to_variable) {
    if (cookies[0]) {
      std::string value = std::string(cookies) + "; " + key;
      TvkKrnoPutServerVariable(request, "HTTP_COOKIE", nullptr, value.c_str(), 1);
    } else {
      TvkKrnoPutServerVariable(request, "HTTP_COOKIE", nullptr, key, 1);
    }
  }
  // The answer's cookie and the request's group in one block.
  char texts[sizeof key + sizeof date + sizeof group + 32];
  char* at = texts;
  auto put = [&at](const char* text) {
    size_t length = std::strlen(text);
    at = static_cast<char*>(std::memcpy(at, text, length)) + length;
  };
  put(key);
  put("; expires=");
  put(date);
  put("; path=/");
  *at++ = '\0';
  size_t group_at = static_cast<size_t>(at - texts);
  put(group);
  *at++ = '\0';
  auto length = static_cast<size_t>(at - texts);
  auto* block = static_cast<char*>(rq_alloc(request, length));
  std::memcpy(block, texts, length);
  request->rq_set_cookie = block;
  request->rq_user_group = block + group_at;
  if (DebugCategory(DEBUG_SECURITY))
    DebugOutput("TvkKrnoUpdateUserToken[%d]: user %04X group '%s' %s\n", request->rq_connection,
                request->rq_user_id & 0xFFFF, request->rq_user_group, accepted ? "accepted" : "new session");
  return accepted ? 1 : 0;
}

char* TvkKrnoGenerateSessionKey(HTTPRequestPacket* request, char* out, uint32_t* length) {
  const HttpSession* session = session_of(request);
  return session_key(request, session ? session->user_name : nullptr, out, length);
}

char* TvkKrnoCreateProxyToken(const char* header, const char* digest, uint32_t sequence, uint32_t reserved,
                              uint32_t* root, uint32_t* group) {
  if (header == nullptr) return nullptr;
  std::string text(header);
  size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  text.erase(0, start);
  const char* at = TvkKrnoSubString(text.c_str(), SESSION_COOKIE, 1);
  session_cookie cookie;
  // A cookie too short for its prefix is left as it is.
  if (at == nullptr || !session_parse_cookie(at, &cookie) || cookie.token.size() < 32)
    return TvkKrnoDuplicateString(header, root, group);
  size_t name = static_cast<size_t>(at - text.c_str());
  std::string rest = cookie.text.substr(COOKIE_PREFIX_LENGTH);
  std::string made = cookie.text.substr(0, COOKIE_PREFIX_LENGTH);
  made.replace(TorvekCookieLength + 20, 4, "0003");
  char numbers[17];
  std::snprintf(numbers, sizeof numbers, "%08X%08X", sequence, reserved);
  made += numbers;
  std::string proof = digest && std::strlen(digest) == 32 ? digest : std::string(32, '0');
  made += proof;
  made += rest;
  made.replace(COOKIE_PREFIX_LENGTH + 16, 32, md5_of(made));
  std::string result = text.substr(0, name) + made;
  return TvkKrnoDuplicateString(result.c_str(), root, group);
}

const char* TvkKrnoGetPasswordHash(HTTPRequestPacket* request, const char* user) {
  HttpSession* session = session_of(request);
  if (session == nullptr) return nullptr;
  std::string digest;
  std::string group;
  if (!digest_of(request->rq_ws, user ? user : ANONYMOUS, &digest, &group)) return nullptr;
  {
    os_section_guard hold(KRNO_CS_SESSIONS);
    os_copy_text(session->group, sizeof session->group, group.c_str());
  }
  return rq_strdup(request, digest.c_str());
}

int TvkKrnoIsAnonymousUser(HTTPRequestPacket* request) {
  os_section_guard hold(KRNO_CS_SESSIONS);
  const HttpSession* session = session_of(request);
  return session == nullptr || std::strcmp(session->user_name, ANONYMOUS) == 0 ? 1 : 0;
}

int TvkKrnoIsAdministratorGroup(HTTPRequestPacket* request) {
  os_section_guard hold(KRNO_CS_SESSIONS);
  const HttpSession* session = session_of(request);
  return session != nullptr && std::strcmp(session->group, ADMINISTRATOR) == 0 ? 1 : 0;
}

int TvkKrnoSetLoginInProgress(HTTPRequestPacket* request) {
  os_section_guard hold(KRNO_CS_SESSIONS);
  HttpSession* session = session_of(request);
  if (session == nullptr || std::strcmp(session->user_name, ANONYMOUS) != 0) return 0;
  os_copy_text(session->user_name, sizeof session->user_name, LOGIN_IN_PROGRESS);
  os_copy_text(session->group, sizeof session->group, LOGIN_IN_PROGRESS);
  return 1;
}

void TvkKrnoLogoutUser(HTTPRequestPacket* request) {
  os_section_guard hold(KRNO_CS_SESSIONS);
  HttpSession* session = session_of(request);
  if (session == nullptr) return;
  os_copy_text(session->user_name, sizeof session->user_name, ANONYMOUS);
  os_copy_text(session->group, sizeof session->group, ANONYMOUS);
  request->rq_user_group = rq_strdup(request, ANONYMOUS);
  if (krno_sessions* t = tables(request->rq_ws))
    for (OutstandingSequences* s = t->slots; s; s = s->next)
      if (s->current == session->sequence && s->owner == session->user) {
        os_copy_text(s->current_user, sizeof s->current_user, ANONYMOUS);
        // The number before still carries the user: it goes too.
        set_numbers(t, s, s->current, 0);
      }
}

void TvkKrnoDeleteUserDirectory(KRNOWorkingSet* ws, uint32_t user) { remove_user_directory(ws, user); }

void TvkKrnoReleaseSessions(KRNOWorkingSet* ws) {
  os_section_guard hold(KRNO_CS_SESSIONS);
  auto* t = static_cast<krno_sessions*>(ws->ws_sessions);
  if (t == nullptr) return;
  while (HttpSession* s = t->sessions) {
    t->sessions = s->next;
    TvkKrnoFreeMemory(s);
  }
  while (OutstandingSequences* s = t->slots) {
    t->slots = s->next;
    TvkKrnoFreeMemory(s);
  }
  pool_free_if_used(t->numbers);
  pool_free_if_used(t->slot_at);
  TvkKrnoFreeMemory(t);
  ws->ws_sessions = nullptr;
}

int VerifyPasswordChecksum(const char* digest, const char* text) {
  if (digest == nullptr || text == nullptr || std::strlen(digest) != 32 || std::strlen(text) != 40) return 0;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < 32; ++i)
    sum += (i + 1) * (static_cast<unsigned char>(digest[i]) + static_cast<unsigned char>(text[i]));
  uint32_t stated = 0;
  return hex_field(text + 32, 8, &stated) && stated == sum ? 1 : 0;
}

void XorAsciiHexString(char* text, const char* key) {
  auto value = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10; };
  for (; *text && *key; ++text, ++key) {
    if (!std::isxdigit(static_cast<unsigned char>(*text)) || !std::isxdigit(static_cast<unsigned char>(*key))) continue;
    *text = "0123456789ABCDEF"[(value(*text) ^ value(*key)) & 0xF];
  }
}

}  // extern "C"
