// tvgarrayd: the drive-array controller agent of the storage package. Its start-up (the
// driver package, options, single instance, directories, release, first collection), its
// poll and its clean-up.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "agentlib/agent/lock.h"
#include "agentlib/agent/options.h"
#include "agentlib/agent/runtime.h"
#include "agentlib/command.h"
#include "agentlib/files.h"
#include "agentlib/log.h"
#include "agentlib/package_check.h"
#include "agentlib/registry.h"
#include "agents/array/array.h"
#include "agents/array/box_rows.h"
#include "agents/array/controller.h"
#include "agents/array/ctlr_rows.h"
#include "agents/array/cycle.h"
#include "agents/array/discovery.h"
#include "agents/array/identify.h"
#include "agents/array/misc.h"
#include "agents/array/pairs.h"
#include "agents/array/spares.h"
#include "agents/array/templates.h"
#include "agents/array/trap_files.h"
#include "platform/root.h"
#include "platform/shell.h"

list_node* object_list = nullptr;

namespace {

// The common options only.
constexpr agent_options array_options = {.letters = "hp:s:t:i",
                                         .messages = option_messages::plain,
                                         .max_poll_interval = 0,
                                         .option = nullptr,
                                         .usage = nullptr};

// The driver's set-up script, run from its installed place when it is there; its output
// and result do not matter.
constexpr const char* create_qra = "/opt/torvek/storage/etc/create_qra";
constexpr int release_line = 256;  // lines of "uname -X" are read this long at most
constexpr std::string_view release_key = "Release = ";

void run_create_qra() {
  std::string path = tvk::rooted(create_qra);
  if (access(path.c_str(), X_OK) != 0) return;
  const char* const argv[] = {path.c_str(), nullptr};
  char output[80];
  run_program(argv, output, sizeof output);
}

void read_os_release() {
  std::string command = tvk::shell_quote(tvk::command_path("uname")) + " -X";
  static char output[16384];
  if (run_command(command.c_str(), output, sizeof output) != 0) return;
  std::string_view rest(output);
  while (!rest.empty()) {
    std::size_t n = rest.find('\n');
    n = n == std::string_view::npos ? rest.size() : n + 1;
    if (n > release_line - 1) n = release_line - 1;
    std::string_view line = rest.substr(0, n);
    rest.remove_prefix(n);
    if (!line.starts_with(release_key)) continue;
    std::string_view value = line.substr(release_key.size());
    if (!value.empty()) value.remove_suffix(1);  // the newline
    std::snprintf(os_release, sizeof os_release, "%.*s", static_cast<int>(value.size()),
                  value.data());
  }
}

// Every table back to the state of a fresh start.
void reset_agent_state() {
  reset_cycle();
  reset_misc();
  reset_controllers();
  reset_identification();
  clear_pairs();
  clear_spare_status();
  array_reset_tables();
  reset_controller_rows();
  reset_trap_counters();
  std::memset(box_code, 0, sizeof box_code);
}

}  // namespace

int agent_init(int argc, char** argv) {
  if (check_package_version("qra", "7", "74", 0) == 0) return -1;
  if (argc < 2) {
    write_log(stderr, "%s: insufficient arguments\n", prog_name);
    return -1;
  }
  if (read_agent_options(argc, argv, array_options) != 0) return -1;
  if (take_instance_lock() != 0) {
    write_log(stderr, "%s: Already Running\n", prog_name);
    return -1;
  }
  make_dirs(array_directory(), 1);
  make_dirs(stsys_directory(), 1);
  run_create_qra();
  read_os_release();

  // The first collection is the discovery pass: controllers are found and identified; their
  // objects are made from the next pass on.
  if (do_qra() != 0 || do_misc() != 0) return -1;
  for (int n = 0; n < 2; ++n) {
    OBJECT_T* row = make_common_row(n);
    if (row == nullptr) break;
    log_data(row);
  }
  return 0;
}

int agent_poll() {
  alarm(0);
  if (do_qra() != 0) {
    std::printf("%s: do_qra() failed\n", prog_name);
    std::fflush(stdout);
    return -1;
  }
  if (do_misc() != 0) {
    std::printf("%s: do_misc() failed\n", prog_name);
    std::fflush(stdout);
    return -1;
  }
  alarm(static_cast<unsigned>(poll_interval));
  return 0;
}

int agent_cleanup() {
  alarm(0);
  forget_written_copy(nullptr);
  // The agent's own files (its storage-box rows in the shared directory among them), then
  // what only the installation's copy may remove: the trap files and the directories.
  delete_object(&object_list, nullptr, 0);
  remove_agent_tree(array_directory());
  if (dir_is_empty(stsys_directory())) remove_agent_tree(stsys_directory());
  close_array_devices();
  reset_agent_state();
  release_instance_lock();
  return 0;
}
