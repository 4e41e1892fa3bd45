// INI files: the reader of sections and entries, the two "tvkkrnd.ini" files of a server (the
// extension base's, read only, and the generated one of the home page) with their caches,
// the section table that applies them, and the home-page file entries.
#pragma once

#include <cstdint>
#include <string>

#include "web/records/workingset.h"

// Room of an entry's parts when a reader names none: a name of up to 80 characters and a
// value of up to 300; longer parts read as empty.
constexpr uint32_t INI_NAME_SIZE = 81;
constexpr uint32_t INI_VALUE_SIZE = 301;
// Home-page file flags of a File entry.
enum : uint32_t { HOME_PAGE_ALWAYS = 0x1, HOME_PAGE_NEWER = 0x2, HOME_PAGE_VERSION = 0x4 };

extern "C" {

// The whole file as a NUL-ended text of the working set's memory, or null when it cannot be
// opened within the wait; a missing file reads as empty. The second is for files that are
// only read.
char* TvkKrnoReadIniFile(KRNOWorkingSet* ws, const char* path);
char* TvkKrnoReadOnlyIniFile(KRNOWorkingSet* ws, const char* path);

// The next entry of the section: the cursor starts null and is passed back on each call.
// The line is returned (null without text); *length is 0 once the section has no further
// entry. A part that does not fit its buffer (size with the NUL) is empty.
const char* TvkKrnoGetSectionRecord(const char* text, const char* section, const char** cursor,
                                    uint32_t* length, char* name, uint32_t name_size, char* value,
                                    uint32_t value_size);

// Loads and applies the extension base's "tvkkrnd.ini" and then, unless in tool mode, the
// home page's, whose entries override.
void TvkKrnoLoadIniFiles(KRNOWorkingSet* ws);
// Writes "<wbem>/homepage/tvkkrnd.ini" from the save handlers and drops both caches.
void TvkKrnoSaveTvkkrndIniFile(KRNOWorkingSet* ws);

// The next File entry of [HomePageFiles] in the extension base's file: the file name into
// the buffer and its flags; *length 0 at the end.
char* TvkKrnoGetHomePageFile(KRNOWorkingSet* ws, const char** cursor, uint32_t* length, char* file,
                             uint32_t size, uint32_t* flags);

// Removes trailing white space in place.
void TvkKrnoTrimWhiteSpace(char* text);

}

// A copy of the extension base's "tvkkrnd.ini" text, loaded into its cache when not cached;
// empty when it cannot be read. A copy: the cache may be dropped by another thread.
std::string ini_base_text(KRNOWorkingSet* ws);
