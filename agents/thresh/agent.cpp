// tvgthreshd: the threshold agent. Its options, the registry directory, the order of the
// start-up steps, the poll that samples the alarm table, and the clean-up that keeps the
// permanent alarm rows for the next start.
#include "agents/thresh/agent.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "agentlib/agent/lock.h"
#include "agentlib/agent/options.h"
#include "agentlib/agent/runtime.h"
#include "agentlib/files.h"
#include "agentlib/log.h"
#include "agentlib/os_common.h"
#include "agentlib/pattern.h"
#include "agentlib/registry.h"
#include "agents/thresh/alarm.h"
#include "agents/thresh/misc.h"
#include "agents/thresh/restore.h"
#include "agents/thresh/sample.h"
#include "agents/thresh/thresh.h"
#include "agents/thresh/variable.h"

list_node* object_list = nullptr;
unsigned thresh_start_delay = 5;

namespace {

// "hp:s:t:i", the common options only; -p takes any number of seconds.
constexpr agent_options thresh_options = {.letters = "hp:s:t:i",
                                          .messages = option_messages::coded,
                                          .max_poll_interval = 0,
                                          .option = nullptr,
                                          .usage = nullptr};

// Alarm rows with permanence 2 keep their files; every other object goes with its file.
bool kept_at_stop(const OBJECT_T* object) {
  if (match_pattern(object->name, "*entry*") != 0) return false;
  const ITEM_T* items = object_items(object);
  return object->item_count > alarm_permanence &&
         item_get_i32(&items[alarm_permanence]) == permanence_kept;
}

}  // namespace

int agent_init(int argc, char** argv) {
  if (argc < 2) {
    write_log(stderr, "%s: Insufficient parameters  (SMUX3001)\n", prog_name);
    return -1;
  }
  if (thresh_start_delay != 0) {
    // A stop asked meanwhile ends the start before any file is touched.
    int stopped = agent_pause(static_cast<int>(thresh_start_delay) * 1000);
    thresh_start_delay = 0;
    if (stopped != 0) return -1;
  }
  if (read_agent_options(argc, argv, thresh_options) != 0) return -1;
  if (take_instance_lock() != 0) {
    write_log(stderr, "%s: Already Running\n", prog_name);
    return -1;
  }
  const char* dir = threshold_directory();
  make_dirs(dir, 1);
  if (do_thresh_misc() != 0) return -1;
  if (restore_alarms() != 0) return -1;
  if (do_thresh_misc() != 0) return -1;
  if (new_alarm_row(0) == nullptr) return -1;
  return do_common(&object_list, dir, os_common_threshold);
}

int agent_poll() {
  unsigned left = alarm(0);
  int result = 0;
  if (sample_alarms() != 0 || do_thresh_misc() != 0) result = -1;
  // The runtime re-armed the poll interval before this hook: keep that schedule.
  alarm(left > 0 ? left : 1);
  return result;
}

int agent_cleanup() {
  alarm(0);
  // The permanent rows leave the list first, so that deleting the list keeps their files.
  std::vector<OBJECT_T*> kept;
  list_node* cursor = object_list;
  while (auto* object = static_cast<OBJECT_T*>(list_walk(&object_list, &cursor, WALK_NEXT)))
    if (kept_at_stop(object)) kept.push_back(object);
  for (OBJECT_T* object : kept) {
    list_find_remove(&object_list, &object->id, match_id);
    free_object(object);
  }
  delete_object(&object_list, nullptr, 0);
  const char* dir = threshold_directory();
  if (dir_is_empty(dir)) remove_agent_tree(dir);
  alarm_rows_reset();
  thresh_misc_reset();
  alarm_poll_count_reset();
  alarm_variable_reset();
  release_instance_lock();
  return 0;
}
