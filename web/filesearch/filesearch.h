// The file search the host asks for: lists of file names looked for on the machine's fixed
// volumes by one background thread, each match reported through the host's progress
// function, which reads the match's details through the accessors below.
#pragma once

#include <cstdint>

#include "web/krno.h"
#include "web/records/workingset.h"

// The host's list.
struct FileListNode {
  FileListNode* next;
  const char* name;
  uint32_t value;  // returned with a match
};

typedef int (*KRNOCheckListProgress)(KRNOWorkingSet* ws);

// Request states and search results.
enum : int {
  CHECK_SEARCHING = 0,
  CHECK_FOUND = 1,
  CHECK_COMPLETE = 3,
  CHECK_USER_ABORT = 3001,
  SEARCH_ALL_DONE = 4002,
  SEARCH_SHUTDOWN = 4003,
};

// Kinds of KRNOGetFileInfo.
enum : uint32_t {
  FILE_INFO_WRITE_TIME = 0,
  FILE_INFO_SIZE = 1,
  FILE_INFO_ATTRIBUTES = 2,
  FILE_INFO_ABSOLUTE_NAME = 3,
  FILE_INFO_CHECKSUM = 12,
  FILE_INFO_LANGUAGE = 13,
  FILE_INFO_STATUS = 14,
};

// Where the walk begins (a system path, "/" unless set). The walk stays on the file system of
// this directory, follows no symbolic link and passes over /proc, /sys and /dev.
void file_search_set_root(const char* path);

// Frees the search list once the search thread has ended (the working set's end).
void file_search_release(KRNOWorkingSet* ws);

extern "C" {

KRNO_EXPORT int KRNOCheckList(KRNOWorkingSet* ws, const FileListNode* list, KRNOCheckListProgress progress,
                              void* user);
KRNO_EXPORT int KRNOCheckListState(KRNOWorkingSet* ws);
KRNO_EXPORT int KRNOCheckListError(KRNOWorkingSet* ws);
KRNO_EXPORT void* KRNOGetCheckListUserObject(KRNOWorkingSet* ws);
KRNO_EXPORT uint32_t KRNOGetFileNode(KRNOWorkingSet* ws);
// A text pointer or a number, as the kind is; 0 for an unknown kind or before a match.
KRNO_EXPORT intptr_t KRNOGetFileInfo(KRNOWorkingSet* ws, uint32_t kind);

// Wakes the search thread so that it sees a shutdown.
void TvkKrnoSignalSearchThread(KRNOWorkingSet* ws);

}
