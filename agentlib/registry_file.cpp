// Registry record files: the two write forms, the two read forms and the dump. Files are
// shared without locks, so a reader checks every record it reads before handing it out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agentlib/log.h"
#include "agentlib/registry.h"
#include "platform/fs.h"

namespace {

// The bytes of the record as they go to the file: handler slots are this process's own.
std::vector<char> file_image(const OBJECT_T* object) {
  const char* block = reinterpret_cast<const char*>(object);
  std::vector<char> image(block, block + object->nbytes);
  auto* items = object_items(reinterpret_cast<OBJECT_T*>(image.data()));
  for (int i = 0; i < object->item_count; ++i) items[i].set_handler = 0;
  return image;
}

// The process's read buffer, grown as needed; malloc keeps it aligned for the header.
char* read_buffer_data = nullptr;
std::size_t read_buffer_capacity = 0;

char* read_buffer(std::size_t n) {
  if (n > read_buffer_capacity) {
    void* grown = std::realloc(read_buffer_data, n);
    if (grown == nullptr) return nullptr;
    read_buffer_data = static_cast<char*>(grown);
    read_buffer_capacity = n;
  }
  return read_buffer_data;
}

// What the first read of a record asks for: most records fit, so one read brings them.
constexpr std::size_t first_read_size = 4096;

bool inside(std::int64_t start, std::int64_t length, std::int64_t n) {
  return start >= 0 && length >= 0 && start + length <= n;
}

bool terminated(const char* field, std::size_t size) {
  return std::memchr(field, '\0', size) != nullptr;
}

// The header's claimed size, when it is plausible for a file (or a read) of n bytes.
bool usable_size(const OBJECT_T* header, std::int64_t n) {
  return header->nbytes >= OBJECT_HEADER_SIZE && header->nbytes <= n;
}

}  // namespace

bool record_is_sound(const void* block, std::size_t n) {
  if (n < static_cast<std::size_t>(OBJECT_HEADER_SIZE)) return false;
  const auto* object = static_cast<const OBJECT_T*>(block);
  std::int64_t total = object->nbytes;
  if (total < OBJECT_HEADER_SIZE || static_cast<std::size_t>(total) > n) return false;
  if (object->item_count < 0 || object->data_size < 0) return false;
  if (object->index_len < 0 || object->index_len > MAX_TABLE_INDEX) return false;
  std::int64_t descriptors = OBJECT_HEADER_SIZE + std::int64_t{ITEM_SIZE} * object->item_count;
  if (descriptors > total) return false;
  if (!terminated(object->path, sizeof object->path) ||
      !terminated(object->name, sizeof object->name))
    return false;
  const auto* items = object_items(object);
  for (int i = 0; i < object->item_count; ++i) {
    std::int64_t at = OBJECT_HEADER_SIZE + std::int64_t{ITEM_SIZE} * i + items[i].offset;
    std::int64_t span = std::max<std::int64_t>({items[i].size, items[i].len, 0});
    if (items[i].type == UNSIGNED || items[i].type == SIGNED || items[i].type > OID)
      span = std::max<std::int64_t>(span, 4);
    if (items[i].size < 0 || items[i].len < 0 || !inside(at, span, total)) return false;
  }
  return true;
}

int log_data_in_place(const OBJECT_T* object) {
  int fd = tvk::fs_open(object->path, O_RDWR | O_CREAT, 0640);
  if (fd < 0) {
    write_log(stderr, "log_data: open failed, file = %s\n", object->path);
    return -1;
  }
  int result = 0;
  if (fchmod(fd, 02640) != 0) {
    write_log(stderr, "log_data: fchmod failed, file = %s, errno = %d\n", object->path, errno);
    result = -1;
  } else {
    std::vector<char> image = file_image(object);
    if (write(fd, image.data(), image.size()) <= 0) {
      write_log(stderr, "log_data: write failed, file = %s\n", object->path);
      result = -1;
    }
  }
  close(fd);
  return result;
}

int log_data_truncate(const OBJECT_T* object) {
  std::FILE* file = tvk::fs_fopen(object->path, "w");
  if (file == nullptr) return -1;
  std::vector<char> image = file_image(object);
  std::size_t written = std::fwrite(image.data(), 1, image.size(), file);
  std::fclose(file);
  return written == 0 ? -1 : 0;
}

