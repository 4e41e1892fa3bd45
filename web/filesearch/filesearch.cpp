// The file search: the queue of requests, the search thread and its walk, and the accessors
// the host's progress function calls.
#include "web/filesearch/filesearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/root.h"
#include "web/debug/debug.h"
#include "web/os/file.h"
#include "web/os/thread.h"

namespace {

// Directories deeper than this are not entered: each level holds a descriptor open.
constexpr int MOST_LEVELS = 128;

// A file asked for by the caller, matched by name alone: "bin/Tool.exe" is kept as "TOOL.EXE" and
// matches in whichever directory the walk meets it.
struct file_node {
  std::string name;  // the file-name part, upper case
  uint32_t value;
};

// One KRNOCheckList call in the queue. The queue owns it, and whoever takes it out deletes it.
struct search_request {
  std::vector<file_node> nodes;
  std::string stop;  // where the walk was when the request joined; empty until known
  KRNOCheckListProgress progress;
  void* user;
  SemaphoreEvent event;  // the waiting host thread's; null when nobody waits
  int state;
};

// The search state of a working set, created by its first KRNOCheckList call. Section 2 guards the
// queue; the report fields are filled just before a progress call, whose function reads them
// through the accessors.
struct search_list {
  std::vector<search_request*> requests;
  // Wakes the search thread, whereas the event in a request wakes the caller that waits for it.
  SemaphoreEvent event;
  bool active;
  // The last report, for the accessors.
  int state;
  int error;
  void* user;
  uint32_t node;
  bool found;
  uint32_t write_time, size, attributes;
  std::string absolute_name;
};

// Guards the root's text, which may be replaced while a search thread runs. Readers take a copy,
// so a walk keeps the root it began with.
std::mutex root_lock;
std::string search_root = "/";

std::string configured_root() {
  std::lock_guard hold(root_lock);
  return search_root;
}

std::string upper(std::string text) {
  // The cast matters because toupper is undefined for negative values other than EOF, which plain
  // char bytes from 0x80 up can be.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The file-name part of a node's name: after its last '/' or '\'.
std::string file_part(const char* name) {
  // A null name becomes empty text, which no directory entry matches.
  std::string text = name ? name : "";
  size_t at = text.find_last_of("/\\");
  return upper(at == std::string::npos ? text : text.substr(at + 1));
}

search_list* list_of(KRNOWorkingSet* ws) { return static_cast<search_list*>(ws->ws_file_search); }

bool shutting_down(const KRNOWorkingSet* ws) { return ws_test(ws, WS_STOPPING); }

// Leaves the found flag and the file's values alone, so a caller sets those itself before it calls
// progress.
void make_current(search_list* list, search_request* r, uint32_t node) {
  list->state = r->state;
  list->error = 0;
  list->user = r->user;
  list->node = node;
}

// Ends a request: its waiter is let go, and it leaves the queue. The result is 4002 when it
// was the last one.
int end_request(search_list* list, search_request* r) {
  os_section_guard hold(KRNO_CS_WORKING_SET);
  // The waiter uses its own copy of the event handle and does not touch the request after waking,
  // so the request can be deleted right after the signal.
  if (r->event) OSSignalSemaphoreEvent(r->event);
  auto& q = list->requests;
  for (size_t i = 0; i < q.size(); ++i)
    if (q[i] == r) {
      q.erase(q.begin() + static_cast<long>(i));
      break;
    }
  if (DebugCategory(DEBUG_FILESEARCH)) DebugOutput("DeleteRequest: freeing..NodeList structure\n");
  delete r;
  return q.empty() ? SEARCH_ALL_DONE : 0;
}

std::vector<search_request*> queued(search_list* list) {
  // Returning a copy lets the callers run progress functions outside the section and end requests
  // while they iterate. A request that joins meanwhile is seen at the next directory or file.
  os_section_guard hold(KRNO_CS_WORKING_SET);
  return list->requests;
}

// The requests at a directory: one that has just joined takes it as its stop directory;
// one that comes back to its stop directory is complete.
int check_requests(KRNOWorkingSet* ws, search_list* list, const std::string& directory) {
  std::vector<search_request*> requests = queued(list);
  for (size_t i = 0; i < requests.size(); ++i) {
    search_request* r = requests[i];
    // A request that joins while the walk is inside "/usr/bin" may get "/usr/lib", the next
    // directory entered, as its stop. The walk runs to its end, starts over from the root, and
    // completes the request on reaching "/usr/lib" again.
    if (r->stop.empty()) {
      r->stop = directory;
      if (DebugCategory(DEBUG_FILESEARCH)) DebugOutput("CheckRequest: StopDirectory=%s\n", directory.c_str());
      continue;
    }
    if (r->stop != directory) continue;
    r->state = CHECK_COMPLETE;
    make_current(list, r, 0);
    list->found = false;
    r->progress(ws);
    if (end_request(list, r) == SEARCH_ALL_DONE) return SEARCH_ALL_DONE;
  }
  return 0;
}

std::string joined(const std::string& directory, const char* name) {
  // The root is already a slash, so it is dropped here: "/" and "etc" give "/etc", not "//etc".
  return (directory == "/" ? "" : directory) + "/" + name;
}

// SEARCH_ALL_DONE when a request the file ended was the last: only this thread ends them.
int check_file(KRNOWorkingSet* ws, search_list* list, const std::string& directory, const char* name,
               const struct stat& st) {
  const std::string wanted = upper(name);
  int result = 0;
  for (search_request* r : queued(list)) {
    // Progress runs once for each matching node, so two nodes with the same file name give two
    // reports with their own values.
    for (const file_node& node : r->nodes) {
      if (node.name != wanted) continue;
      list->found = true;
      list->attributes = 0;
      list->write_time = static_cast<uint32_t>(st.st_mtime);
      list->size = static_cast<uint32_t>(st.st_size);
      list->absolute_name = joined(directory, name);
      if (DebugCategory(DEBUG_FILESEARCH)) DebugOutput("CheckFiles: Found='%s'\n", list->absolute_name.c_str());
      r->state = CHECK_FOUND;
      make_current(list, r, node.value);
      // A result of 0 from the progress function ends the request at once.
      if (r->progress(ws) == 0) {
        if (DebugCategory(DEBUG_FILESEARCH)) DebugOutput("CheckFiles: UserAbort\n");
        r->state = CHECK_USER_ABORT;
        result = end_request(list, r);
        // Leaving the node loop is essential: end_request has deleted the request whose nodes it
        // iterates.
        break;
      }
    }
  }
  return result;
}

// Compares whole paths, so "/home/dev" is still walked.
bool skipped(const std::string& path) { return path == "/proc" || path == "/sys" || path == "/dev"; }

// Walks one directory, open as fd (taken over), staying on the device.
int search_directory(KRNOWorkingSet* ws, search_list* list, int fd, const std::string& directory, dev_t device,
                     int level) {
  // Requests are checked before the directory is read, so one that returns to its stop directory
  // completes without a second report of the files there.
  int result = check_requests(ws, list, directory);
  if (result != 0) {
    close(fd);
    return result;
  }
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    // fdopendir takes over the descriptor only on success; after a failure it still has to be
    // closed here.
    close(fd);
    return 0;
  }
  while (dirent* e = readdir(dir)) {
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st{};
    // Links are not followed: a link to a directory is checked by its own name like a file, which
    // keeps the walk out of link cycles.
    if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      const std::string path = joined(directory, name);
      // The root is level 0. A directory at level 128 still has its files checked, but its
      // subdirectories are passed over.
      if (st.st_dev != device || skipped(path) || level >= MOST_LEVELS) continue;
      // Opening relative to the parent's descriptor avoids resolving the whole path again, and
      // O_NOFOLLOW refuses an entry that has become a link since fstatat.
      int sub = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub == -1) continue;
      result = search_directory(ws, list, sub, path, device, level + 1);
    } else {
      result = check_file(ws, list, directory, name, st);
    }
    // Shutdown is tested after each handled entry, but does not replace a result already set. A
    // nonzero result unwinds the recursion, with each level closing its directory.
    if (result == 0 && shutting_down(ws)) result = SEARCH_SHUTDOWN;
    if (result != 0) break;
  }
  closedir(dir);
  return result;
}

