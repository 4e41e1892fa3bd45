// Users, groups and the access list file.
#include "web/security/users.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "web/config/inifile.h"
#include "web/debug/debug.h"
#include "web/os/file.h"
#include "web/os/sharedfile.h"
#include "web/os/system.h"
#include "web/os/text.h"
#include "web/os/thread.h"
#include "web/pool/pool.h"
#include "web/security/md5.h"

namespace {

constexpr uint32_t SHARED_WAIT = 3;

// One group's standing: assignable decides whether an account may name it, and read and write are
// levels compared with those a property demands, a higher level including the lower ones.
struct rights_row {
  const char* group;
  bool assignable;
  uint32_t read;
  uint32_t write;
};
constexpr rights_row Rights[] = {
    {"administrator", true, 4, 4},
    {"operator", true, 3, 3},
    {"user", true, 2, 2},
    {"login in progress...", false, 1, 1},
    {"anonymous", false, 1, 1},
};

// Their groups are not assignable, so no Account line can supply them with these groups; every
// default table adds them explicitly, each with its own name as group.
constexpr const char* hidden_users[] = {"anonymous", "login in progress..."};
constexpr const char* builtin_users[] = {"administrator", "operator", "user"};

krno_user make_user(const char* name, const char* group, const char* digest) {
  krno_user user{};
  user.us_size = USER_RECORD_SIZE;
  os_copy_text(user.us_name, sizeof user.us_name, name);
  os_copy_text(user.us_group, sizeof user.us_group, group);
  os_copy_text(user.us_digest, sizeof user.us_digest, digest);
  // Computed last, because the check covers the other fields as they are stored after copying.
  user_record_check(&user, user.us_check);
  return user;
}

// The table of the records, ended by a size-0 record; replaces the working set's. The
// caller holds section 2.
void install_table(KRNOWorkingSet* ws, const std::vector<krno_user>& users) {
  // One record more than there are users, for the size-0 end mark that the loops over the table
  // stop at. The new table is complete before the old one is released; pointers from user_find
  // into the old one are dead afterwards.
  auto* table = static_cast<krno_user*>(ws_alloc(ws, (users.size() + 1) * sizeof(krno_user)));
  std::memcpy(static_cast<void*>(table), users.data(), users.size() * sizeof(krno_user));
  std::memset(static_cast<void*>(table + users.size()), 0, sizeof(krno_user));
  users_release(ws);
  ws->ws_users = table;
}

bool hex32(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t start = 0;
  while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start]))) ++start;
  return s.substr(start);
}

// An Account value "name:password;group" (or "name:{MD5}<digest>;group") as a record, or
// false when it is malformed, names a group that may not be given, or has no password.
bool account_record(const char* value, krno_user* user) {
  // The first ';' ends the account and the first ':' ends the name, so a password may hold ':' but
  // not ';'. For example "jo:a:b; user" gives the name "jo", the password "a:b" and the group
  // "user".
  std::string text(value);
  size_t semicolon = text.find(';');
  if (semicolon == std::string::npos) return false;
  std::string group = text.substr(semicolon + 1);
  size_t start = 0;
  while (start < group.size() && std::isspace(static_cast<unsigned char>(group[start]))) ++start;
  group = group.substr(start);
  TvkKrnoTrimWhiteSpace(group.data());
  // The trim works on the raw characters, so the string's length has to be brought back to the
  // terminator.
  group.resize(std::strlen(group.c_str()));
  if (!IsValidGroup(group.c_str())) return false;
  std::string account = trimmed(text.substr(0, semicolon));
  size_t colon = account.find(':');
  // The name must be non-empty and leave room for its terminator; a longer one is refused, not
  // cut.
  if (colon == std::string::npos || colon == 0 || colon >= sizeof user->us_name) return false;
  std::string name = account.substr(0, colon);
  std::string password = account.substr(colon + 1);
  if (password.empty()) return false;
  char digest[MD5_TEXT_SIZE];
  // Only 32 hex digits after the prefix count as a ready digest; anything else is hashed as an
  // ordinary password, prefix included.
  if (password.rfind("{MD5}", 0) == 0 && hex32(password.substr(5))) {
    std::string given = password.substr(5);
    for (char& c : given) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    os_copy_text(digest, sizeof digest, given.c_str());
  } else {
    // The hash covers "name:password", not the password alone, so a digest belongs to one spelling
    // of the name and does not survive a rename.
    TvkKrnoMD5Buffer(account.c_str(), digest);
  }
  strlwr(group.data());
  *user = make_user(name.c_str(), group.c_str(), digest);
  return true;
}

std::string acl_path(KRNOWorkingSet* ws) {
  char buffer[300];
  return TvkKrnoGetAclFileName(ws, buffer);
}

