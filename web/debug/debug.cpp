// Debug output: the category mask, the writers, the ring-shaped debug file, hex dumps, and
// the category settings by name and by form.
#include "web/debug/debug.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/root.h"
#include "web/debug/debug_state.h"
#include "web/debug/redact.h"
#include "web/os/directory.h"
#include "web/os/file.h"
#include "web/os/system.h"
#include "web/os/text.h"
#include "web/os/thread.h"

namespace {

// Formats debug text, redacts it and passes it to the terminal, the printer and a size-limited
// file. DebugOutput and DebugHexDump take KRNO_CS_DEBUG and then reach debug_emit, which takes
// write_lock inside it; code that needs both locks must keep that order. The flags, names and
// category mask live in the single debug_state object. Output calls do nothing until
// DebugSupportOpen sets output_active, and again after DebugSupportClose. The category mask does
// not filter here: callers ask DebugCategory before they write.
constexpr long RING_START = 9;  // after the "%08X\n" offset of the next write

// An interrupted write is repeated from the same place, and a partial one goes on after the bytes
// written. A result of 0 counts as failure, which keeps the loop from running forever.
bool write_all(int fd, const char* text, size_t length, off_t offset) {
  while (length > 0) {
    ssize_t n = pwrite(fd, text, length, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text += n;
    length -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// One write to the ring: at the offset its first line records, back to the start once the
// file has grown beyond its limit.
int write_ring(const char* name, const std::string& text) {
  std::string path = tvk::rooted(name);
  // The first open does not create the file, so a missing one leads to building its directory
  // before the second open.
  int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    TvkKrnoUnsafeBuildDirectoryEx(name, 0);
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (fd < 0) return -1;
  char head[RING_START + 1] = {};
  long offset = 0;
  if (pread(fd, head, RING_START, 0) == RING_START && head[8] == '\n')
    offset = std::strtol(head, nullptr, 16);
  // An empty, new or unreadable header leaves offset 0 and starts the ring afresh, as does an
  // offset past the limit left by the previous write.
  if (offset < RING_START || offset > MaximumDebugFileSize) {
    offset = RING_START;
    write_all(fd, "00000009\n", RING_START, 0);
  }
  int result = static_cast<int>(text.size());
  if (!write_all(fd, text.data(), text.size(), offset)) result = -1;
  // A text is never split at the limit. With a limit of 1000, 50 bytes at offset 990 end at 1040;
  // the file is cut there, dropping older text beyond, and the next call finds 1040 > 1000 and
  // starts again at 9.
  long end = offset + static_cast<long>(text.size());
  if (end > MaximumDebugFileSize && ftruncate(fd, end) != 0) result = -1;
  char mark[RING_START + 1];
  std::snprintf(mark, sizeof mark, "%08lX\n", static_cast<unsigned long>(end));
  // The header is written after the text, so a process that stops in between leaves the old offset
  // and the next write covers the unfinished text.
  write_all(fd, mark, RING_START, 0);
  ::close(fd);
  return result;
}

// The printer is a device (or a file) that must exist; each line is written on its own.
// A serial line or a spooler's pipe cannot seek: the line is written in sequence.
void write_printer(const char* name, const std::string& text) {
  // O_TRUNC means that a regular file used as the printer holds just the latest text.
  int fd = ::open(tvk::rooted(name).c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  os_write_all(fd, text.data(), text.size());
  ::close(fd);
}

void write_terminal(const std::string& text, bool prompt_showing) {
  if (prompt_showing) std::fputs("\n", stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (prompt_showing) std::fputs("\nDebug: ", stdout);
  std::fflush(stdout);
}

int emit_locked(const char* format, va_list args, bool to_printer) {
  // Keeps errno as it was, so a caller can log after a failed call and still examine its error.
  int saved = errno;
  int result = debug_emit(debug_format(format, args), to_printer);
  errno = saved;
  return result;
}

}  // namespace

debug_state_data& debug_state() {
  // Built on first use, so output from other static initialisers finds it ready.
  static debug_state_data state;
  return state;
}

std::string debug_format(const char* format, va_list args) {
  // vsnprintf uses up its argument list. The first pass therefore runs on a copy, and args is left
  // for a second pass when the text does not fit: 511 characters fit in small, 512 do not.
  va_list copy;
  va_copy(copy, args);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(n));
  return text;
}

int debug_emit(std::string text, bool to_printer) {
  debug_state_data& state = debug_state();
  // Redaction changes the text in place before any writer sees it, so the terminal, printer and
  // file get the same redacted text.
  debug_redact(text.data(), text.size());
  std::lock_guard lock(state.write_lock);
  if (state.input_active) write_terminal(text, state.prompt_showing);
  if (to_printer && state.printer_active && state.printer[0]) write_printer(state.printer, text);
  // Without a file the result is 0 even if the terminal or printer took the text; otherwise it is
  // the byte count, or -1 when the file could not be written.
  if (state.output_file[0] == '\0') return 0;
  return write_ring(state.output_file, text);
}

const debug_category_row* debug_find_category(const char* prefix) {
  if (prefix == nullptr) return nullptr;
  auto length = static_cast<uint32_t>(std::strlen(prefix));
  for (const auto& row : debug_category_table)
    if (std::strlen(row.name) >= length && strnicmp(row.name, prefix, length) == 0) return &row;
  return nullptr;
}

bool debug_toggle(const debug_category_row& row) {
  // fetch_xor returns the mask before the change, so the bit is flipped once more to get the new
  // state. With mask 0x5 and bit 0x4, (0x5 ^ 0x4) & 0x4 is 0: the category is now off.
  return (debug_state().categories.fetch_xor(row.bit) ^ row.bit) & row.bit;
}

const char* debug_state_name(uint32_t bit) {
  return DebugCategory(bit) ? "ENABLED" : "disabled";
}

void debug_remove_output_file() {
  debug_state_data& state = debug_state();
  // The lock keeps the removal from falling within a write_ring call; the next write creates the
  // file anew and starts at offset 9.
  std::lock_guard lock(state.write_lock);
  if (state.output_active && state.output_file[0]) ::unlink(tvk::rooted(state.output_file).c_str());
}

uint32_t debug_byte_limit() { return debug_state().byte_limit; }
bool debug_output_active() { return debug_state().output_active; }
bool debug_input_active() { return debug_state().input_active; }

extern "C" {

uint32_t DebugCategory(uint32_t mask) { return debug_state().categories.load() & mask; }

int DebugOutput(const char* format, ...) {
  if (!debug_state().output_active) return 0;
  os_section_guard hold(KRNO_CS_DEBUG);
  va_list args;
  va_start(args, format);
  int result = emit_locked(format, args, true);
  va_end(args);
  return result;
}

// Does not take KRNO_CS_DEBUG, for callers that already hold it as DebugBreakPoint does, and
// leaves out the printer.
int TvkKrnoUnsafeDebugOutput(const char* format, ...) {
  if (!debug_state().output_active) return 0;
  va_list args;
  va_start(args, format);
  int result = emit_locked(format, args, false);
  va_end(args);
  return result;
}

void DebugHexDump(const char* title, const void* data, int size) {
  if (!debug_state().output_active) return;
  if (size < 0) size = 0;
  // The bytes are copied so that redaction leaves the caller's data alone, and redacted before
  // they turn into hex digits. A null pointer with a size is shown as that many FF bytes.
  std::vector<char> bytes(static_cast<size_t>(size), static_cast<char>(0xFF));
  if (data != nullptr && size > 0) std::memcpy(bytes.data(), data, bytes.size());
  debug_redact(bytes.data(), bytes.size());

  std::string text;
  char line[128];
  if (title != nullptr) {
    std::string shown(title);
    debug_redact(shown.data(), shown.size());
    std::snprintf(line, sizeof line, " (%d bytes)\n", size);
    text += shown + line;
  }
  long limit = debug_state().byte_limit;
  bool skipped = false;
  auto base = reinterpret_cast<unsigned long>(data);
  for (int start = 0; start < size; start += 16) {
    int end = start + 16 < size ? start + 16 : size;
    // A limit keeps rows at both ends and replaces the middle with one "..." line. For 256 bytes
    // and a limit of 32, the rows at 0, 16, 224 and 240 are shown; those from 32 to 208 are
    // skipped.
    if (limit > 0 && start >= limit && end <= size - limit) {
      if (!skipped) text += "...\n";
      skipped = true;
      continue;
    }
    // Sixteen groups of three characters and the terminator make 49. Each group's terminator is
    // overwritten by the next group.
    char hex[49] = "";
    char shown[17] = "";
    for (int i = start; i < end; ++i) {
      auto byte = static_cast<unsigned char>(bytes[static_cast<size_t>(i)]);
      std::snprintf(hex + 3 * (i - start), 4, "%02X ", byte);
      shown[i - start] = std::isprint(byte) ? static_cast<char>(byte) : '.';
    }
    std::snprintf(line, sizeof line, "%08lX: %-48s- %-16s\n", base + static_cast<unsigned long>(start),
                  hex, shown);
    text += line;
  }
  // The whole dump is built first and emitted in one call, so output of other threads does not
  // fall between its rows.
  os_section_guard hold(KRNO_CS_DEBUG);
  debug_emit(std::move(text), true);
}

void DebugSupportOpen(const char* input_file, const char* output_file, int input_flag) {
  debug_state_data& state = debug_state();
  // These record what to do after the locks are released, since DebugOutput and the console take
  // them again.
  bool started_input = false;
  bool no_output_name = false;
  {
    os_section_guard hold(KRNO_CS_DEBUG);
    std::lock_guard lock(state.write_lock);
    bool named_input = input_file != nullptr && input_file[0] != '\0';
    // Where the host has no standard input, the console stays closed.
    bool have_terminal = fcntl(STDIN_FILENO, F_GETFD) != -1;
    // An input_flag of -1 without an input name leaves the console closed. If input is already
    // active, its settings stay and the console is not started again.
    if (!state.input_active && (named_input || input_flag != -1) && have_terminal) {
      std::snprintf(state.input_file, sizeof state.input_file, "%s", named_input ? input_file : "");
      state.input_active = true;
      started_input = true;
    }
    if (!state.output_active) {
      if (output_file != nullptr && output_file[0] != '\0') {
        std::snprintf(state.output_file, sizeof state.output_file, "%s", output_file);
        // The file chosen at start-up stays: it was created exclusively to reserve its name
        // against other processes, whose cache names may repeat this one's.
        if (std::strcmp(state.output_file, state.debug_file) != 0)
          ::unlink(tvk::rooted(state.output_file).c_str());
      } else {
        state.output_file[0] = '\0';
        no_output_name = true;
      }
      // Output becomes active even without a file name, since the terminal and printer can still
      // take it.
      state.output_active = true;
    }
  }
  if (no_output_name) {
    std::fputs("Warning: no output file\n", stdout);
    std::fflush(stdout);
  }
  char stamp[64];
  DebugOutput("\nDebug Started %s\n", os_time_stamp(stamp, sizeof stamp));
  // Comes last because the console holds the calling thread until a command or the end of input
  // leaves it.
  if (started_input) DebugProcess();
}

void DebugSupportClose(void) {
  debug_state_data& state = debug_state();
  os_section_guard hold(KRNO_CS_DEBUG);
  {
    // Waits for a debug_emit in progress. The names and the category mask stay, so
    // DebugSupportOpen can turn output on again.
    std::lock_guard lock(state.write_lock);
    state.output_active = false;
    state.input_active = false;
  }
}

void DebugSetCategory(const char* name) {
  if (name == nullptr) return;
  std::string text(name);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const debug_category_row* row = debug_find_category(text.c_str());
  if (row == nullptr) return;
  // Toggles rather than sets: naming the same category twice brings back its first state.
  debug_toggle(*row);
  DebugOutput("debug.ini: %-13s is %s\n", row->name, debug_state_name(row->bit));
}

void DebugShowCategories(void) {
  DebugOutput("DebugShowCategories\n");
  for (const auto& row : debug_category_table)
    DebugOutput("%-13s is %s\n", row.name, debug_state_name(row.bit));
}

int DebugEnableConsoleOutput(void) {
  // Sets the flag alone; debug_emit still needs a printer name before it writes there.
  debug_state().printer_active = true;
  return 1;
}

void DebugCategoryForm(void* context, KRNOWriter writer) {
  if (writer == nullptr) return;
  // The box values are the category bits in decimal, the form in which DebugSetCategoryForm reads
  // them back: bit 0x10 is sent as category=16.
  writer(context, "<p>\r\n");
  for (const auto& row : debug_category_table)
    writer(context, "<input type=checkbox name=category value=%d%s>%s\r\n",
           static_cast<int>(row.bit), DebugCategory(row.bit) ? " checked" : "", row.name);
  writer(context,
         "</p>\r\nWhen the <b>socket</b> category is selected, the data displayed in the hex "
         "dump may be limited by setting the byte limit <input type=text name=DebugByteLimit "
         "size=5 value=%d> a value of 0 means there is no limit.<br>",
         static_cast<int>(debug_state().byte_limit));
}

void DebugSetCategoryForm(const char* query) {
  // Browsers send only checked boxes, so the mask is built from zero and replaces the old one:
  // category=4 and category=16 give 0x14.
  uint32_t mask = 0;
  bool any = false;
  os_each_field(query, [&](std::string_view text) {
    // sscanf needs a terminated string, which a string_view does not promise.
    std::string field(text);
    unsigned value = 0;
    if (std::sscanf(field.c_str(), "category=%u", &value) == 1) {
      mask |= value;
      any = true;
    } else if (field == "DebugInput=reset file" || field == "DebugInput=reset+file") {
      debug_remove_output_file();
    } else if (std::sscanf(field.c_str(), "DebugByteLimit=%u", &value) == 1) {
      debug_state().byte_limit = value;
    }
  });
  // A query without a category field leaves the mask alone, so a byte limit or file reset sent by
  // itself does not switch categories off.
  if (any) debug_state().categories = mask;
}

}  // extern "C"