// One walk from the root.
int search_root_once(KRNOWorkingSet* ws, search_list* list) {
  const std::string root = configured_root();
  int fd = open(tvk::rooted(root).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd == -1) {
    // Nothing to walk: every request ends as if walked.
    int result = 0;
    for (search_request* r : queued(list)) {
      r->state = CHECK_COMPLETE;
      make_current(list, r, 0);
      r->progress(ws);
      result = end_request(list, r);
    }
    // Reporting all done even for a 0 result sends the thread to its wait instead of retrying a
    // root that cannot be opened.
    return result ? result : SEARCH_ALL_DONE;
  }
  // The root's device becomes the limit of the walk; directories on other devices are not entered.
  struct stat st{};
  fstat(fd, &st);
  return search_directory(ws, list, fd, root, st.st_dev, 0);
}

void* search_thread(void* argument) {
  auto* ws = static_cast<KRNOWorkingSet*>(argument);
  search_list* list = list_of(ws);
  list->active = true;
  while (list->active) {
    if (shutting_down(ws)) {
      if (DebugCategory(DEBUG_FILESEARCH)) DebugOutput("FileSearchThread: EXIT_ON_SHUTDOWN\n");
      break;
    }
    int result = 0;
    // A walk that ends with 0 leaves requests in the queue, typically ones that joined midway, so
    // another walk starts from the root at once.
    while (!queued(list).empty()) {
      result = search_root_once(ws, list);
      if (result == SEARCH_SHUTDOWN || shutting_down(ws)) break;
      if (result == SEARCH_ALL_DONE) {
        if (DebugCategory(DEBUG_FILESEARCH)) DebugOutput("FileSearchThread: ALL_REQUEST_DONE\n");
        break;
      }
    }
    // Going back to the loop's head takes the shutdown exit, so the thread does not wait for a
    // signal that may not come.
    if (shutting_down(ws)) continue;
    if (DebugCategory(DEBUG_FILESEARCH)) DebugOutput("FileSearchThread: Waiting for signal to search\n");
    OSWaitForSemaphoreEvent(list->event);
  }
  // Waiters are released and the thread handle is cleared in the same section, so
  // file_search_release sees either a running thread or an emptied queue.
  os_section_guard hold(KRNO_CS_WORKING_SET);
  list->active = false;
  for (search_request* r : list->requests) {
    if (r->event) OSSignalSemaphoreEvent(r->event);
    delete r;
  }
  list->requests.clear();
  ws->ws_search_thread = 0;
  return nullptr;
}

}  // namespace

