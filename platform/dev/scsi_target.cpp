// A SCSI target of the simulated drive-array buses and tape nodes: the reply of a CDB is the
// value of the section's key that names the command; a missing key fails the command.
//   inquiry, inquiry.0xPP (vital product page), log.0xPP, mode.0xPP, element-status,
//   read-capacity
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dev/sim.h"

namespace tvk {

namespace {

std::string reply_key(std::span<const std::uint8_t> cdb) {
  char key[24];
  switch (cdb[0]) {
    case 0x12:
      if ((cdb[1] & 0x01) == 0) return "inquiry";
      std::snprintf(key, sizeof key, "inquiry.0x%02x", cdb[2]);
      return key;
    case 0x4D:
      std::snprintf(key, sizeof key, "log.0x%02x", cdb[2] & 0x3F);
      return key;
    case 0x1A:
      std::snprintf(key, sizeof key, "mode.0x%02x", cdb[2] & 0x3F);
      return key;
    case 0xB8:
      return "element-status";
    case 0x25:
      return "read-capacity";
    default:
      return {};
  }
}

}  // namespace

int scsi_address_section(const dev_state& state, std::uint32_t index,
                         std::span<const std::uint8_t> address) {
  if (address.size() < 8 || (address[7] & 0x3F) == 0) return -1;
  char id[32];
  std::snprintf(id, sizeof id, "%u:%u:%u", index, address[6], (address[7] & 0x3F) - 1);
  return state_section(state, "scsi", id);
}

int scsi_target_reply(const dev_state& state, int section, std::span<const std::uint8_t> cdb,
                      std::span<std::uint8_t> data) {
  if (section < 0 || cdb.size() < 6) return ENXIO;
  std::string key = reply_key(cdb);
  if (key.empty() || state_next_entry(state, section, key) < 0) return EIO;
  std::vector<std::uint8_t> reply;
  if (state_bytes(state_get(state, section, key), &reply, nullptr) != 0) return EIO;
  std::size_t n = std::min(data.size(), reply.size());
  if (!data.empty()) std::memset(data.data(), 0, data.size());
  if (n > 0) std::memcpy(data.data(), reply.data(), n);
  return 0;
}

}  // namespace tvk
