// The shared configuration file: its stored layout, the read-write pair under section 4 and
// the file's whole-length lock, the next user number, the removal of a process's record and
// the status updates of extensions.
#include "web/config/configuration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/fs.h"
#include "web/config/cachefiles.h"
#include "web/config/stored.h"
#include "web/debug/debug.h"
#include "web/isapi.h"
#include "web/os/cachename.h"
#include "web/os/file.h"
#include "web/os/sharedfile.h"
#include "web/os/text.h"
#include "web/os/thread.h"
#include "web/pool/pool.h"

namespace {

constexpr uint32_t SHARED_WAIT = 3;

// The working set whose read-write pair this thread holds: a registration inside the pair
// (the write reloads a removed process's extensions) must not start another.
thread_local KRNOWorkingSet* pair_holder = nullptr;

cfg_removed_process_loader removed_process_loader = nullptr;

// A fixed-width text: cut to the width less one, zero-padded.
void put_field(std::string& out, const char* text, size_t width) {
  size_t n = text ? strnlen(text, width - 1) : 0;
  out.append(text ? text : "", n);
  out.append(width - n, '\0');
}

void take_text(char* out, size_t out_size, const uint8_t* data, size_t width) {
  size_t n = strnlen(reinterpret_cast<const char*>(data), width);
  if (n >= out_size) n = out_size - 1;
  std::memcpy(out, data, n);
  out[n] = '\0';
}

// stricmp tells texts of different lengths apart.
bool same_name(const char* a, const char* b) {
  return a && b && stricmp(a, b) == 0;
}

krno_configuration* image_of(const KRNOWorkingSet* ws) {
  return static_cast<krno_configuration*>(ws->ws_configuration);
}

void release_image(KRNOWorkingSet* ws) {
  krno_configuration* cfg = image_of(ws);
  if (cfg == nullptr) return;
  TvkKrnoFreePointer(reinterpret_cast<void**>(&cfg->cf_image));
  TvkKrnoFreePointer(reinterpret_cast<void**>(&cfg->cf_records));
  TvkKrnoFreeMemory(cfg);
  ws->ws_configuration = nullptr;
}

uint32_t own_port(const KRNOWorkingSet* ws) { return ws_listen_port(ws); }

const char* own_record_name(const KRNOWorkingSet* ws) {
  return (ws->ws_startup->sr_flags & STARTUP_TOOL_MODE) ? KRNO_DELETED_RECORD : ws->ws_startup->sr_server_name;
}

bool file_exists(const std::string& path) {
  struct stat status {};
  return tvk::fs_stat(path.c_str(), &status) == 0;
}

bool write_whole(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The record of a removed process: its extensions are loaded as those of a removed process
// so that their cached files can be found and removed; its extension file goes.
void consume_deleted_record(KRNOWorkingSet* ws, const krno_process_record& record) {
  if (removed_process_loader != nullptr) removed_process_loader(ws, record.pr_extension_id);
  for (KRNOIsapiReference* r = ws->ws_extensions; r; r = r->Next) {
    if (std::strcmp(r->HostInetPort, "-1") != 0) continue;
    const char* name = r->Name[0] == '/' ? r->Name + 1 : r->Name;
    if (name[0] != '\0') TvkKrnoDeleteExtension(ws, name);
  }
  std::string file = cfg_extension_file(ws, record.pr_extension_id);
  if (file_exists(file)) tvk::fs_unlink(file.c_str());
}

}  // namespace

void cfg_parse(const uint8_t* data, size_t length, krno_configuration* out, uint32_t* root, uint32_t* group) {
  out->cf_header = 0;
  out->cf_count = 0;
  out->cf_records = nullptr;
  if (data == nullptr || length < 4) return;
  uint32_t header = stored_u32(data);
  if (header < KRND_HEADER_SIZE || header > length) return;
  take_text(out->cf_system_name, sizeof out->cf_system_name, data + KH_SYSTEM_NAME, 64);
  take_text(out->cf_device_id, sizeof out->cf_device_id, data + KH_DEVICE_ID, 64);
  out->cf_next_user = stored_u32(data + KH_NEXT_USER);
  out->cf_time = stored_u32(data + KH_TIME);
  out->cf_daemon_id = stored_u32(data + KH_DAEMON_ID);
  out->cf_header = 1;

  // Sizes are checked against what remains: the walk stops at the first record that does
  // not fit, and nothing beyond it is read.
  auto walk = [&](krno_process_record* records) {
    uint32_t count = 0;
    size_t at = header;
    while (length - at >= 4) {
      uint32_t size = stored_u32(data + at);
      if (size < KRNO_RECORD_MINIMUM || size > length - at) break;
      if (records != nullptr) {
        krno_process_record& r = records[count];
        const uint8_t* p = data + at;
        r.pr_offset = static_cast<uint32_t>(at);
        r.pr_size = size;
        take_text(r.pr_name, sizeof r.pr_name, p + KR_NAME, 260);
        r.pr_extension_id = stored_u32(p + KR_EXTENSION_ID);
        r.pr_port = stored_u32(p + KR_PORT);
        r.pr_time = size >= KR_TIME + 4 ? stored_u32(p + KR_TIME) : 0;
        r.pr_marker = size >= KR_MARKER + 4 ? stored_u32(p + KR_MARKER) : 0;
        for (uint32_t i = 0; i < 4; ++i)
          r.pr_version[i] = size >= KR_VERSION + 4 * i + 4 ? stored_u32(p + KR_VERSION + 4 * i) : 0;
      }
      ++count;
      at += size;
    }
    return count;
  };
  uint32_t count = walk(nullptr);
  if (count == 0) return;
  out->cf_records = static_cast<krno_process_record*>(
      TvkKrnoCallocMemory(root, group, count, sizeof(krno_process_record)));
  out->cf_count = walk(out->cf_records);
}

void cfg_append_header(std::string& out, const KRNOWorkingSet* ws, uint32_t now) {
  stored_append_u32(out, KRND_HEADER_SIZE);
  put_field(out, ws->ws_system_name, 64);
  put_field(out, ws->ws_device_id, 64);
  stored_append_u32(out, ws->ws_users_id);
  stored_append_u32(out, now);
  stored_append_u32(out, ws->ws_daemon_id);
}

void cfg_append_own_record(std::string& out, const KRNOWorkingSet* ws, uint32_t now) {
  stored_append_u32(out, KRNO_RECORD_SIZE);
  put_field(out, own_record_name(ws), 260);
  stored_append_u32(out, ws->ws_extension_id);
  stored_append_u32(out, own_port(ws));
  stored_append_u32(out, now);
  stored_append_u32(out, KRNO_RECORD_MARKER);
  stored_append_u32(out, KRNO_VERSION_MAJOR);
  stored_append_u32(out, KRNO_VERSION_MINOR);
  stored_append_u32(out, KRNO_VERSION_BUILD);
  stored_append_u32(out, KRNO_VERSION_FINAL);
  // Copied unread from the start-up record.
  out.append(ws->ws_startup->sr_host_version, sizeof ws->ws_startup->sr_host_version);
  out.push_back(static_cast<char>(ws->ws_startup->sr_host_type));
  out.append(27, '\0');
  stored_append_u32(out, 0);
  stored_append_u32(out, 0);
}

std::string cfg_extension_file(const KRNOWorkingSet* ws, uint32_t extension_id) {
  char digits[8];
  TvkKrnoBase32Value(digits, extension_id, 6);
  return std::string(ws->ws_startup->sr_wbem_directory) + "/EX" + digits + ".CFG";
}

int cfg_header_is_ours(const KRNOWorkingSet* ws) {
  const krno_configuration* cfg = image_of(ws);
  return cfg && cfg->cf_header && same_name(cfg->cf_system_name, ws->ws_system_name);
}

const krno_process_record* cfg_find_record(const KRNOWorkingSet* ws, const char* name) {
  const krno_configuration* cfg = image_of(ws);
  if (cfg == nullptr) return nullptr;
  for (uint32_t i = 0; i < cfg->cf_count; ++i)
    if (same_name(cfg->cf_records[i].pr_name, name)) return &cfg->cf_records[i];
  return nullptr;
}

void cfg_set_removed_process_loader(cfg_removed_process_loader loader) { removed_process_loader = loader; }

extern "C" {

int TvkKrnoReadConfiguration(KRNOWorkingSet* ws) {
  // Section 4 spans the pair: taken here, left by the paired write.
  OSCriticalSection(KRNO_CS_CONFIG_FILE, __FILE__, __LINE__);
  pair_holder = ws;
  release_image(ws);
  std::string path = std::string(ws->ws_startup->sr_wbem_directory) + "/TVKKRND.CFG";
  int fd = TvkKrnoOpenSharedFileWithWait(path.data(), O_CREAT, F_WRLCK, 0664, SHARED_WAIT);
  ws->ws_configuration_fd = fd;
  if (fd < 0) return 0;
  long length = filelength(fd);
  if (length <= 0) return 0;
  // Beyond the limit nothing is read; the next write leaves out what was not.
  size_t wanted = static_cast<size_t>(length) < KRND_FILE_LIMIT ? static_cast<size_t>(length) : KRND_FILE_LIMIT;
  auto* cfg = static_cast<krno_configuration*>(ws_alloc(ws, sizeof(krno_configuration)));
  cfg->cf_image = static_cast<uint8_t*>(ws_alloc(ws, wanted));
  ws->ws_configuration = cfg;
  ssize_t n = stored_read(fd, cfg->cf_image, wanted);
  if (n < 0 || static_cast<size_t>(n) < wanted) {
    cfg->cf_error = KRND_SHORT_READ;
    return 0;
  }
  cfg->cf_length = static_cast<uint32_t>(wanted);
  cfg_parse(cfg->cf_image, wanted, cfg, &ws->ws_root, &ws->ws_group);
  if (DebugCategory(DEBUG_CONFIGURATION))
    DebugOutput("TvkKrnoReadConfiguration[%dw]: %d bytes, %d records\n", own_port(ws), static_cast<int>(wanted),
                static_cast<int>(cfg->cf_count));
  return 0;
}

int TvkKrnoWriteConfiguration(KRNOWorkingSet* ws) {
  krno_configuration* cfg = image_of(ws);
  int fd = ws->ws_configuration_fd;
  uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  ws->ws_time_slots[0] = now;
  if (fd >= 0 && !(cfg && cfg->cf_error)) {
    std::string out;
    cfg_append_header(out, ws, now);
    uint32_t counted = 0;
    // Without a sound image the file starts afresh: the header and this process's record.
    if (cfg && cfg->cf_header) {
      for (uint32_t i = 0; i < cfg->cf_count; ++i) {
        const krno_process_record& record = cfg->cf_records[i];
        if (same_name(record.pr_name, KRNO_DELETED_RECORD)) {
          consume_deleted_record(ws, record);
          continue;
        }
        if (same_name(record.pr_name, ws->ws_startup->sr_server_name)) continue;
        ++counted;
        std::string file = cfg_extension_file(ws, record.pr_extension_id);
        if (!file_exists(file)) {
          DebugOutput("TvkKrnoWriteConfiguration[%dw]: '%s' not found\n                                '%s' removed\n",
                      own_port(ws), file.c_str(), record.pr_name);
          continue;
        }
        size_t at = out.size();
        out.append(reinterpret_cast<const char*>(cfg->cf_image + record.pr_offset), record.pr_size);
        // Another process took this one's port over: the record keeps no port.
        if (record.pr_port == own_port(ws))
          stored_set_u32(out, at + KR_PORT, 0);
      }
    }
    if (!ws_test(ws, WS_REMOVAL_MODE)) {
      ++counted;
      cfg_append_own_record(out, ws, now);
    }
    if (!write_whole(fd, out) || ::ftruncate(fd, static_cast<off_t>(out.size())) != 0)
      DebugOutput("TvkKrnoWriteConfiguration[%dw]: write error %d\n", own_port(ws), errno);
    if (counted == 0 && ws_test(ws, WS_REMOVAL_MODE) && ws_test(ws, WS_UNINSTALL_ALL)) {
      ::close(fd);
      fd = -1;
      TvkKrnoDeleteExtension(ws, nullptr);
    }
  }
  if (fd >= 0) ::close(fd);
  ws->ws_configuration_fd = -1;
  pair_holder = nullptr;
  // The end of the span the read began.
  OSEndCriticalSection(KRNO_CS_CONFIG_FILE, __FILE__, __LINE__);
  return 0;
}

uint32_t TvkKrnoGetNextUser(KRNOWorkingSet* ws) {
  // Inside a pair of this thread the number is only counted; otherwise a pair of its own,
  // under section 2 as every pair.
  if (pair_holder == ws) return ws->ws_users_id++;
  os_section_guard hold(KRNO_CS_WORKING_SET);
  TvkKrnoReadConfiguration(ws);
  uint32_t user = ws->ws_users_id++;
  TvkKrnoWriteConfiguration(ws);
  return user;
}

int TvkKrnoUpdateConfiguration(KRNOWorkingSet* ws, uint32_t slot) {
  if (ws == nullptr || pair_holder == ws) return 0;
  if (slot < std::size(ws->ws_time_slots)) ws->ws_time_slots[slot] = static_cast<uint32_t>(std::time(nullptr));
  TvkKrnoReadConfiguration(ws);
  TvkKrnoWriteConfiguration(ws);
  return 0;
}

int TvkKrnoRemoveConfiguration(KRNOWorkingSet* ws, const char* name) {
  if (ws == nullptr) return 0;
  os_section_guard hold(KRNO_CS_WORKING_SET);
  TvkKrnoReadConfiguration(ws);
  krno_configuration* cfg = image_of(ws);
  if (name != nullptr && cfg_header_is_ours(ws)) {
    for (uint32_t i = 0; i < cfg->cf_count; ++i) {
      krno_process_record& record = cfg->cf_records[i];
      if (!same_name(record.pr_name, name)) continue;
      // The name in the image is what the write copies.
      uint8_t* stored = cfg->cf_image + record.pr_offset + KR_NAME;
      std::memset(stored, 0, 260);
      std::memcpy(stored, KRNO_DELETED_RECORD, std::strlen(KRNO_DELETED_RECORD));
      std::snprintf(record.pr_name, sizeof record.pr_name, "%s", KRNO_DELETED_RECORD);
      break;
    }
  }
  ws_set(ws, WS_REMOVAL_MODE);
  TvkKrnoWriteConfiguration(ws);
  return 0;
}

}  // extern "C"
