// Inside the debug unit: the process-wide state, the category table and the one writer
// every output road ends in.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "web/debug/debug.h"

struct debug_category_row {
  uint32_t bit;
  const char* name;
};

// In bit order, which is the order of look-ups by name.
constexpr std::array<debug_category_row, 28> debug_category_table{{
    {.bit = DEBUG_MEMORY, .name = "memory"},
    {.bit = DEBUG_HTTP, .name = "http"},
    {.bit = DEBUG_ISAPI, .name = "isapi"},
    {.bit = DEBUG_THREADS, .name = "threads"},
    {.bit = DEBUG_SOCKET, .name = "socket"},
    {.bit = DEBUG_HTTPSUMMARY, .name = "httpsummary"},
    {.bit = DEBUG_CLIENT, .name = "client"},
    {.bit = DEBUG_STARTUP, .name = "startup"},
    {.bit = DEBUG_INFORMATION, .name = "information"},
    {.bit = DEBUG_BASIC, .name = "basic"},
    {.bit = DEBUG_PORT, .name = "port"},
    {.bit = DEBUG_MEMORYSUMMARY, .name = "memorysummary"},
    {.bit = DEBUG_CONFIGURATION, .name = "configuration"},
    {.bit = DEBUG_ISAPICALLS, .name = "isapicalls"},
    {.bit = DEBUG_DISCOVERY, .name = "discovery"},
    {.bit = DEBUG_MEMORYTRACE, .name = "memorytrace"},
    {.bit = DEBUG_SECURITY, .name = "security"},
    {.bit = DEBUG_CLIENTCOOKIE, .name = "clientcookie"},
    {.bit = DEBUG_APPLET, .name = "applet"},
    {.bit = DEBUG_EXTENSIONCALL, .name = "extensioncall"},
    {.bit = DEBUG_TIMING, .name = "timing"},
    {.bit = DEBUG_SHUTDOWN, .name = "shutdown"},
    {.bit = DEBUG_HOMEPAGE, .name = "homepage"},
    {.bit = DEBUG_FILESEARCH, .name = "filesearch"},
    {.bit = DEBUG_SEARCHSUMMARY, .name = "searchsummary"},
    {.bit = DEBUG_TRACE, .name = "trace"},
    {.bit = DEBUG_FORM, .name = "form"},
    {.bit = DEBUG_FORMSUMMARY, .name = "formsummary"},
}};

constexpr size_t DEBUG_NAME_SIZE = 261;  // file and printer names: 260 characters

struct debug_state_data {
  std::atomic<uint32_t> categories{DEBUG_BASIC};
  std::atomic<uint32_t> byte_limit{0};
  std::atomic<bool> output_active{false};
  std::atomic<bool> input_active{false};
  std::atomic<bool> printer_active{false};
  std::atomic<bool> stepping{false};
  std::atomic<bool> prompt_showing{false};  // the console waits at its prompt
  // The innermost lock of the library: guards the names and each write to the file, the
  // terminal and the printer; nothing is called while it is held.
  std::mutex write_lock;
  char output_file[DEBUG_NAME_SIZE] = "";
  char input_file[DEBUG_NAME_SIZE] = "";
  char printer[DEBUG_NAME_SIZE] = "LPT1:";
  char debug_file[DEBUG_NAME_SIZE] = "";  // chosen at start-up
};

debug_state_data& debug_state();

// Writes the text, secrets masked, to the terminal (while console input is active), the
// printer (when asked and on) and the debug file: the count written to the file, -1 when
// the file could not be written, 0 without a file.
int debug_emit(std::string text, bool to_printer);

std::string debug_format(const char* format, va_list args);

// The first category in table order whose name begins with the text (any letter case).
const debug_category_row* debug_find_category(const char* prefix);
// Toggles the category; true when it is enabled afterwards.
bool debug_toggle(const debug_category_row& row);
const char* debug_state_name(uint32_t bit);  // "ENABLED" or "disabled"

// Removes the debug file now named for output, if any.
void debug_remove_output_file();
