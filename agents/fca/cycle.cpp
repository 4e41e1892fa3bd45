// The collection cycle and the ageing of trap files.
#include "agents/fca/cycle.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "agentlib/files.h"
#include "agentlib/log.h"
#include "agentlib/pattern.h"
#include "agents/fca/fcauwlow.h"
#include "agents/fca/objects.h"
#include "agents/fca/refresh.h"
#include "agents/fca/traps.h"
#include "platform/fs.h"
#include "platform/root.h"

namespace {

constexpr int PATH_LOST = -1;  // the event check's result when a path did not answer

// The trap files in the directory now, by name as a listing sorts them; false when the
// directory cannot be read.
bool list_trap_files(const char* directory, std::vector<std::string>* out) {
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(tvk::rooted(directory), ec)) {
    std::string name = entry.path().filename().string();
    if (match_pattern(name.c_str(), "trap*") == 0) names.push_back(name);
  }
  if (ec) return false;
  std::sort(names.begin(), names.end());
  if (names.size() > FCA_REMEMBERED_TRAPS) names.resize(FCA_REMEMBERED_TRAPS);
  out->clear();
  for (const auto& name : names) out->push_back(std::string(directory) + "/" + name);
  return true;
}

}  // namespace

void fca_age_trap_files(fca_cycle* cycle, const char* directory) {
  if (cycle->ageing++ != FCA_AGEING_CYCLES) return;
  cycle->ageing = 0;
  for (const auto& file : cycle->trap_files) remove_file(file.c_str());
  // trap.0 is always there, so the listing finds a trap file.
  std::string first = std::string(directory) + "/trap.0";
  int fd = tvk::fs_open(first.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0640);
  if (fd >= 0) close(fd);
  std::vector<std::string> now;
  if (list_trap_files(directory, &now)) cycle->trap_files = std::move(now);
}

int CreateFcaLists(fca_cycle* cycle) {
  FcaList* list = &cycle->model;
  fca_blink_model = list;
  int changed = 0;  // the cycle's change mark: its walks touch every object they visit
  if (cycle->first) {
    cycle->trap_files.clear();
    if (build_fca_list(list) != 0) {
      write_log(stderr, "\n Cannot create global FcaList \n");
      return -1;
    }
    fca_event_check(list);  // only the configuration-change flag it may set counts here
    cycle->first = false;
  } else {
    int events = fca_event_check(list);
    if (events != 0 || list->config_changed) {
      if (events == PATH_LOST && !cycle->connection_lost) {
        write_log(stderr, "Connection to FCA Storage Box Lost\n");
        cycle->connection_lost = true;
      }
      if (events != PATH_LOST) write_log(stderr, "Received event change data\n");
      changed = list->config_changed;
      list->config_changed = 0;
      SetFcaRescan();
      restart_box_numbering(list);
      if (build_fca_list(list) != 0) {
        write_log(stderr, "Error in CreateFcaLists.\n");
        return -1;
      }
    } else if (cycle->connection_lost) {
      write_log(stderr, "Connection to FCA Storage Box Restored\n");
      cycle->connection_lost = false;
    }
  }
  if (fca_refresh(list) != 0) {
    write_log(stderr, "\n Cannot update global FcaList \n");
    return -1;
  }
  fca_trap_checks(list, &cycle->traps);
  if (do_update_fca_all(*list, changed) != 0) {
    write_log(stderr, "\n Cannot do_update_fca_all  \n");
    return -1;
  }
  if (do_update_fca_Ss_all(*list, changed) != 0) {
    write_log(stderr, "\n Cannot do_update_fca_Ss_all  \n");
    return -1;
  }
  if (changed) fca_delete_untouched();
  fca_age_trap_files(cycle, fca_directory());
  return 0;
}

void fca_cycle_reset(fca_cycle* cycle) {
  if (fca_blink_model == &cycle->model) fca_blink_model = nullptr;
  free_fca_list(&cycle->model);
  *cycle = fca_cycle{};
}