// Writes signature and table to the open file from its start and cuts it there.
void write_table(KRNOWorkingSet* ws, int fd) {
  // The end mark is not written: acl_parse takes the end of the data as the end of the table.
  // Callers hold both the section and the file's write lock.
  std::string bytes(ACL_SIGNATURE, ACL_SIGNATURE_SIZE);
  const auto* table = static_cast<const krno_user*>(ws->ws_users);
  for (const krno_user* u = table; u && u->us_size != 0; ++u)
    bytes.append(reinterpret_cast<const char*>(u), sizeof *u);
  ::lseek(fd, 0, SEEK_SET);
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    DebugOutput("WriteACL: error writing file\n");
  // Without the cut, a table shorter than the previous one would leave old records behind it,
  // which the next read would take as users.
  if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) DebugOutput("WriteACL: error truncating file\n");
}

// Keeps the damaged file's bytes beside it for the administrator, readable by the owner only.
void keep_damaged(const std::string& path, const std::string& bytes) {
  std::string aside = path + ".bad";
  // Unlinking first and then creating exclusively gives a new file with the mode below, whatever
  // stood at that name, a link included. Only the latest damaged copy is kept.
  tvk::fs_unlink(aside.c_str());
  int fd = tvk::fs_open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    DebugOutput("TvkKrnoReadACL: error keeping the damaged file\n");
  ::close(fd);
}

}  // namespace

// Returns null when the whole file is sound, else the reason as text for the log. On damage the
// vector may already hold the records before the bad one, so the caller must not use it then.
const char* acl_parse(const std::string& bytes, std::vector<krno_user>* users) {
  // A new, empty file ends here, as does one with nothing after the signature.
  if (bytes.size() < ACL_SIGNATURE_SIZE + 1) return "creating file";
  if (std::memcmp(bytes.data(), ACL_SIGNATURE, ACL_SIGNATURE_SIZE) != 0) return "error in signature";
  size_t rest = bytes.size() - ACL_SIGNATURE_SIZE;
  // Every record whole: a part record at the end is damage too.
  if (rest % USER_RECORD_SIZE != 0) return "error reading file";
  for (size_t at = ACL_SIGNATURE_SIZE; at < bytes.size(); at += USER_RECORD_SIZE) {
    krno_user user;
    std::memcpy(static_cast<void*>(&user), bytes.data() + at, sizeof user);
    // A size-0 record ends the table early, but not in first place, where it falls through to the
    // size check and counts as damage.
    if (user.us_size == 0 && at != ACL_SIGNATURE_SIZE) break;
    if (user.us_size != USER_RECORD_SIZE) return "error invalid record size";
    // Every text ends inside its field.
    if (!std::memchr(user.us_name, 0, sizeof user.us_name) || !std::memchr(user.us_group, 0, sizeof user.us_group) ||
        !std::memchr(user.us_text, 0, sizeof user.us_text) || !std::memchr(user.us_digest, 0, sizeof user.us_digest) ||
        !std::memchr(user.us_check, 0, sizeof user.us_check))
      return "error invalid hash";
    char check[MD5_TEXT_SIZE];
    // Recomputed from the fields, so a record changed without a matching check makes the whole
    // file count as damaged.
    user_record_check(&user, check);
    if (std::memcmp(check, user.us_check, sizeof check) != 0) return "error invalid hash";
    users->push_back(user);
  }
  return nullptr;
}

// The table from the INI accounts, or the built-in users without passwords.
static std::vector<krno_user> default_users(KRNOWorkingSet* ws) {
  std::string text = ini_base_text(ws);
  std::vector<krno_user> users;
  // They go in first: user_find stops at the first match, so an Account line with one of these
  // names cannot displace them.
  for (const char* name : hidden_users) users.push_back(make_user(name, name, ""));
  const char* cursor = nullptr;
  uint32_t length = 0;
  char key[INI_NAME_SIZE];
  char value[INI_VALUE_SIZE];
  bool any = false;
  for (;;) {
    // The cursor carries the position from call to call, and length 0 ends the section. Other keys
    // and malformed accounts are passed over.
    TvkKrnoGetSectionRecord(text.c_str(), "DefaultUserGroups", &cursor, &length, key, sizeof key, value, sizeof value);
    if (length == 0) break;
    krno_user user;
    if (stricmp(key, "Account") == 0 && account_record(value, &user)) {
      users.push_back(user);
      any = true;
    }
  }
  // Without accounts the built-in users stand, and only with a password the platform allows.
  if (!any)
    for (const char* name : builtin_users) users.push_back(make_user(name, name, ""));
  return users;
}

// Digest over name, group, text and digest joined by ':'; an operator without text or password
// gives "operator:operator::". The order and separators are part of the file format: after a
// change to them, existing files would read as damaged. The lengths are bounded by the fields, so
// a missing terminator is not overrun.
void user_record_check(const krno_user* user, char* check) {
  std::string text = std::string(user->us_name, strnlen(user->us_name, sizeof user->us_name)) + ":" +
                     std::string(user->us_group, strnlen(user->us_group, sizeof user->us_group)) + ":" +
                     std::string(user->us_text, strnlen(user->us_text, sizeof user->us_text)) + ":" +
                     std::string(user->us_digest, strnlen(user->us_digest, sizeof user->us_digest));
  TvkKrnoMD5Buffer(text.c_str(), check);
}

