// Reading and writing discover.dat.
#include "web/discovery/discfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/fs.h"
#include "web/debug/debug.h"
#include "web/os/file.h"
#include "web/os/sharedfile.h"

namespace {

// State 2 is not among the known ones and is refused, as is an interval of 0, by which ageing
// would divide.
bool valid_slot(const uint8_t* slot) {
  const uint8_t kind = slot[DG_KIND];
  const uint8_t state = slot[SLOT_STATE];
  return (kind == DISCOVERY_PRESENCE || kind == DISCOVERY_FULL) && dg_word(slot, DG_INTERVAL) != 0 &&
         (state == SLOT_NONE || state == SLOT_ONLINE || state == SLOT_OFFLINE);
}

std::vector<uint8_t> read_all(int fd) {
  std::vector<uint8_t> bytes;
  uint8_t chunk[8192];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
    // Bounds the memory an oversized file can take; the last chunk may carry the size a little
    // past the limit.
    if (bytes.size() > (DISCOVERY_FILE_RECORDS + 1) * FILE_RECORD_SIZE) break;
  }
  return bytes;
}

}  // namespace

std::string discovery_file_name(const KRNOWorkingSet* ws) {
  std::string wbem = ws->ws_startup ? ws->ws_startup->sr_wbem_directory : "";
  return wbem + "/discover.dat";
}

// A partial record at the end is ignored: 500 bytes hold two records and 48 bytes left over. The
// limit counts accepted records, so refused ones use up no place.
std::vector<discovery_file_record> discovery_file_parse(const uint8_t* bytes, size_t length) {
  std::vector<discovery_file_record> records;
  for (size_t at = 0; bytes && at + FILE_RECORD_SIZE <= length && records.size() < DISCOVERY_FILE_RECORDS;
       at += FILE_RECORD_SIZE) {
    discovery_file_record r;
    std::memcpy(&r.address, bytes + at, sizeof r.address);
    std::memcpy(r.slot.data(), bytes + at + 4, SLOT_SIZE);
    if (valid_slot(r.slot.data())) records.push_back(r);
  }
  return records;
}

// Address and slot are copied separately because the struct is padded to 228 bytes in memory,
// while a file record has 226. This is the inverse of discovery_file_parse.
std::vector<uint8_t> discovery_file_bytes(const std::vector<discovery_file_record>& records) {
  std::vector<uint8_t> bytes(records.size() * FILE_RECORD_SIZE);
  for (size_t i = 0; i < records.size(); ++i) {
    std::memcpy(bytes.data() + i * FILE_RECORD_SIZE, &records[i].address, sizeof records[i].address);
    std::memcpy(bytes.data() + i * FILE_RECORD_SIZE + 4, records[i].slot.data(), SLOT_SIZE);
  }
  return bytes;
}

std::vector<discovery_file_record> discovery_file_read(const KRNOWorkingSet* ws) {
  std::string name = discovery_file_name(ws);
  int fd = TvkKrnoOpenSharedFileWithWait(name.data(), 0, F_RDLCK, 0664, 3);
  if (fd == -1) return {};
  std::vector<uint8_t> bytes = read_all(fd);
  close(fd);
  return discovery_file_parse(bytes.data(), bytes.size());
}

// Only the length is checked here, not the content: a datagram with an unknown kind or an interval
// of 0 would be stored and then dropped by the next parse. The limit of 212 bytes keeps the copy
// from reaching the receive time and the fields after it.
bool discovery_file_update(KRNOWorkingSet* ws, uint32_t sender, const uint8_t* bytes, size_t length, uint32_t now) {
  if (bytes == nullptr || length == 0 || length > DISCOVERY_FULL_SIZE) return false;
  std::string name = discovery_file_name(ws);
  int fd = TvkKrnoOpenSharedFileWithWait(name.data(), O_CREAT, F_WRLCK, 0664, 3);
  if (fd == -1) {
    if (DebugCategory(DEBUG_DISCOVERY)) DebugOutput("KRNOActiveDiscoveryMonitor: %s not opened\n", name.c_str());
    return false;
  }
  std::vector<uint8_t> old = read_all(fd);
  std::vector<discovery_file_record> records = discovery_file_parse(old.data(), old.size());
  discovery_file_record* place = nullptr;
  for (discovery_file_record& r : records)
    if (r.address == sender) place = &r;
  if (place == nullptr) {
    if (records.size() < DISCOVERY_FILE_RECORDS) {
      records.push_back({});
      // Taken after push_back, which may move the whole vector.
      place = &records.back();
      place->slot.fill(0);
      place->slot[SLOT_LIMIT] = static_cast<uint8_t>(SLOT_DEFAULT_LIMIT);
    } else {
      place = &records.front();
      // With equal receive times the earlier record in the file is replaced.
      for (discovery_file_record& r : records)
        if (dg_word(r.slot.data(), SLOT_RECEIVE_TIME) < dg_word(place->slot.data(), SLOT_RECEIVE_TIME)) place = &r;
      // Clears the former sender's data, since a 12-byte presence would otherwise leave its names
      // in the slot.
      place->slot.fill(0);
      place->slot[SLOT_LIMIT] = static_cast<uint8_t>(SLOT_DEFAULT_LIMIT);
    }
  }
  place->address = sender;
  // For a known sender a presence renews only the first 12 bytes; the names from an earlier full
  // record, the check time and the limit stay.
  std::memcpy(place->slot.data(), bytes, length);
  dg_set_word(place->slot.data(), SLOT_RECEIVE_TIME, now);
  place->slot[SLOT_STATE] = SLOT_ONLINE;

  std::string fresh = name + ".new";
  int out = TvkKrnoOpenSharedFileWithWait(fresh.data(), O_CREAT | O_TRUNC, F_WRLCK, 0664, 3);
  const std::vector<uint8_t> image = discovery_file_bytes(records);
  // The data is synced before the rename, so that after a crash the name should not lead to a
  // half-written file. Any failed step skips the rename, leaves discover.dat as it was and removes
  // the new file.
  bool done = out != -1 && os_write_all(out, image.data(), image.size()) && fsync(out) == 0;
  if (out != -1) close(out);
  done = done && tvk::fs_rename(fresh.c_str(), name.c_str()) == 0;
  if (!done) tvk::fs_unlink(fresh.c_str());
  close(fd);
  return done;
}
