// The remote reboot: its offer, its set handlers and the commands that carry it out.
#include "agents/stdeq/reboot.h"

#include <dirent.h>
#include <fnmatch.h>
#include <ftw.h>
#include <mntent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/command.h"
#include "agentlib/hw/rom.h"
#include "agentlib/log.h"
#include "agents/stdeq/sinfo.h"
#include "agents/stdeq/stdeq.h"
#include "platform/root.h"
#include "platform/shell.h"

// Offers a remote reboot, takes the values that ask for it and starts the shutdown. The probe has
// to run first: it opens the set handlers through reboot_support and leaves the result of its
// search in utility_state, which the handlers check against the code tables. An accepted value
// only marks the reboot pending, raises alarm_flag and is stored in the system information row.
// The two run functions build the shell commands that take the machine down.
int reboot_support = 0;
int utility_state = UTILITY_NOT_FOUND;

namespace {

constexpr const char* utility_name = "zq.exe";
constexpr const char* mount_table = "/etc/mtab";
constexpr const char* partition_directory = "/dev/dsk";
constexpr const char* partition_pattern = "c0*p*";
constexpr int rom_variable_size = 136;
constexpr int reboot_probed = 3;
constexpr int reboot_with_utility = 2;
constexpr int reboot_flags_with_utility = 14;
constexpr int open_directories = 16;


// Only the success of the read matters; the value is thrown away.
bool rom_variable_readable(const char* name) {
  std::uint8_t value[rom_variable_size];
  int length = sizeof value;
  return read_rom_variable(name, value, &length) == 0;
}

// A nonzero return stops nftw and becomes its own result, so 1 means found, while 0 lets the walk
// go on. at->base is the offset of the file name within the path. A symbolic link of that name
// does not count, because FTW_PHYS reports it as FTW_SL.
int is_utility(const char* path, const struct stat*, int type, struct FTW* at) {
  return type == FTW_F && std::strcmp(path + at->base, utility_name) == 0 ? 1 : 0;
}

bool dos_type(const char* type) {
  return std::strcmp(type, "vfat") == 0 || std::strcmp(type, "msdos") == 0;
}

// The mounted DOS file systems; false also when the mount table cannot be read.
bool utility_on_mounted_dos() {
  std::FILE* table = setmntent(tvk::rooted(mount_table).c_str(), "r");
  if (table == nullptr) return false;
  bool found = false;
  while (!found) {
    struct mntent* entry = getmntent(table);
    if (entry == nullptr) break;
    if (dos_type(entry->mnt_type) && entry->mnt_dir[0] != '\0')
      found = utility_in_tree(tvk::rooted(entry->mnt_dir).c_str());
  }
  endmntent(table);
  return found;
}

// The partitions in name order, as the platform lists them.
bool utility_on_partitions() {
  std::string directory = tvk::rooted(partition_directory);
  std::vector<std::string> names;
  if (DIR* dir = opendir(directory.c_str())) {
    while (struct dirent* entry = readdir(dir))
      if (fnmatch(partition_pattern, entry->d_name, FNM_PERIOD) == 0)
        names.emplace_back(entry->d_name);
    closedir(dir);
  }
  // readdir promises no order; sorting lets the search and its log lines follow the names.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = directory + "/" + name;
    struct stat st{};
    // lstat does not follow links, so a symbolic link to a directory takes the log line below
    // instead of being searched.
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      if (utility_in_tree(path.c_str())) return true;
      continue;
    }
    write_log(stderr, "probe_reboot_support: %s/%s not searched: partitions are not mounted here\n",
              partition_directory, name.c_str());
  }
  return false;
}

// The poll hook's broadcast and shutdown, each under the installation root.
std::string command_under_root(const char* path) { return tvk::shell_quote(tvk::rooted(path)); }

}  // namespace

const reboot_code* find_reboot_code(std::int32_t value) {
  for (const auto& code : reboot_codes)
    if (code.value == value) return &code;
  return nullptr;
}

