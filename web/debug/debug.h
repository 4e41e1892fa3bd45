// Debug output of the web library: the 28 categories, the writers (under critical section 1
// or without it), hex dumps, the ring-shaped debug file, the debug console with its labels,
// the category form and "debug.ini".
#pragma once

#include <cstdint>

#include "web/krno.h"

struct KRNOStartupRecord;

// Category bits; callers test masks of several at once.
enum : uint32_t {
  DEBUG_MEMORY = 0x1,
  DEBUG_HTTP = 0x2,
  DEBUG_ISAPI = 0x4,
  DEBUG_THREADS = 0x8,
  DEBUG_SOCKET = 0x10,
  DEBUG_HTTPSUMMARY = 0x20,
  DEBUG_CLIENT = 0x40,
  DEBUG_STARTUP = 0x80,
  DEBUG_INFORMATION = 0x100,
  DEBUG_BASIC = 0x200,
  DEBUG_PORT = 0x400,
  DEBUG_MEMORYSUMMARY = 0x800,
  DEBUG_CONFIGURATION = 0x1000,
  DEBUG_ISAPICALLS = 0x2000,
  DEBUG_DISCOVERY = 0x4000,
  DEBUG_MEMORYTRACE = 0x8000,
  DEBUG_SECURITY = 0x10000,
  DEBUG_CLIENTCOOKIE = 0x20000,
  DEBUG_APPLET = 0x40000,
  DEBUG_EXTENSIONCALL = 0x80000,
  DEBUG_TIMING = 0x100000,
  DEBUG_SHUTDOWN = 0x200000,
  DEBUG_HOMEPAGE = 0x400000,
  DEBUG_FILESEARCH = 0x800000,
  DEBUG_SEARCHSUMMARY = 0x1000000,
  DEBUG_TRACE = 0x2000000,
  DEBUG_FORM = 0x4000000,
  DEBUG_FORMSUMMARY = 0x8000000,
};

// The ring's size limit: a write that ends beyond it cuts the file there, the next one
// starts again at offset 9.
constexpr long MaximumDebugFileSize = 8000000;

extern "C" {

// The enabled bits of the mask (nonzero: write).
uint32_t DebugCategory(uint32_t mask);

// While output is active: under section 1 the text goes to the debug file, to the terminal
// while console input is active and to the printer while it is on. Returns the count
// written to the file, -1 when the file was not writable, 0 when output is off.
int DebugOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same to the file and the terminal, without section 1 and without the printer: for the
// critical-section trace and for callers that hold section 1.
int TvkKrnoUnsafeDebugOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "%s (%d bytes)" and lines of 16 bytes; a null data pointer dumps 0xFF bytes. With a byte
// limit L, only the lines of the first and the last L bytes.
void DebugHexDump(const char* title, const void* data, int size);

// Starts output to the file (no name: terminal and printer only) and, unless the flag is -1
// without an input file, console input; runs the console when input was just activated.
void DebugSupportOpen(const char* input_file, const char* output_file, int input_flag);
void DebugSupportClose(void);

// Toggles the first category in table order whose name begins with the name.
void DebugSetCategory(const char* name);
void DebugShowCategories(void);
int DebugEnableConsoleOutput(void);

void DebugCategoryForm(void* context, KRNOWriter writer);
void DebugSetCategoryForm(const char* query);

// A label: while console input is active and stepping is on, shows where and runs the console.
void DebugBreakPoint(const char* unit, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void DebugForceBreakPoint(void);

// The console on standard input and output.
void DebugProcess(void);

// 1 when "debug.frm" or "debug.zip" lies in the homepage directory of the default WBEM
// directory; the directory is copied into the buffer when one is given.
int TvkKrnoIsDebugFormAvailable(char* buffer, uint32_t length);

// Chooses, creates and opens the debug file for a server's start-up record (or none).
void TvkKrnoOpenDebugFile(const KRNOStartupRecord* record);

// Applies "<directory>/homepage/debug.ini".
void RunDebugIni(const char* directory);

}

// The debug file's name (empty when none was chosen) into the buffer; 1 when one was copied.
int debug_file_name(char* buffer, uint32_t length);
// The same, choosing and opening a file first for the start-up record (or none) when none
// was chosen yet.
int debug_file_name_for(const KRNOStartupRecord* record, char* buffer, uint32_t length);

// Removes the "<wbem>/cache/*.bug" files last written more than 8 hours ago; the port
// names the server in the trace lines.
void debug_remove_old_files(const char* wbem_directory, int port);

// State readers for the library's own use.
uint32_t debug_byte_limit();
bool debug_output_active();
bool debug_input_active();
