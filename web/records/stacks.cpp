// The form-tag stack and the file stacks of a request.
#include "web/records/stacks.h"

#include <cstring>
#include <string>

#include "platform/fs.h"
#include "web/debug/debug.h"
#include "web/os/text.h"
#include "web/pool/pool.h"

namespace {

// Keeps singly linked stacks for one request, newest entry first, in memory taken through
// rq_alloc. The push functions refuse a duplicate: tags compare without regard to letter case,
// paths exactly once backslashes have become slashes. A file entry carries the stat taken at push
// time, and popping it frees the entry without touching the disk. file_stack_remove_all deletes
// the files still named on the request's file stack, while file_stack_forget blanks a path so that
// its file is spared.
void trace_push(const HTTPRequestPacket* request, const FileNameStack* const* stack, const char* path,
                const char* what) {
  if (DebugCategory(DEBUG_FORM))
    DebugOutput("%s[%d]: %16llX '%s' %s\n", "TvkKrnoPushFileName", request->rq_connection,
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(stack)), path, what);
}

}  // namespace

extern "C" {

int TvkKrnoPushTag(HTTPRequestPacket* request, TagStack** stack, const char* name, const char* value) {
  if (request == nullptr || stack == nullptr || name == nullptr) return 0;
  // The first value wins: after A=1, pushing a=2 leaves 1 in place.
  for (const TagStack* t = *stack; t; t = t->ts_next)
    if (stricmp(t->ts_name, name) == 0) return 0;
  auto* entry = static_cast<TagStack*>(rq_alloc(request, sizeof(TagStack)));
  entry->ts_name = rq_strdup(request, name);
  entry->ts_value = rq_strdup(request, value ? value : "");
  entry->ts_next = *stack;
  *stack = entry;
  return 0;
}

int TvkKrnoPushFileName(HTTPRequestPacket* request, FileNameStack** stack, const char* path, int keep_missing) {
  if (request == nullptr || stack == nullptr || path == nullptr) return 0;
  std::string full = path;
  for (char& c : full)
    if (c == '\\') c = '/';
  // KRNO_PATH_SIZE includes the ending null, so 1023 characters is the longest path accepted.
  if (full.size() >= KRNO_PATH_SIZE || file_stack_find(*stack, full.c_str()) != nullptr) {
    trace_push(request, stack, full.c_str(), "not pushed");
    return 0;
  }
  struct stat status {};
  int result = tvk::fs_stat(full.c_str(), &status);
  if (result != 0 && !keep_missing) {
    trace_push(request, stack, full.c_str(), "not pushed");
    return 0;
  }
  auto* entry = static_cast<FileNameStack*>(rq_alloc(request, sizeof(FileNameStack)));
  std::memcpy(entry->fs_path, full.c_str(), full.size() + 1);
  // fs_entry is not set here, yet the pop frees it when it is not null, so the memory from
  // rq_alloc must come zeroed.
  entry->fs_stat = status;
  entry->fs_stat_result = result;
  entry->fs_next = *stack;
  *stack = entry;
  trace_push(request, stack, full.c_str(), result == 0 ? "exists" : "does not exist");
  return result == 0 ? 1 : -1;
}

void TvkKrnoPopFileName(HTTPRequestPacket* request, FileNameStack** stack) {
  if (request == nullptr || stack == nullptr || *stack == nullptr) return;
  FileNameStack* top = *stack;
  *stack = top->fs_next;
  if (DebugCategory(DEBUG_FORM))
    DebugOutput("%s[%d]: %16llX '%s'\n", "TvkKrnoPopFileName", request->rq_connection,
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(stack)),
                *stack ? (*stack)->fs_path : "top of stack");
  if (top->fs_entry) TvkKrnoFreeMemory(top->fs_entry);
  TvkKrnoFreeMemory(top);
}

}  // extern "C"

FileNameStack* file_stack_find(FileNameStack* stack, const char* path) {
  for (FileNameStack* f = stack; f; f = f->fs_next)
    if (std::strcmp(f->fs_path, path) == 0) return f;
  return nullptr;
}

void file_stack_forget(FileNameStack* stack, const char* path) {
  // A blank path no longer matches a search either, so the same path can be pushed again.
  if (FileNameStack* entry = file_stack_find(stack, path)) entry->fs_path[0] = '\0';
}

void file_stack_remove_all(HTTPRequestPacket* request) {
  while (request->rq_file_stack != nullptr) {
    // Unlink first: the pop frees the entry that holds the path.
    if (request->rq_file_stack->fs_path[0] != '\0') tvk::fs_unlink(request->rq_file_stack->fs_path);
    TvkKrnoPopFileName(request, &request->rq_file_stack);
  }
}