const reboot_flags_code* find_reboot_flags_code(std::int32_t value) {
  for (const auto& code : reboot_flags_codes)
    if (code.value == value) return &code;
  return nullptr;
}

bool utility_in_tree(const char* path) {
  // An error such as a missing path makes nftw return -1, which counts as not found here.
  return nftw(path, is_utility, open_directories, FTW_PHYS) == 1;
}

void probe_reboot_support(OBJECT_T* sinfo) {
  // Set before the ROM variables are tried, so codes that need no utility are accepted even after
  // the early return below.
  reboot_support = 1;
  utility_state = UTILITY_NOT_FOUND;
  if (!rom_variable_readable("TKTBT1") || !rom_variable_readable("TKHUV")) return;
  item_set_i32(row_attribute(sinfo, SINFO_REBOOT), reboot_probed);
  // The partitions are searched only when the mounted file systems gave nothing. If both searches
  // fail, the 3 stored above stands.
  if (!utility_on_mounted_dos() && !utility_on_partitions()) return;
  utility_state = UTILITY_FOUND;
  item_set_i32(row_attribute(sinfo, SINFO_REBOOT), reboot_with_utility);
  item_set_i32(row_attribute(sinfo, SINFO_REBOOT_FLAGS), reboot_flags_with_utility);
}

int Set_Reboot(int operation, OBJECT_T* sinfo, const void* value) {
  if (reboot_support != 1) return -1;
  std::int32_t v = set_value_i32(value);
  write_log(stderr, "\n The Set_Reboot got a value of %d\n", v);
  const reboot_code* code = find_reboot_code(v);
  if (code == nullptr || (code->needs_utility && utility_state == UTILITY_NOT_FOUND)) return -1;
  // The check phase ends here, after the refusals and before anything changes.
  if (operation == SET_GET) return 0;
  reboot_pending = 1;
  alarm_flag = 1;
  item_set_i32(row_attribute(sinfo, SINFO_REBOOT), v);
  return 0;
}

int Set_Reboot_Flags(int operation, OBJECT_T* sinfo, const void* value) {
  if (reboot_support != 1) return -1;
  std::int32_t v = set_value_i32(value);
  const reboot_flags_code* code = find_reboot_flags_code(v);
  if (code == nullptr || (code->needs_utility && utility_state == UTILITY_NOT_FOUND)) return -1;
  if (operation == SET_GET) return 0;
  std::uint16_t word = code->flag_word;
  // A word of 0 has bits 4-7 clear and becomes 0x100, while 0x10 and 0x30 pass unchanged.
  if ((word & 0xF0) == 0) word |= 0x100;
  write_log(stderr, "\nThe value of EV this august day,under Set_Reboot_Flags is : %d\n", word);
  // Low byte first whatever the host's byte order: 0x100 is written as 00 01, 0x30 as 30 00.
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(word),
                                 static_cast<std::uint8_t>(word >> 8)};
  write_rom_variable("TKTBT1", bytes, sizeof bytes);
  reboot_pending = 1;
  alarm_flag = 1;
  item_set_i32(row_attribute(sinfo, SINFO_REBOOT_FLAGS), v);
  return 0;
}

// Only the last command carries the &, so wall has finished before the shutdown starts.
void run_reboot_command() {
  // The wall text and the shutdown's output go to /dev/null and the shutdown runs in the
  // background, so the shell ends at once and the poll is not held up by the pipe.
  std::string command =
      "cd /; echo \"The system is shutting down due to a Vistrel Console reboot command.  "
      "Shutdown in progress.\" | " +
      command_under_root("/usr/sbin/wall") + " >/dev/null 2>&1; " +
      command_under_root("/etc/shutdown") + " -i6 -y -g1 </dev/null >/dev/null 2>&1 &";
  char output[256];
  run_command(command.c_str(), output, sizeof output);
}

void run_shutdown_now() {
  std::string command =
      "cd /; " + command_under_root("/usr/sbin/shutdown") + " -y </dev/null >/dev/null 2>&1 &";
  char output[80];
  run_command(command.c_str(), output, sizeof output);
}
