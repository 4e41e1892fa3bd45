// The host's users: their records with password digests, the five groups and their levels,
// the access list file "TVKKRND.ACL" every server of the host reads and rewrites, and the
// rights of a request's group on an extension's property.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "web/records/request.h"

constexpr uint32_t USER_RECORD_SIZE = 266;
constexpr const char* ACL_SIGNATURE = "Torvek-WBEM-AclFile, 1.1";  // stored with its NUL
constexpr size_t ACL_SIGNATURE_SIZE = 25;

// The stored layout: the same in memory and in the file. A size of 0 ends a table.
struct __attribute__((packed)) krno_user {
  uint32_t us_size;
  uint32_t us_reserved;
  char us_name[64];
  char us_group[64];
  char us_text[64];    // empty in every record the library makes
  char us_digest[33];  // digest of "name:password"; empty: no login
  char us_check[33];   // digest of "name:group:text:digest"
};
static_assert(sizeof(krno_user) == USER_RECORD_SIZE);

// Rights bits of a request on a property.
enum : uint32_t { RIGHTS_BASE = 0x80000000, RIGHTS_READ = 0x1, RIGHTS_WRITE = 0x2 };

extern "C" {

// "<wbem>/TVKKRND.ACL" into the buffer (at least 260 bytes); returns it.
char* TvkKrnoGetAclFileName(KRNOWorkingSet* ws, char* buffer);
// Loads the table from the file, or rebuilds it from the INI accounts and rewrites the file
// (the damaged one is kept beside it as "TVKKRND.ACL.bad"). 0.
int TvkKrnoReadACL(KRNOWorkingSet* ws);
// Writes the file from the current table. 0.
int WriteACL(KRNOWorkingSet* ws);
// The table from the [DefaultUserGroups] Account entries of the extension base's
// "tvkkrnd.ini" ("name:password;group" or "name:{MD5}<32 hex>;group"); without any, the
// built-in users, none of which can log in.
void GetDefaultUserGroups(KRNOWorkingSet* ws);
// 1 for "administrator", "operator" or "user" exactly.
int IsValidGroup(const char* group);
// 0x80000000, with 0x1 when the request's group may read the property and 0x2 when it may
// write it.
uint32_t TvkKrnoGetAccessRights(HTTPRequestPacket* request, const KRNOPropertyList* property);

}

// The record check of a record's fields into check (33 bytes).
void user_record_check(const krno_user* user, char* check);
// The record of the name (same length, any letter case) in the table, or null; the caller
// holds section 6 or 2.
krno_user* user_find(KRNOWorkingSet* ws, const char* name);
// The records of an access list file's bytes, or the reason they are no sound file: every
// record whole, of its size, its texts ended inside their fields and its check matching.
const char* acl_parse(const std::string& bytes, std::vector<krno_user>* users);
// Frees the table.
void users_release(KRNOWorkingSet* ws);
