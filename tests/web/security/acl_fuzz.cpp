// Fuzz target for the access list file's records.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "web/security/users.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<krno_user> users;
  acl_parse(std::string(reinterpret_cast<const char*>(data), size), &users);
  return 0;
}
