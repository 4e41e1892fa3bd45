// The VXIS transport of the driver layer: host controllers whose driver calls itself "vxis"
// reach their array controllers by LUN address. The paths are the supported array
// controllers in the host's report of physical LUNs; every command is one VXIS_PASS_THRU
// request carrying the LUN address.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "agentlib/log.h"
#include "agents/fca/fcacmd.h"
#include "agents/fca/fcauwlow.h"
#include "platform/dev/dev.h"
#include "platform/dev/fcdrv.h"
#include "platform/dev/le.h"

namespace {

using tvk::le_get32;
using tvk::le_put16;
using tvk::le_put32;

// This size and HOST_PAGE_SIZE must stay at or below 255, because inquiry takes its length as one
// byte and puts it into one byte of the command.
constexpr std::size_t STANDARD_INQUIRY_SIZE = 96;
constexpr std::size_t HOST_PAGE_SIZE = 40;
// Two identification descriptors, each a 4-byte header and an 8-byte identifier, make 2 * 12 = 24
// bytes; with the page's own 4-byte header that is 28 of the 40 bytes asked for.
constexpr std::size_t HOST_PAGE_MIN = 24;  // page length that holds both identifiers
constexpr std::size_t CONTROLLER_STATUS_SIZE = 28;
constexpr std::uint8_t ARRAY_CONTROLLER_TYPE = 0x0C;

// The maker's storage array controllers that the agent manages, as their INQUIRY data
// name them; each text compared over its own length, without regard to case.
struct supported_device {
  // The lengths are kept by hand beside the texts and must equal them: a longer one would compare
  // the zero padding too, a shorter one would match on fewer characters.
  std::uint32_t vendor_length;
  char vendor[12];
  std::uint32_t product_length;
  char product[20];
};
constexpr supported_device supported_devices[] = {
    {.vendor_length = 6, .vendor = "TORVEK", .product_length = 10, .product = "FC ARRAY 2"},
    {.vendor_length = 6, .vendor = "TORVEK", .product_length = 10, .product = "FC ARRAY 4"},
    {.vendor_length = 6, .vendor = "TORVEK", .product_length = 10, .product = "FC ARRAY 7"},
    {.vendor_length = 6, .vendor = "TORVEK", .product_length = 10, .product = "FC ARRAY 8"},
    {.vendor_length = 6, .vendor = "TORVEK", .product_length = 9, .product = "SAN STORE"},
};

// SCSI fields go most significant byte first, so 0x1234 becomes 00 00 12 34. The driver's own
// request fields are little-endian and are written with le_put16 and le_put32 instead.
void put_be32(std::uint8_t* p, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}

std::uint32_t get_be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

bool same_text(const std::uint8_t* field, const char* text, std::uint32_t n) {
  // Exactly n bytes are compared with no look for a terminator, since INQUIRY fields have none.
  // The cast keeps a negative char out of tolower, which is defined only for unsigned char values
  // and EOF.
  for (std::uint32_t i = 0; i < n; ++i)
    if (std::tolower(field[i]) != std::tolower(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// INQUIRY of the standard data (page < 0) or of a page, through the address.
int inquiry(FcaHandle* handle, const std::uint8_t* address, int page, std::uint8_t length,
            std::uint8_t* data) {
  FcaVxisCommand command = {};
  std::memcpy(command.address, address, sizeof command.address);
  command.cdb[0] = tvk::SCSI_INQUIRY;
  // A page is asked for by setting the low bit of byte 1 and naming it in byte 2; with a negative
  // page both stay zero, which asks for the standard data.
  if (page >= 0) {
    command.cdb[1] = 1;
    command.cdb[2] = static_cast<std::uint8_t>(page);
  }
  command.cdb[4] = length;
  command.cdb_length = 6;
  return FcVxisPassthrough(handle, &command, length, data, nullptr);
}

// The second half of the address must be zero because GetNextVxisBoxHandle keeps only the first
// four bytes as the path's key. Byte 3 is at least 0xC0, so no candidate's address is all zeros,
// and zeros can stand for "none left".
bool candidate(const std::uint8_t* entry) {
  return entry[3] >= 0xC0 && (entry[4] | entry[5] | entry[6] | entry[7]) == 0;
}

}  // namespace

// Returns 0, -1 for a handle of another kind or no memory, or the errno of the failed request. The
// caller owns data, which may be null for a command without any. On success out_length receives
// the length asked for, not a count from the driver.
int FcVxisPassthrough(FcaHandle* handle, const FcaVxisCommand* command, std::uint32_t length,
                      void* data, std::uint32_t* out_length) {
  if (handle == nullptr || handle->kind != FCA_VXIS) return -1;
  std::uint8_t* request = nullptr;
  if (FcaAlloc(tvk::VXIS_REQUEST_SIZE, reinterpret_cast<void**>(&request)) != 0) return -1;
  std::memcpy(request + tvk::VXIS_REQ_ADDRESS, command->address, tvk::VXIS_ADDRESS_SIZE);
  std::memcpy(request + tvk::VXIS_REQ_CDB, command->cdb, tvk::FC_CDB_SIZE);
  le_put16(request + tvk::VXIS_REQ_MODE, tvk::VXIS_MODE);
  request[tvk::VXIS_REQ_DIRECTION] = command->to_controller ? 1 : 0;
  le_put16(request + tvk::VXIS_REQ_LENGTH, length);
  le_put32(request + tvk::VXIS_REQ_CDB_LENGTH, command->cdb_length);
  std::uint8_t arg[tvk::FC_ARG_SIZE] = {};
  le_put32(arg + tvk::FC_ARG_NUMBER, handle->loop);
  le_put32(arg + tvk::FC_ARG_LENGTH, tvk::VXIS_REQUEST_SIZE);
  // The array holds both buffers, but without data only the first is handed over, so the order
  // matters: the request has to come before the data.
  const tvk::dev_buffer buffers[] = {
      {.slot = tvk::FC_ARG_KEY, .data = request, .size = tvk::VXIS_REQUEST_SIZE},
      {.slot = tvk::VXIS_DATA_KEY, .data = data, .size = length},
  };
  int rc = tvk::dev_ioctl(handle->descriptor, tvk::VXIS_PASS_THRU, arg, sizeof arg,
                          {buffers, data != nullptr ? 2u : 1u});
  // Saved at once, since the logging and freeing below may change errno.
  int err = errno;
  // This byte is an array opcode only in a command built by fca_vxis_descriptor. Hence the check
  // of byte 0 below: a plain SCSI command that happens to carry the same value here is not
  // excused.
  const std::uint8_t op = command->cdb[tvk::FC_CDB_OPCODE];
  // An empty bay fails its drive commands; only those count as done after a failure.
  bool array = command->cdb[0] == tvk::FC_TO_HOST || command->cdb[0] == tvk::FC_TO_CONTROLLER;
  bool forgiven = array && (op == ID_PDRIVE || op == FCA_DRIVE_THRESHOLDS);
  int result = 0;
  if (rc == -1 && !forgiven && request[tvk::VXIS_REQ_FAILED] == 1) {
    write_log(stderr, "FcVxisPassthrough: Ioctl error for cmd %x is %d\n", op, err);
    // EIO stands in when errno is 0, so that a failure cannot reach the caller as success.
    result = err != 0 ? err : EIO;
  } else if (out_length != nullptr) {
    *out_length = length;
  }
  FcaFree(request);
  return result;
}

// Steps to the controller after previous, or to the first when previous is null. The end of the
// list is a return of 0 with a null path, so callers must test the path and not just the result.
int GetNextVxisBoxHandle(FcaHandle* host, FcaHandle* previous, FcaHandle** path,
                         std::uint32_t* key, std::uint8_t* info, std::uint8_t* not_ready) {
  *path = nullptr;
  *key = 0;
  *not_ready = 0;
  if (host == nullptr || host->kind != FCA_VXIS) return -1;
  std::uint8_t address[tvk::VXIS_ADDRESS_SIZE] = {};
  // The previous address serves only as null or not null; the position in the walk is kept in
  // host->luns.
  int rc = ScanVxisLunList(host, previous ? previous->address : nullptr, &host->luns, address, info,
                           not_ready);
  if (rc != 0) return rc;
  if (std::all_of(std::begin(address), std::end(address), [](std::uint8_t b) { return b == 0; }))
    return 0;
  // Bytes 01 00 00 C0 give the key 0xC0000001; the other four bytes are known to be zero.
  std::uint32_t word = le_get32(address);
  FcaHandle* p = nullptr;
  // The scan has already moved past this controller, so after a failed open a call with a non-null
  // previous goes on with the next one. The path and key are still null and zero then.
  if (OpenFcaBoxHandle(host, word, &p) != 0) return -1;
  *path = p;
  *key = word;
  return 0;
}

int ScanVxisLunList(FcaHandle* host, const std::uint8_t* previous, FcaLunList* cache,
                    std::uint8_t* address, std::uint8_t* info, std::uint8_t* not_ready) {
  std::memset(address, 0, tvk::VXIS_ADDRESS_SIZE);
  if (previous == nullptr) {
    // Starting over drops the old report, and the block below fetches a new one. Later calls walk
    // that same report, so a LUN added meanwhile shows up only in the next walk.
    FcaFree(cache->report);
    *cache = {};
  }
  if (cache->report == nullptr) {
    std::uint8_t* report = nullptr;
    if (FcaAlloc(FCA_LUN_REPORT_SIZE, reinterpret_cast<void**>(&report)) != 0) return -1;
    FcaVxisCommand command = {};
    command.cdb[0] = tvk::VXIS_REPORT_LUNS;
    put_be32(command.cdb + 6, FCA_LUN_REPORT_SIZE);
    command.cdb_length = 12;
    int rc = FcVxisPassthrough(host, &command, FCA_LUN_REPORT_SIZE, report, nullptr);
    if (rc != 0) {
      // The cache takes the report only after success; here it stays empty and the next call asks
      // again.
      FcaFree(report);
      return rc;
    }
    cache->report = report;
    // The report opens with the list's length in bytes, each entry taking 8: a length of 24 means
    // three entries, at offsets 8, 16 and 24 because of the 8-byte header. The cap bounds the walk
    // whatever length is reported.
    cache->count = std::min<std::uint32_t>(get_be32(report) / 8, FCA_LUN_ENTRIES);
    cache->next = 0;
  }
  for (std::uint32_t i = cache->next; i < cache->count; ++i) {
    const std::uint8_t* entry = cache->report + 8 + 8 * i;
    if (!candidate(entry)) continue;
    std::uint8_t standard[STANDARD_INQUIRY_SIZE] = {};
    if (inquiry(host, entry, -1, sizeof standard, standard) != 0 || !IsSupportedVxisDevice(standard))
      continue;
    // The candidate answers as a path would: a host handle at the candidate's address.
    FcaHandle through = *host;
    // The copy must not share the host's cached report, which belongs to the host handle alone.
    through.luns = {};
    std::memcpy(through.address, entry, sizeof through.address);
    // Cleared for each candidate, so that nothing left by one that failed mixes with the next
    // one's data.
    std::memset(info, 0, FCA_SUBSYSTEM_INFO_SIZE);
    std::uint8_t ready = 0;
    if (fca_subsystem_info(&through, info, &ready) == 0) {
      std::memcpy(address, entry, tvk::VXIS_ADDRESS_SIZE);
      // Set only on a find, so the next call resumes behind this entry.
      cache->next = i + 1;
      return 0;
    }
    if (ready && not_ready != nullptr) *not_ready = 1;
  }
  return 0;
}

// Alive means that the command succeeds and byte 6 of the answer is 0 or 2; a failed command
// counts as not alive, with no error passed on.
int IsVxisBoxAlive(FcaHandle* path, const std::uint8_t* address) {
  FcaVxisCommand command = {};
  std::memcpy(command.address, address, sizeof command.address);
  command.cdb[0] = tvk::VXIS_CONTROLLER_STATUS;
  command.cdb[1] = 1;
  put_be32(command.cdb + 8, CONTROLLER_STATUS_SIZE);
  command.cdb_length = 13;
  std::uint8_t status[CONTROLLER_STATUS_SIZE] = {};
  if (FcVxisPassthrough(path, &command, sizeof status, status, nullptr) != 0) return 0;
  return status[6] == 0 || status[6] == 2 ? 1 : 0;
}

void fca_vxis_descriptor(const FcaCommandBlock* block, std::uint8_t* cdb) {
  std::memset(cdb, 0, tvk::FC_CDB_SIZE);
  const std::uint32_t length = fca_block_length(block);
  cdb[0] = block->direction ? tvk::FC_TO_CONTROLLER : tvk::FC_TO_HOST;
  cdb[tvk::FC_CDB_UNIT] = block->unit;
  std::memcpy(cdb + tvk::FC_CDB_PARAM, block->param, sizeof block->param);
  cdb[tvk::FC_CDB_OPCODE] = block->opcode;
  // High byte first: a length of 0x0200 is stored as 02 00.
  cdb[tvk::FC_CDB_LENGTH] = static_cast<std::uint8_t>(length >> 8);
  cdb[tvk::FC_CDB_LENGTH + 1] = static_cast<std::uint8_t>(length);
}

int VxisArrayCommand(FcaHandle* path, FcaCommandBlock* block, void* data, const std::uint8_t* address) {
  FcaVxisCommand command = {};
  std::memcpy(command.address, address, sizeof command.address);
  fca_vxis_descriptor(block, command.cdb);
  command.cdb_length = 10;
  // The same field chose the first command byte in fca_vxis_descriptor, so the command and the
  // driver request agree on the direction.
  command.to_controller = block->direction;
  return FcVxisPassthrough(path, &command, fca_block_length(block), data, nullptr);
}

int VxisScsiCommand(FcaHandle* path, const FcaScsiRequest* request, std::uint32_t length, void* data,
                    const std::uint8_t* address) {
  FcaVxisCommand command = {};
  std::memcpy(command.address, address, sizeof command.address);
  std::memcpy(command.cdb, request->cdb, sizeof request->cdb);
  command.cdb_length = request->cdb_length;
  return FcVxisPassthrough(path, &command, length, data, nullptr);
}

int GetVxisHostCntrlInfo(FcaHandle* handle, const std::uint8_t* address, char* wwn, char* location) {
  wwn[0] = '\0';
  location[0] = '\0';
  std::uint8_t page[HOST_PAGE_SIZE] = {};
  if (inquiry(handle, address, tvk::VXIS_HOST_PAGE, sizeof page, page) != 0 || page[3] < HOST_PAGE_MIN)
    return -1;
  // The first descriptor starts at byte 4, with its length at 7 and its identifier at 8; the
  // second starts at 16, with its length at 19 and its identifier at 20. One whose length is not 8
  // leaves its text empty, and the call still succeeds.
  if (page[7] == 8) fca_hex_id(wwn, page + 8, 8);
  if (page[19] == 8) fca_hex_id(location, page + 20, 8);
  return 0;
}

int IsSupportedVxisDevice(const std::uint8_t* inquiry) {
  // The low five bits of byte 0 are the device type; the upper three are masked off. The vendor
  // text starts at byte 8 and the product text at byte 16, so the caller's buffer must hold at
  // least 26 bytes for the longest product here.
  if ((inquiry[0] & 0x1F) != ARRAY_CONTROLLER_TYPE) return 0;
  for (const auto& d : supported_devices)
    if (same_text(inquiry + 8, d.vendor, d.vendor_length) && same_text(inquiry + 16, d.product, d.product_length))
      return 1;
  return 0;
}
