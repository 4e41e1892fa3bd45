// The receiver of files a browser uploads with multipart/form-data (support code 2014): the
// body read line by line, from the part the request holds and then from the client, each
// file part stored below a target directory.
#pragma once

#include <cstdint>
#include <string>

#include "web/isapi.h"

// Flags of an upload.
enum : uint32_t {
  MULTIFORM_KEEP_READ_ONLY = 0x1,  // an existing read-only target is written and made read-only again
  MULTIFORM_MAKE_READ_ONLY = 0x2,  // the stored file is made read-only
};

// Error words of an upload.
enum : uint32_t {
  MULTIFORM_STORED = 0,
  MULTIFORM_NO_MEMORY = 1,
  MULTIFORM_NOTHING_STORED = 11,  // no file part, no prefix match, no "filename=", or an empty header line
};

constexpr uint32_t MULTIFORM_PATH_SIZE = 260;   // the stored file's path, its NUL included
constexpr uint32_t MULTIFORM_LINE_SIZE = 2048;  // a longer line is read in pieces

extern "C" {

// Reads the multipart body of the request with the boundary (the text after "boundary=")
// and stores every file part whose field name begins with the prefix below the directory.
// The error word gets one of the words above; the path (MULTIFORM_PATH_SIZE bytes) the system
// path of the last file stored. Returns 0.
int TvkKrnoProcessMultiFormData(EXTENSION_CONTROL_BLOCK* ecb, const char* boundary, uint32_t flags,
                                const char* prefix, const char* directory, uint32_t* error, char* path);

// The next line of the body into line (at most capacity - 1 bytes, a line feed ends it, always
// terminated): from buffer (filled bytes, the next at *position), reading the next piece from
// the client into it when it is used up and fewer than the control block's total bytes were
// seen (*total). The number of bytes placed in the line; 0 at the end of the body.
int GetMultiFormLine(EXTENSION_CONTROL_BLOCK* ecb, char* line, int capacity, char* buffer, int* filled,
                     int* position, uint32_t* total);

// The text between the first two double quotes of text (the second is cut in place), to the
// end when there is no second; null without an opening quote.
char* TvkKrnoGetQuotedString(char* text);

}

// Where an uploaded file of that name goes below the directory: its path below it ("sub/x.htm"
// for a name whose own directory lies below the directory, else the name's last component).
// Names split at '/' and '\'; false when the last component is empty, "." or "..". A name
// whose directory holds an empty, "." or ".." component never keeps its directories.
bool multiform_target(const char* file_name, const char* directory, std::string* relative);
