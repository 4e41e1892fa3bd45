// The per-user cache directories "<wbem>/cache/USER????": their expiry by the age of the
// files in them, and the deletion and age check of the files a pattern "<dir>/*.*" names.
// Links are removed as links and never followed.
#pragma once

#include <cstdint>
#include <ctime>

#include "web/records/workingset.h"

// Attribute flags of TvkKrnoDeleteFiles: which entries besides plain files go too.
enum : uint32_t {
  DELETE_READ_ONLY = 0x1,
  DELETE_HIDDEN = 0x2,  // names beginning with '.'
  DELETE_SYSTEM = 0x4,
  DELETE_DIRECTORIES = 0x10,
};

extern "C" {

// Removes the entries of the pattern's directory: plain files always, the others as the
// flags say (directories with all below them). 1 when the directory could be read.
int TvkKrnoDeleteFiles(KRNOWorkingSet* ws, uint32_t group, const char* pattern, uint32_t flags);
// 0 when a plain file under the pattern's directory (any depth, directories beginning with
// '.' skipped) was written after the time; else the start result.
int TvkKrnoVerifyFiles(KRNOWorkingSet* ws, uint32_t group, const char* pattern, time_t time, int start);
// Removes every per-user cache directory in which no file was written in the last age
// seconds; age 0 removes them all.
void TvkKrnoAutoDeleteUsers(KRNOWorkingSet* ws, uint32_t age);

}
