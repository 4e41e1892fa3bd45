// The per-user cache directories.
#include "web/records/usercache.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <iterator>

#include "web/os/directory.h"
#include "web/os/text.h"

namespace {

// Builds a user's cache path piece by piece and remembers, in a small table of the working set,
// which users' directories are gone. user_cache_directory checks the room for its whole text at
// once, TvkKrnoGetUserXXXXPath adds the port part, and the two build functions add their ending,
// create the directory and clear the user's mark. The table is read and written through atomic
// references, one slot at a time. A path that does not fit leaves the buffer empty.
int fits(char* buffer, size_t size, int length) {
  if (length < 0 || static_cast<size_t>(length) >= size) {
    if (size > 0) buffer[0] = '\0';
    return -1;
  }
  return 0;
}

uint32_t& absent_slot(KRNOWorkingSet* ws, uint32_t user) {
  return ws->ws_cache_absent[user % std::size(ws->ws_cache_absent)];
}

// The directory's name holds four hexadecimal digits of the number.
uint32_t absent_key(uint32_t user) { return (user & 0xFFFF) + 1; }

}  // namespace

bool user_cache_known_absent(KRNOWorkingSet* ws, uint32_t user) {
  // Slots are shared modulo 128, so the key decides: users 5 and 133 both use slot 5, with keys 6
  // and 134. The added 1 keeps user 0 apart from a cleared slot.
  return std::atomic_ref<uint32_t>(absent_slot(ws, user & 0xFFFF)).load() == absent_key(user);
}

void user_cache_note_absent(KRNOWorkingSet* ws, uint32_t user) {
  std::atomic_ref<uint32_t>(absent_slot(ws, user & 0xFFFF)).store(absent_key(user));
}

void user_cache_note_made(KRNOWorkingSet* ws, uint32_t user) {
  // Another number sharing the slot is forgotten too: it is merely looked at again.
  std::atomic_ref<uint32_t>(absent_slot(ws, user & 0xFFFF)).store(0);
}

// Written by hand: this runs for every page a session is served and every take-over.
char* user_cache_directory(const char* wbem, uint32_t user, char* buffer, size_t size, size_t tail) {
  constexpr char name[] = "/cache/USER";
  size_t wbem_length = std::strlen(wbem);
  // Eleven characters of name and four digits: a wbem of 10 characters with tail 9 gives 34, so
  // size must be at least 35.
  size_t length = wbem_length + sizeof name - 1 + 4 + tail;
  if (fits(buffer, size, length > INT_MAX ? -1 : static_cast<int>(length)) != 0) return nullptr;
  char* at = static_cast<char*>(std::memcpy(buffer, wbem, wbem_length)) + wbem_length;
  at = static_cast<char*>(std::memcpy(at, name, sizeof name - 1)) + sizeof name - 1;
  at = os_put_hex(at, user & 0xFFFF, 4);
  *at = '\0';
  return at;
}

extern "C" {

int TvkKrnoGetUserXXXXPath(HTTPRequestPacket* request, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return -1;
  const KRNOWorkingSet* ws = request->rq_ws;
  const char* wbem = ws->ws_startup ? ws->ws_startup->sr_wbem_directory : "";
  constexpr char port[] = "/PORT";
  char* at = user_cache_directory(wbem, request->rq_user_id, buffer, size, sizeof port - 1 + 4);
  if (at == nullptr) return -1;
  at = static_cast<char*>(std::memcpy(at, port, sizeof port - 1)) + sizeof port - 1;
  at = os_put_hex(at, ws_listen_port(ws), 4);
  *at = '\0';
  return 0;
}

int TvkKrnoBuildShortUserXXXXPath(HTTPRequestPacket* request, char* buffer, size_t size) {
  if (TvkKrnoGetUserXXXXPath(request, buffer, size) != 0) return -1;
  size_t length = std::strlen(buffer);
  if (fits(buffer, size, static_cast<int>(length + 1)) != 0) return -1;
  std::memcpy(buffer + length, "/", 2);
  TvkKrnoBuildDirectory(buffer);
  // Noted after the directory is made: if it came first, a take-over marking the user absent in
  // between would leave its mark over an existing directory.
  user_cache_note_made(request->rq_ws, request->rq_user_id);
  return 0;
}

int TvkKrnoBuildUserXXXXPath(HTTPRequestPacket* request, char* buffer, size_t size) {
  if (TvkKrnoGetUserXXXXPath(request, buffer, size) != 0) return -1;
  const char* name = request->rq_extension ? request->rq_extension->Name : "";
  size_t length = std::strlen(buffer);
  // sizeof does not evaluate its operand, so a null rq_extension is not dereferenced here.
  size_t name_length = strnlen(name, sizeof request->rq_extension->Name);
  bool lead = name_length > 0 && name[0] != '/';
  bool slash = name_length == 0 || name[name_length - 1] != '/';
  // The name abc adds 5 characters as /abc/, and so does /abc/ itself; an empty name adds one
  // slash.
  if (fits(buffer, size, static_cast<int>(length + lead + name_length + slash)) != 0) return -1;
  if (lead) buffer[length++] = '/';
  std::memcpy(buffer + length, name, name_length);
  length += name_length;
  if (slash) buffer[length++] = '/';
  buffer[length] = '\0';
  TvkKrnoBuildDirectory(buffer);
  user_cache_note_made(request->rq_ws, request->rq_user_id);
  return 0;
}

}  // extern "C"
