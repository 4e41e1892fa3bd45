// Template files: a buffered reader or writer for each open template, tag file or generated
// page, kept on the working set's open-file list. When the process runs out of file
// handles, an open closes the oldest other read stream (else the oldest write stream); that
// file reopens by itself at its saved offset (a writer in append mode) when next used, so no
// request fails for want of a handle while another holds one.
#pragma once

#include <cstdint>
#include <cstdio>

#include "web/records/request.h"

constexpr int32_t EXTENDED_BUFFER = 8192;       // most bytes read at a time
constexpr int32_t EXTENDED_END = -1;            // state once a reader reached the end
constexpr int32_t EXTENDED_YIELD_WRITES = 2500;  // a writer yields every so many writes

struct ExtendedFile {
  ExtendedFile* ef_next;            // the working set's open-file list, newest first
  HTTPRequestPacket* ef_request;    // the owner; its end closes the file
  char* ef_path;                    // in the request's memory
  uint32_t ef_sequence;             // age: 1 for the library's first file
  unsigned char* ef_buffer;         // readers only, in the request's memory, from the first fill
  int32_t ef_capacity;              // a reader's: the file's size + 1, at most EXTENDED_BUFFER
  int32_t ef_filled;                // bytes in the buffer
  int32_t ef_position;              // the next byte to hand out
  char ef_mode[8];                  // "rb", "wb"; an evicted writer's 'w' becomes 'a'
  long ef_offset;                   // where the next fill starts
  int32_t ef_writes;                // write-side reopen checks since the last open
  std::FILE* ef_stream;             // null while evicted and after the end
  int32_t ef_state;                 // 0, the error of a failed open, or EXTENDED_END
};

extern "C" {

// A new file record, opened at once and put at the head of the open-file list; a failed
// open still gives the record, its state holding the error. The caller holds section 7.
ExtendedFile* OpenExtendedFile(HTTPRequestPacket* request, const char* path, const char* mode);
// Makes the stream usable and, for a reader, the buffer hold unread bytes: a reader's byte
// count (0: nothing left), a writer's state (0: usable). The caller holds section 7.
int ReOpenExtendedFile(ExtendedFile* file);
// The next byte, 0 to 255, or -1 when nothing is left. Takes section 7.
int ReadExtendedFile(ExtendedFile* file);
// Steps back one byte when the byte just read is the one given. Takes section 7.
void UnReadExtendedFile(ExtendedFile* file, int byte);
// Writes a non-empty text while the file is usable: the count written, else -1. Takes
// section 7.
int ExtendedFileWrite(ExtendedFile* file, const char* text);
// Closes the stream, unlinks and frees the record and clears the pointer. The caller holds
// section 7.
void TvkKrnoCloseExtendedFile(ExtendedFile** file);

}

// Read and unread for a caller that holds section 7 (the tokenizer, over a whole token).
int extended_read(ExtendedFile* file);
void extended_unread(ExtendedFile* file, int byte);

// Closes every file the request still holds. Takes section 7.
void extended_close_request(HTTPRequestPacket* request);
