// The debug console on the process's standard input and output, and the labels at which a
// developer steps. The end of input leaves the console as its command 'g' does.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "web/debug/debug.h"
#include "web/debug/debug_state.h"
#include "web/os/text.h"
#include "web/os/thread.h"
#include "web/pool/pool.h"

namespace {

// Runs an interactive prompt loop on the thread that calls DebugProcess, either from
// DebugSupportOpen or from DebugBreakPoint at a label. Each round prints a prompt, reads a line
// and hands it to command, whose false result ends the loop. The flags in debug_state decide what
// happens next: input_active lets the console open, and stepping makes the next label open it
// again. Text goes out through DebugOutput, so the dialogue also reaches the debug file when one
// is set.
constexpr size_t CONSOLE_LINE = 261;

// One console at a time; a label reached while it runs is passed over.
std::mutex console_lock;

// One line of standard input without its line end; false at the end of input. The console
// reads byte by byte so that nothing is buffered away from the host's own input.
bool read_line(char* buffer, size_t size) {
  // Characters beyond size - 1 are read and dropped, so an overlong line is cut and its rest is
  // not taken as the next command.
  size_t length = 0;
  bool any = false;
  for (;;) {
    char c = 0;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // A bare line end counts as a line, so the caller can tell an empty answer from the end of
    // input.
    any = true;
    if (c == '\n') break;
    if (length + 1 < size) buffer[length++] = c;
  }
  while (length > 0 && buffer[length - 1] == '\r') --length;
  buffer[length] = '\0';
  return any;
}

// The answer to a question the console asks; false at the end of input.
bool ask(const char* question, char* answer) {
  DebugOutput("%s", question);
  return read_line(answer, CONSOLE_LINE);
}

void go_on() {
  debug_state_data& state = debug_state();
  // The message comes before input_active is cleared, because debug_emit writes to the terminal
  // only while that flag is set.
  DebugOutput("go, input/output disabled\n");
  os_section_guard hold(KRNO_CS_DEBUG);
  state.stepping = true;
  state.input_active = false;
}

// Returns false when the console ends.
bool command(const char* line) {
  debug_state_data& state = debug_state();
  char answer[CONSOLE_LINE];
  switch (line[0]) {
    case '\0':
      return true;
    case 'c': {
      DebugOutput("category selection\n\n");
      for (const auto& row : debug_category_table)
        DebugOutput("%-13s is %s\n", row.name, debug_state_name(row.bit));
      if (!ask("select category = ", answer)) {
        go_on();
        return false;
      }
      // An empty answer must not reach debug_find_category, where a prefix of length zero would
      // match the first row and toggle it.
      const debug_category_row* row = answer[0] ? debug_find_category(answer) : nullptr;
      if (row != nullptr) {
        debug_toggle(*row);
        DebugOutput("\n%-13s is %s\n\n", row->name, debug_state_name(row->bit));
      }
      return true;
    }
    case 'g':
      go_on();
      return false;
    case 'h': {
      DebugOutput("hex dump limit was %d\n", static_cast<int>(state.byte_limit));
      if (!ask("hex dump limit = ", answer)) {
        go_on();
        return false;
      }
      // An answer without digits gives 0, which DebugHexDump takes as no limit.
      if (answer[0]) state.byte_limit = static_cast<uint32_t>(std::strtoul(answer, nullptr, 10));
      DebugOutput("hex dump limit is %d\n", static_cast<int>(state.byte_limit));
      return true;
    }
    case 'l': {
      // A local copy lets write_lock go before DebugOutput, which takes the same lock in
      // debug_emit.
      char printer[DEBUG_NAME_SIZE];
      {
        std::lock_guard lock(state.write_lock);
        std::snprintf(printer, sizeof printer, "%s", state.printer);
      }
      DebugOutput("printer = %s\n\n", printer);
      if (!ask("select printer = ", answer)) {
        go_on();
        return false;
      }
      if (answer[0]) {
        std::lock_guard lock(state.write_lock);
        std::snprintf(state.printer, sizeof state.printer, "%s", answer);
        std::snprintf(printer, sizeof printer, "%s", answer);
      }
      bool none = stricmp(printer, "none") == 0;
      state.printer_active = !none;
      DebugOutput(none ? "printer = disabled\n\n" : "printer = enabled\n\n");
      return true;
    }
    case 'p':
      for (uint32_t root = 1; root < POOL_ROOTS; ++root)
        if (std::atomic_ref<uint32_t>(PoolCount[root]).load(std::memory_order_relaxed) > 0)
          TvkKrnoDumpPools(root);
      return true;
    case 'r':
      DebugOutput("debug file reset\n");
      debug_remove_output_file();
      return true;
    case 's':
      // Input stays active here, unlike after 'g', so the next DebugBreakPoint opens the console
      // again.
      DebugOutput("step to next label\n");
      state.stepping = true;
      return false;
    case 'z':
      DebugOutput("output disabled\n");
      DebugSupportClose();
      return false;
    default: {
      // The cast keeps bytes above 0x7F from becoming negative arguments of isprint; a tab, for
      // instance, is answered with <0009>.
      auto c = static_cast<unsigned char>(line[0]);
      if (std::isprint(c))
        DebugOutput("%c\n", c);
      else
        DebugOutput("<%04X>\n", c);
      return true;
    }
  }
}

}  // namespace

extern "C" {

void DebugProcess(void) {
  std::unique_lock running(console_lock, std::try_to_lock);
  if (!running.owns_lock()) return;
  debug_state_data& state = debug_state();
  // Cleared on entry, so labels are passed over after the console ends unless a command sets it
  // again.
  state.stepping = false;
  if (!state.input_active) {
    DebugOutput("input disabled\n");
    return;
  }
  DebugOutput(
      "\nEnter a command character and <ENTER>\n"
      "        c       category filter selection\n"
      "        h       hex dump limit\n"
      "        l       enable/disable printer\n"
      "        p       dump memory pools\n"
      "        r       reset the debug file\n"
      "        s       step to next label\n"
      "        z       disable output\n\n");
  for (;;) {
    DebugOutput("Debug: ");
    char line[CONSOLE_LINE];
    // Set after the prompt is out and cleared once the line is in: meanwhile write_terminal puts
    // output of other threads on a fresh line and repeats the prompt.
    state.prompt_showing = true;
    bool got = read_line(line, sizeof line);
    state.prompt_showing = false;
    if (!got) {
      go_on();
      return;
    }
    if (!command(line)) return;
  }
}

void DebugBreakPoint(const char* unit, int line, const char* format, ...) {
  debug_state_data& state = debug_state();
  if (!state.input_active || !state.stepping) return;
  const char* name = unit ? unit : "unknown";
  if (const char* slash = std::strrchr(name, '/')) name = slash + 1;
  va_list args;
  va_start(args, format);
  // The text is formatted before the section is taken and later passed through "%s", so a percent
  // sign in it is not read as a format again.
  std::string text = debug_format(format, args);
  va_end(args);
  {
    // One hold keeps the label and its text together. It ends before DebugProcess, which may wait
    // long for input and whose DebugOutput calls take the section themselves.
    os_section_guard hold(KRNO_CS_DEBUG);
    TvkKrnoUnsafeDebugOutput("Label: %s#%d\n", name, line);
    TvkKrnoUnsafeDebugOutput("%s", text.c_str());
  }
  DebugProcess();
}

// Opens nothing itself: the next DebugBreakPoint does, provided input is active.
void DebugForceBreakPoint(void) { debug_state().stepping = true; }

}  // extern "C"
