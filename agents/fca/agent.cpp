// tvgfcad: the storage package's agent for fibre-channel arrays. Its options end with -c
// and the host controller paths; its first collection writes every object before it
// registers; five failed cycles in a row end it.
#include "agents/fca/agent.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "agentlib/agent/lock.h"
#include "agentlib/agent/options.h"
#include "agentlib/agent/runtime.h"
#include "agentlib/files.h"
#include "agentlib/log.h"
#include "agentlib/package_check.h"
#include "agents/fca/fcauwlow.h"
#include "agents/fca/objects.h"

list_node* object_list = nullptr;
fca_cycle fca_agent;
int fca_failure_total = 0;
int fca_consecutive_failures = 0;

namespace {

bool device_list_given = false;

// -c ends the options: the paths are every word of the command line that names one.
int fca_option(int letter, const char*) {
  if (letter != 'c') return OPTION_DECLINED;
  device_list_given = true;
  return OPTION_LAST;
}

// "+": the options end at the first word that is not one, as the platform's getopt does,
// so the words keep their order.
constexpr agent_options fca_options = {.letters = "+hp:c:s:t:i",
                                       .messages = option_messages::plain,
                                       .max_poll_interval = 0,
                                       .option = fca_option,
                                       .usage = nullptr};

void take_device_paths(int argc, char** argv) {
  for (int i = 0; i < argc && host_cntrl_device_count < FCA_MAX_DEVICES; ++i) {
    if (std::strstr(argv[i], "dev/hba/") == nullptr) continue;
    if (std::strlen(argv[i]) > FCA_DEVICE_PATH_MAX) {
      write_log(stderr, "%s: Host controller path longer than %d characters ignored: %s\n", prog_name,
                FCA_DEVICE_PATH_MAX, argv[i]);
      continue;
    }
    if (char* copy = strdup(argv[i])) host_cntrl_devices[host_cntrl_device_count++] = copy;
  }
}

void free_device_paths() {
  for (char*& path : host_cntrl_devices) {
    std::free(path);
    path = nullptr;
  }
  host_cntrl_device_count = 0;
}

}  // namespace

int agent_init(int argc, char** argv) {
  if (check_package_version("ptfvasa", "7", "74", 0) == 0) return -1;
  if (argc < 2) {
    write_log(stderr, "%s: insufficient arguments\n", prog_name);
    return -1;
  }
  device_list_given = false;
  if (read_agent_options(argc, argv, fca_options) != 0) return -1;
  if (device_list_given) take_device_paths(argc, argv);
  if (take_instance_lock() != 0) {
    write_log(stderr, "%s: Already Running\n", prog_name);
    return -1;
  }
  make_dirs(fca_directory(), 1);
  make_dirs(stsys_directory(), 1);
  return CreateFcaLists(&fca_agent) != 0 ? -1 : 0;
}

int agent_poll() {
  alarm(0);
  if (CreateFcaLists(&fca_agent) != 0) {
    write_log(stderr, "%s: do_fca() failed\n", prog_name);
    ++fca_failure_total;
    ++fca_consecutive_failures;
    write_log(stderr, "fail count = %d\n", fca_failure_total);
  } else {
    fca_consecutive_failures = 0;
  }
  if (fca_consecutive_failures >= FCA_FAILURES_TO_END) return -1;
  alarm(static_cast<unsigned>(poll_interval));
  return 0;
}

int agent_cleanup() {
  alarm(0);
  // Only what this process made: its objects, and through the lock's owner the trap files
  // and the directories.
  delete_object(&object_list, nullptr, 0);
  remove_agent_tree(fca_directory());
  if (dir_is_empty(stsys_directory())) remove_agent_tree(stsys_directory());
  fca_cycle_reset(&fca_agent);
  fca_close_devices();
  free_device_paths();
  fca_failure_total = 0;
  fca_consecutive_failures = 0;
  release_instance_lock();
  return 0;
}