namespace {

// One record from an open file, read in one call into the read buffer; a record larger
// than the buffer grows it to the header's size and is read once more from the start.
// The header's size is checked against the bytes that arrived, so a file cut short or
// caught half rewritten is refused. nullptr when short, torn or damaged.
OBJECT_T* read_record(int fd) {
  char* buffer = read_buffer(std::max(read_buffer_capacity, first_read_size));
  if (buffer == nullptr) return nullptr;
  ssize_t n = read(fd, buffer, read_buffer_capacity);
  if (n >= OBJECT_HEADER_SIZE && static_cast<std::size_t>(n) == read_buffer_capacity) {
    std::int32_t wanted = reinterpret_cast<const OBJECT_T*>(buffer)->nbytes;
    if (wanted > n) {
      buffer = read_buffer(static_cast<std::size_t>(wanted));
      if (buffer == nullptr) return nullptr;
      n = pread(fd, buffer, read_buffer_capacity, 0);
    }
  }
  if (n < OBJECT_HEADER_SIZE) return nullptr;
  const auto* header = reinterpret_cast<const OBJECT_T*>(buffer);
  if (!usable_size(header, n) || !record_is_sound(buffer, static_cast<std::size_t>(header->nbytes)))
    return nullptr;
  return reinterpret_cast<OBJECT_T*>(buffer);
}

// Up to attempts reads of the file that open_file opens; a file that cannot be opened
// ends them at once.
template <typename Open>
OBJECT_T* read_attempts(Open open_file, int attempts) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    int fd = open_file();
    if (fd < 0) return nullptr;
    OBJECT_T* record = read_record(fd);
    close(fd);
    if (record != nullptr) return record;
  }
  return nullptr;
}

}  // namespace

OBJECT_T* read_object_attempts(const char* path, int attempts) {
  return read_attempts([path] { return tvk::fs_open(path, O_RDONLY | O_CLOEXEC); }, attempts);
}

OBJECT_T* read_object_at_attempts(int dir_fd, const char* path, int attempts) {
  return read_attempts([dir_fd, path] { return openat(dir_fd, path, O_RDONLY | O_CLOEXEC); }, attempts);
}

OBJECT_T* read_object_stream(const char* path) {
  std::FILE* file = tvk::fs_fopen(path, "r");
  if (file == nullptr) return nullptr;
  OBJECT_T header;
  struct stat st{};
  char* buffer = nullptr;
  bool done = std::fread(&header, sizeof header, 1, file) == 1 &&
              fstat(fileno(file), &st) == 0 && usable_size(&header, st.st_size) &&
              (buffer = read_buffer(static_cast<std::size_t>(header.nbytes))) != nullptr &&
              std::fseek(file, 0, SEEK_SET) == 0 &&
              std::fread(buffer, static_cast<std::size_t>(header.nbytes), 1, file) == 1 &&
              record_is_sound(buffer, static_cast<std::size_t>(header.nbytes));
  std::fclose(file);
  return done ? reinterpret_cast<OBJECT_T*>(buffer) : nullptr;
}

int print_item(std::FILE* stream, const ITEM_T* item) {
  std::string name(item_name(item));
  write_log(stream, "\"%20s\" %9s %7s %5s: ", name.c_str(), type_word(item->type),
            status_word(item->status), access_word(item->access));
  if (item->type == STRING || item->type == RAW || item->type == OID) write_log(stream, "\n");
  switch (item->type) {
    case UNSIGNED:
      write_log(stream, "%u\n", item_get_u32(item));
      break;
    case SIGNED:
      write_log(stream, "%d\n", item_get_i32(item));
      break;
    case STRING:
    case OID:
      write_log(stream, "%s\n", std::string(item_text(item)).c_str());
      break;
    case RAW: {
      const auto* bytes = reinterpret_cast<const unsigned char*>(item_value(item));
      for (int b = 0; b < item->len && b < item->size; ++b) write_log(stream, "%X ", bytes[b]);
      write_log(stream, "\n");
      break;
    }
    default:
      write_log(stream, "%d\n", item_get_i32(item));
      break;
  }
  return 0;
}

int print_object(std::FILE* stream, const OBJECT_T* object, int item_flag) {
  write_log(stream, "\n*** %s - %s\n", object->name, object->path);
  if (!item_flag) return 0;
  const ITEM_T* items = object_items(object);
  for (int i = 0; i < object->item_count; ++i) print_item(stream, &items[i]);
  return 0;
}