void file_search_set_root(const char* path) {
  std::lock_guard hold(root_lock);
  // A null or relative path selects "/". Trailing slashes are dropped, "/srv//" becoming "/srv",
  // while the size test below keeps a lone "/".
  search_root = path && path[0] == '/' ? path : "/";
  while (search_root.size() > 1 && search_root.back() == '/') search_root.pop_back();
}

void file_search_release(KRNOWorkingSet* ws) {
  search_list* list;
  {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    list = list_of(ws);
    // While a search thread exists the list stays, because the thread uses it; a call after the
    // thread has ended frees it.
    if (list == nullptr || ws->ws_search_thread != 0) return;
    // Detaching the list under the section first means that a later look-up finds null, not memory
    // being freed.
    ws->ws_file_search = nullptr;
  }
  for (search_request* r : list->requests) delete r;
  OSCloseSemaphoreEvent(&list->event);
  delete list;
}

extern "C" {

// Queues a request and blocks until the search thread ends it; progress functions run on that
// thread, apart from the opening call made here when no thread runs yet. The result 0 also covers
// null arguments and a thread that could not be started.
int KRNOCheckList(KRNOWorkingSet* ws, const FileListNode* nodes, KRNOCheckListProgress progress, void* user) {
  if (ws == nullptr || progress == nullptr) return 0;
  auto* r = new search_request{};
  for (const FileListNode* n = nodes; n; n = n->next) r->nodes.push_back({file_part(n->name), n->value});
  r->progress = progress;
  r->user = user;
  r->state = CHECK_SEARCHING;
  // The handle is kept in a local as well, because the request may be deleted before this call
  // closes the event.
  SemaphoreEvent event = OSCreateSemaphoreEvent(&ws->ws_root, &ws->ws_group);
  r->event = event;
  search_list* list;
  bool running;
  {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    if (ws->ws_file_search == nullptr) {
      list = new search_list{};
      list->event = OSCreateSemaphoreEvent(&ws->ws_root, &ws->ws_group);
      ws->ws_file_search = list;
    }
    list = list_of(ws);
    list->requests.push_back(r);
    running = ws->ws_search_thread != 0;
  }
  if (!running) {
    search_request* first;
    {
      os_section_guard hold(KRNO_CS_WORKING_SET);
      // The front of the queue need not be this call's request: one left by an earlier abort comes
      // first, and its progress function is then the one asked.
      first = list->requests.front();
    }
    first->state = CHECK_SEARCHING;
    make_current(list, first, first->nodes.empty() ? 0 : first->nodes.front().value);
    if (first->progress(ws) == CHECK_USER_ABORT) {
      DebugOutput("KRNOCheckList: User abort\n");
      // The request stays queued for the next search; nobody waits for it.
      {
        // The request outlives this call, so its handle is cleared before the event is closed;
        // end_request then has nothing to signal.
        os_section_guard hold(KRNO_CS_WORKING_SET);
        r->event = nullptr;
      }
      OSCloseSemaphoreEvent(&event);
      return CHECK_USER_ABORT;
    }
    os_section_guard hold(KRNO_CS_WORKING_SET);
    // The section was left during the progress call, so another caller may have started the thread
    // meanwhile; testing again prevents a second one. No thread is started once the working set is
    // stopping.
    if (ws->ws_search_thread == 0 && !ws_test(ws, WS_STOPPING))
      ws->ws_search_thread = OSStartThread("FileSearchThread", search_thread, ws->ws_stack_size, ws);
    running = ws->ws_search_thread != 0;
  }
  // Without a thread nobody would signal the event, so the request is withdrawn instead of waited
  // for.
  if (!running) {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    auto& q = list->requests;
    for (size_t i = 0; i < q.size(); ++i)
      if (q[i] == r) {
        q.erase(q.begin() + static_cast<long>(i));
        delete r;
        break;
      }
  } else {
    // The signal wakes an idle thread. The wait is outside the section, which end_request needs in
    // order to release this caller.
    OSSignalSemaphoreEvent(list->event);
    OSWaitForSemaphoreEvent(event);
  }
  OSCloseSemaphoreEvent(&event);
  return 0;
}

// This and the next three accessors give 0 or null until the working set has a search list, then
// the values of the last report.
int KRNOCheckListState(KRNOWorkingSet* ws) { return ws && list_of(ws) ? list_of(ws)->state : 0; }
int KRNOCheckListError(KRNOWorkingSet* ws) { return ws && list_of(ws) ? list_of(ws)->error : 0; }
void* KRNOGetCheckListUserObject(KRNOWorkingSet* ws) { return ws && list_of(ws) ? list_of(ws)->user : nullptr; }
uint32_t KRNOGetFileNode(KRNOWorkingSet* ws) { return ws && list_of(ws) ? list_of(ws)->node : 0; }

intptr_t KRNOGetFileInfo(KRNOWorkingSet* ws, uint32_t kind) {
  search_list* list = ws ? list_of(ws) : nullptr;
  // Reports without a file, such as completion after a whole round, clear the found flag, so
  // earlier file values are not handed out.
  if (list == nullptr || !list->found) return 0;
  switch (kind) {
    case FILE_INFO_WRITE_TIME:
      return list->write_time;
    case FILE_INFO_SIZE:
      return list->size;
    case FILE_INFO_ATTRIBUTES:
      return list->attributes;
    case FILE_INFO_ABSOLUTE_NAME:
      // The pointer refers to the list's own string and holds only until the next found file
      // replaces it or the list is released.
      return reinterpret_cast<intptr_t>(list->absolute_name.c_str());
    default:
      // The version texts and numbers of the file statistics: none on this platform.
      return 0;
  }
}

// Wakes the thread so that it tests for shutdown again; with an empty queue and no shutdown it
// simply goes back to waiting.
void TvkKrnoSignalSearchThread(KRNOWorkingSet* ws) {
  if (ws == nullptr) return;
  os_section_guard hold(KRNO_CS_WORKING_SET);
  search_list* list = list_of(ws);
  if (list == nullptr) return;
  if (DebugCategory(DEBUG_FILESEARCH)) DebugOutput("TvkKrnoSignalSearchThread: Signal FileSearchThread\n");
  OSSignalSemaphoreEvent(list->event);
}

}  // extern "C"
