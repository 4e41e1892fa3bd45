// The shared configuration "TVKKRND.CFG" of the server processes of one host: a 144-byte
// header of host-wide values and one 348-byte record per process, chained by their size
// fields. Read and written in pairs under critical section 4, the file staying open and
// locked between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "web/records/workingset.h"

constexpr uint32_t KRND_HEADER_SIZE = 144;
constexpr uint32_t KRNO_RECORD_SIZE = 348;
constexpr uint32_t KRNO_RECORD_MARKER = 0x76001758;
constexpr uint32_t KRNO_RECORD_MINIMUM = 272;  // a record must hold its name, id and port
constexpr const char* KRNO_DELETED_RECORD = "DeleteThisRecordFromTheConfiguration";
constexpr size_t KRND_FILE_LIMIT = 4 * 1024 * 1024;  // larger files are not read
constexpr int KRND_SHORT_READ = 6;  // the image's error: the file was shorter than its length

// Offsets of the header and of a process record.
enum : uint32_t {
  KH_SIZE = 0,
  KH_SYSTEM_NAME = 4,
  KH_DEVICE_ID = 68,
  KH_NEXT_USER = 132,
  KH_TIME = 136,
  KH_DAEMON_ID = 140,
  KR_SIZE = 0,
  KR_NAME = 4,
  KR_EXTENSION_ID = 264,
  KR_PORT = 268,
  KR_TIME = 272,
  KR_MARKER = 276,
  KR_VERSION = 280,  // major, minor, build, final
  KR_HOST_VERSION = 296,
  KR_HOST_TYPE = 312,
  KR_RESERVED = 340,
};
static_assert(KH_DAEMON_ID + 4 == KRND_HEADER_SIZE);
static_assert(KR_RESERVED + 8 == KRNO_RECORD_SIZE);

// One process record as read: its place in the image and its fields (fields beyond its
// size read as 0, texts cut to their width).
struct krno_process_record {
  uint32_t pr_offset;
  uint32_t pr_size;
  char pr_name[260];
  uint32_t pr_extension_id;
  uint32_t pr_port;
  uint32_t pr_time;
  uint32_t pr_marker;
  uint32_t pr_version[4];
};

// The configuration as the last read found it, in the working set's memory.
struct krno_configuration {
  int cf_error;  // KRND_SHORT_READ, else 0
  uint8_t* cf_image;
  uint32_t cf_length;
  uint32_t cf_header;  // 1 when the image began with a sound header
  char cf_system_name[65];
  char cf_device_id[65];
  uint32_t cf_next_user;
  uint32_t cf_time;
  uint32_t cf_daemon_id;
  uint32_t cf_count;
  krno_process_record* cf_records;
};

// The header and the records of the data: the header first, then records while their sizes
// lie within the data; a size of 0, one below the minimum or one beyond the data ends the
// walk. Records go into the pool (root) and group; the image pointer is not set.
void cfg_parse(const uint8_t* data, size_t length, krno_configuration* out, uint32_t* root, uint32_t* group);

// The stored header of the working set's current values, and this process's record.
void cfg_append_header(std::string& out, const KRNOWorkingSet* ws, uint32_t now);
void cfg_append_own_record(std::string& out, const KRNOWorkingSet* ws, uint32_t now);

// "<wbem>/EX<6 base-32 digits>.CFG" of an extension identifier.
std::string cfg_extension_file(const KRNOWorkingSet* ws, uint32_t extension_id);

// What the write does first with the record of a removed process: the registry, in the layer
// above, loads that process's extensions as removed (port "-1") so that their cached files
// are found. Installed once by the registry; without it only the record and the process's
// extension file go.
using cfg_removed_process_loader = void (*)(KRNOWorkingSet* ws, uint32_t extension_id);
void cfg_set_removed_process_loader(cfg_removed_process_loader loader);

// 1 when the configuration read last has a header named like this host's system name.
int cfg_header_is_ours(const KRNOWorkingSet* ws);
// The record of the image named like the name (same length, any letter case), or null.
const krno_process_record* cfg_find_record(const KRNOWorkingSet* ws, const char* name);

extern "C" {

// Takes section 4, opens the file (created when missing) and loads its image; the file
// stays open and locked, the section taken, until the paired write. The caller holds
// section 2. 0.
int TvkKrnoReadConfiguration(KRNOWorkingSet* ws);
// Rewrites the file from the image and the working set, closes it and leaves section 4. 0.
int TvkKrnoWriteConfiguration(KRNOWorkingSet* ws);
// The next user number of the host, the counter raised (and written when this call opened
// the file).
uint32_t TvkKrnoGetNextUser(KRNOWorkingSet* ws);
// Stamps the time slot and performs a read-write pair, unless this thread holds one of the
// working set already. The caller holds section 2. 0.
int TvkKrnoUpdateConfiguration(KRNOWorkingSet* ws, uint32_t slot);
// Marks the named process's record for deletion and writes the file without this
// process's own record. 0.
int TvkKrnoRemoveConfiguration(KRNOWorkingSet* ws, const char* name);

}
