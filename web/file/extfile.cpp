// Buffered template files on the working set's open-file list, with the eviction of the
// oldest streams when the process runs out of file handles.
#include "web/file/extfile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/fs.h"
#include "web/os/thread.h"
#include "web/pool/pool.h"

namespace {

// The age of files, library-wide; changed under section 7.
uint32_t file_sequence = 0;

bool reader(const ExtendedFile* file) { return file->ef_mode[0] == 'r'; }

bool out_of_handles(int error) { return error == EMFILE || error == ENFILE; }

// Closes the stream of the oldest other file that has one: a reader first, else a writer,
// whose next open then appends. False when no other file has a stream.
bool evict_one(ExtendedFile* keep) {
  OSSleep(0);
  ExtendedFile* oldest_reader = nullptr;
  ExtendedFile* oldest_writer = nullptr;
  for (ExtendedFile* f = keep->ef_request->rq_ws->ws_templates; f; f = f->ef_next) {
    if (f == keep || f->ef_stream == nullptr) continue;
    ExtendedFile*& oldest = reader(f) ? oldest_reader : oldest_writer;
    if (oldest == nullptr || f->ef_sequence < oldest->ef_sequence) oldest = f;
  }
  ExtendedFile* victim = oldest_reader ? oldest_reader : oldest_writer;
  if (victim == nullptr) return false;
  if (victim->ef_mode[0] == 'w') victim->ef_mode[0] = 'a';
  std::fclose(victim->ef_stream);
  victim->ef_stream = nullptr;
  return true;
}

// Opens the stream when there is none and nothing ended it; out of handles, other streams
// are closed one by one until the open succeeds or none is left.
void ensure_stream(ExtendedFile* file) {
  while (file->ef_stream == nullptr && file->ef_state == 0) {
    std::string mode = std::string(file->ef_mode) + "e";
    file->ef_stream = tvk::fs_fopen(file->ef_path, mode.c_str());
    file->ef_writes = 0;
    if (file->ef_stream != nullptr) {
      // A reader fills its own buffer: stdio's would be a second copy of every byte.
      if (reader(file)) std::setvbuf(file->ef_stream, nullptr, _IONBF, 0);
      return;
    }
    file->ef_filled = 0;
    file->ef_state = errno != 0 ? errno : EIO;
    if (!out_of_handles(file->ef_state) || !evict_one(file)) return;
    file->ef_state = 0;
  }
}

// A reader's buffer, made at its first fill: room for the whole file and one byte more (a
// fill that comes short then tells the end without a further read), at most
// EXTENDED_BUFFER. Templates are mostly far smaller than that, and a page holds many open.
void give_buffer(ExtendedFile* file) {
  int32_t capacity = EXTENDED_BUFFER;
  struct stat status {};
  if (fstat(fileno(file->ef_stream), &status) == 0 && S_ISREG(status.st_mode) &&
      status.st_size - file->ef_offset < EXTENDED_BUFFER)
    capacity = static_cast<int32_t>(status.st_size > file->ef_offset ? status.st_size - file->ef_offset + 1 : 1);
  file->ef_buffer = static_cast<unsigned char*>(rq_alloc(file->ef_request, static_cast<size_t>(capacity)));
  file->ef_capacity = capacity;
}

}  // namespace

extern "C" {

ExtendedFile* OpenExtendedFile(HTTPRequestPacket* request, const char* path, const char* mode) {
  if (request == nullptr || path == nullptr || mode == nullptr) return nullptr;
  KRNOWorkingSet* ws = request->rq_ws;
  auto* file = static_cast<ExtendedFile*>(ws_alloc(ws, sizeof(ExtendedFile)));
  file->ef_request = request;
  file->ef_path = rq_strdup(request, path);
  file->ef_sequence = ++file_sequence;
  std::snprintf(file->ef_mode, sizeof file->ef_mode, "%s", mode);
  file->ef_next = ws->ws_templates;
  ws->ws_templates = file;
  ReOpenExtendedFile(file);
  return file;
}

int ReOpenExtendedFile(ExtendedFile* file) {
  if (file == nullptr) return 0;
  if (!reader(file)) {
    ensure_stream(file);
    if (++file->ef_writes % EXTENDED_YIELD_WRITES == 0) OSSleep(0);
    return file->ef_stream ? 0 : (file->ef_state ? file->ef_state : EBADF);
  }
  // A reader needs its stream only to refill its buffer.
  if (file->ef_position < file->ef_filled || file->ef_state == EXTENDED_END) return file->ef_filled - file->ef_position;
  ensure_stream(file);
  if (file->ef_stream == nullptr) return 0;
  if (file->ef_buffer == nullptr) give_buffer(file);
  size_t count = 0;
  if (std::fseek(file->ef_stream, file->ef_offset, SEEK_SET) == 0)
    count = std::fread(file->ef_buffer, 1, static_cast<size_t>(file->ef_capacity), file->ef_stream);
  file->ef_filled = static_cast<int32_t>(count);
  file->ef_offset += static_cast<long>(count);
  file->ef_position = 0;
  if (count < static_cast<size_t>(file->ef_capacity)) {
    std::fclose(file->ef_stream);
    file->ef_stream = nullptr;
    file->ef_state = EXTENDED_END;
  }
  return file->ef_filled;
}

int ReadExtendedFile(ExtendedFile* file) {
  os_section_guard hold(KRNO_CS_TEMPLATES);
  return extended_read(file);
}

void UnReadExtendedFile(ExtendedFile* file, int byte) {
  os_section_guard hold(KRNO_CS_TEMPLATES);
  extended_unread(file, byte);
}

int ExtendedFileWrite(ExtendedFile* file, const char* text) {
  if (file == nullptr || text == nullptr || text[0] == '\0') return 0;
  os_section_guard hold(KRNO_CS_TEMPLATES);
  if (reader(file) || ReOpenExtendedFile(file) != 0) return -1;
  size_t length = std::strlen(text);
  return std::fwrite(text, 1, length, file->ef_stream) == length ? static_cast<int>(length) : -1;
}

void TvkKrnoCloseExtendedFile(ExtendedFile** file) {
  if (file == nullptr || *file == nullptr) return;
  ExtendedFile* record = *file;
  if (record->ef_stream) std::fclose(record->ef_stream);
  for (ExtendedFile** link = &record->ef_request->rq_ws->ws_templates; *link; link = &(*link)->ef_next)
    if (*link == record) {
      *link = record->ef_next;
      break;
    }
  TvkKrnoFreeMemory(record->ef_path);
  if (record->ef_buffer) TvkKrnoFreeMemory(record->ef_buffer);
  TvkKrnoFreeMemory(record);
  *file = nullptr;
}

}  // extern "C"

int extended_read(ExtendedFile* file) {
  if (file == nullptr || !reader(file)) return -1;
  if (file->ef_position >= file->ef_filled && ReOpenExtendedFile(file) <= 0) return -1;
  return file->ef_buffer[file->ef_position++];
}

void extended_unread(ExtendedFile* file, int byte) {
  if (file == nullptr || file->ef_position == 0) return;
  if (file->ef_buffer[file->ef_position - 1] == static_cast<unsigned char>(byte)) --file->ef_position;
}

void extended_close_request(HTTPRequestPacket* request) {
  os_section_guard hold(KRNO_CS_TEMPLATES);
  ExtendedFile** link = &request->rq_ws->ws_templates;
  while (*link) {
    ExtendedFile* file = *link;
    if (file->ef_request == request)
      TvkKrnoCloseExtendedFile(&file);
    else
      link = &file->ef_next;
  }
  request->rq_tag_writer = nullptr;
}
