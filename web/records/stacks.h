// The request's stacks for the page engine: the form tags an extension sets, and the file
// stacks that carry the templates being processed (the recursion guard) and the files made
// for the request (removed when it ends). Entries live in the request's memory group.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "web/records/request.h"

// Room for a path of the page engine: a WBEM directory, the cache's own parts, an extension
// name and a file name together.
constexpr size_t KRNO_PATH_SIZE = 1024;

struct TagStack {
  TagStack* ts_next;
  char* ts_name;  // unique per stack in any letter case
  char* ts_value;
};

struct FileNameStack {
  FileNameStack* fs_next;
  char fs_path[KRNO_PATH_SIZE];  // the path with '/' for every backslash
  struct stat fs_stat;           // the file as it was when pushed
  int fs_stat_result;            // 0 when the file existed
  char* fs_entry;                // an archive entry extracted to this file: its name, else null
};

extern "C" {

// Pushes a copy of the pair unless the stack holds the name already (any letter case), then
// nothing changes; returns 0.
int TvkKrnoPushTag(HTTPRequestPacket* request, TagStack** stack, const char* name, const char* value);

// Pushes the path unless the stack holds it already (0) or the file is missing and
// keep_missing is 0 (0, nothing pushed). 1 when the file exists, -1 when it does not but was
// pushed. Paths compare exactly: the platform's file names tell letter cases apart. A path
// that does not fit is never pushed (0).
int TvkKrnoPushFileName(HTTPRequestPacket* request, FileNameStack** stack, const char* path, int keep_missing);
// Frees the top entry.
void TvkKrnoPopFileName(HTTPRequestPacket* request, FileNameStack** stack);

}

// The entry of the stack whose path is the given one, or null.
FileNameStack* file_stack_find(FileNameStack* stack, const char* path);

// The entry of the path stays on the stack but names no file any more.
void file_stack_forget(FileNameStack* stack, const char* path);

// Removes every file of the request's temporary-file stack from disk and empties the stack.
void file_stack_remove_all(HTTPRequestPacket* request);