// Compares without regard to case and returns a pointer into the live table, not a copy. It takes
// no lock, and the pointer lasts only until the table is next replaced or released.
krno_user* user_find(KRNOWorkingSet* ws, const char* name) {
  if (name == nullptr) return nullptr;
  for (auto* u = static_cast<krno_user*>(ws->ws_users); u && u->us_size != 0; ++u)
    if (stricmp(u->us_name, name) == 0) return u;
  return nullptr;
}

void users_release(KRNOWorkingSet* ws) {
  if (ws->ws_users) TvkKrnoFreeMemory(ws->ws_users);
  // Cleared so that later lookups find no user and WriteACL knows it must build a table.
  ws->ws_users = nullptr;
}

extern "C" {

// The buffer must hold at least 260 bytes, the limit passed to the copy; the result is that same
// buffer.
char* TvkKrnoGetAclFileName(KRNOWorkingSet* ws, char* buffer) {
  std::string name = std::string(ws->ws_startup->sr_wbem_directory) + "/TVKKRND.ACL";
  os_copy_text(buffer, 260, name.c_str());
  if (DebugCategory(DEBUG_INFORMATION)) DebugOutput("TvkKrnoGetAclFileName: '%s'\n", buffer);
  return buffer;
}

// Case matters here, and the groups "anonymous" and "login in progress..." are refused although
// they are in the table.
int IsValidGroup(const char* group) {
  if (group == nullptr) return 0;
  for (const auto& row : Rights)
    if (row.assignable && std::strcmp(row.group, group) == 0) return 1;
  return 0;
}

void GetDefaultUserGroups(KRNOWorkingSet* ws) {
  std::vector<krno_user> users = default_users(ws);
  // Taken only for the swap, after the INI text has been read. The access list file is not
  // touched.
  os_section_guard hold(KRNO_CS_WORKING_SET);
  install_table(ws, users);
}


// Loads the table from the file, or rebuilds both when the file is new or damaged. The result is 0
// on every path, so it tells the caller nothing; when the file cannot be opened, the table stays
// as it was.
int TvkKrnoReadACL(KRNOWorkingSet* ws) {
  std::string path = acl_path(ws);
  os_section_guard hold(KRNO_CS_WORKING_SET);
  // A write lock even for reading, since the same descriptor may have to write the rebuilt table.
  // The section is taken before the file lock, as in WriteACL; keep that order.
  int fd = TvkKrnoOpenSharedFileWithWait(path.data(), O_CREAT, F_WRLCK, 0664, SHARED_WAIT);
  if (fd < 0) return 0;
  std::string bytes;
  long size = filelength(fd);
  if (size > 0) {
    bytes.resize(static_cast<size_t>(size));
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // After a short read only the bytes received are judged, so a record cut in the middle shows
    // up as damage.
    bytes.resize(done);
  }
  std::vector<krno_user> users;
  const char* damage = acl_parse(bytes, &users);
  if (damage == nullptr) {
    install_table(ws, users);
  } else {
    DebugOutput("TvkKrnoReadACL: %s\n", damage);
    // The same threshold as in acl_parse: a new file or a bare signature holds nothing worth
    // keeping.
    if (bytes.size() >= ACL_SIGNATURE_SIZE + 1) keep_damaged(path, bytes);
    // Rebuilt from the INI accounts and written back while the lock is still held, so that
    // no other process's update falls between.
    install_table(ws, default_users(ws));
    write_table(ws, fd);
  }
  ::close(fd);
  return 0;
}

int WriteACL(KRNOWorkingSet* ws) {
  std::string path = acl_path(ws);
  os_section_guard hold(KRNO_CS_WORKING_SET);
  // With no table loaded, the fallback is the fixed users without passwords; the INI accounts are
  // not consulted here. It stays installed even if the file then cannot be opened.
  if (ws->ws_users == nullptr) {
    std::vector<krno_user> users;
    for (const char* name : hidden_users) users.push_back(make_user(name, name, ""));
    for (const char* name : builtin_users) users.push_back(make_user(name, name, ""));
    install_table(ws, users);
  }
  int fd = TvkKrnoOpenSharedFileWithWait(path.data(), O_CREAT, F_WRLCK, 0664, SHARED_WAIT);
  if (fd < 0) return 0;
  write_table(ws, fd);
  ::close(fd);
  return 0;
}

uint32_t TvkKrnoGetAccessRights(HTTPRequestPacket* request, const KRNOPropertyList* property) {
  if (request == nullptr || property == nullptr) return 0;
  uint32_t rights = RIGHTS_BASE;
  const char* group = request->rq_user_group;
  if (group == nullptr) return rights;
  for (const auto& row : Rights) {
    if (stricmp(row.group, group) != 0) continue;
    // A demanded level of 0 grants the right to nobody, not to everybody. An operator (3, 3) on a
    // property with read 2 and write 4 gets RIGHTS_BASE and RIGHTS_READ only; an unknown group
    // keeps just RIGHTS_BASE.
    if (property->ReadAccess != 0 && row.read >= property->ReadAccess) rights |= RIGHTS_READ;
    if (property->WriteAccess != 0 && row.write >= property->WriteAccess) rights |= RIGHTS_WRITE;
    break;
  }
  return rights;
}

}  // extern "C"
