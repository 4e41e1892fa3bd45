// The event text decoder: one table of class, code, data and the text it gives, over the
// renderings' edges, the fallback, cut output and data shorter than the fields.
#include "agents/health/event_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> bytes(std::initializer_list<int> b, const std::string& tail = "") {
  std::vector<std::uint8_t> out;
  for (int v : b) out.push_back(static_cast<std::uint8_t>(v));
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

TEST(event_text, renders_every_kind_of_field) {
  using namespace std::string_literals;
  struct row {
    int event_class, code;
    std::vector<std::uint8_t> data;
    const char* text;
    int result;
  } rows[] = {
      {0, 0, {}, "Empty", 1},
      {1, 7, {}, "Reserved", 1},
      {12, 1, {}, "Unknown Event (Class 12, Code 1)", 0},
      {40, 3, {}, "Unknown Event (Class 40, Code 3)", 0},
      {4, 9, bytes({1}), "Unknown Event (Class 4, Code 9)", 0},
      {4, 1, bytes({2}), "Accelerator Cache Memory Parity Error (Socket 2)", 1},
      {4, 1, bytes({255}), "Accelerator Cache Memory Parity Error (Socket Unknown)", 1},
      {4, 1, {}, "Accelerator Cache Memory Parity Error (Socket )", 1},  // short data
      {5, 1, bytes({3, 1}), "Processor Correctable error threshold exceeded (Board 1, Processor 3)", 1},
      {6, 1, bytes({2}), "Unknown Event (Class 6, Code 1)", 0},  // selector byte without a text
      {6, 1, {}, "Unknown Event (Class 6, Code 1)", 0},          // selector byte missing
      {6, 2, bytes({0x78, 0x56, 0x34, 0x12}), "Unrecoverable Intermodule Bus error (Error code 0x12345678)", 1},
      {6, 2, bytes({255, 255, 255, 255}), "Unrecoverable Intermodule Bus error (Error code Unknown)", 1},
      {6, 2, bytes({1, 2, 3}), "Unrecoverable Intermodule Bus error (Error code )", 1},
      {3, 7, bytes({0, 0, 0x00, 0x04, 0, 0}), "Memory Added (Size 1024 MB)", 1},
      {8, 1, bytes({0, 2, 0, 4, 5, 6, 7}), "PCI Bus Error (Chassis 2, Slot 4, Bus 5, Device 6, Function 7)", 1},
      {8, 1, bytes({0, 0, 0, 4, 5, 6, 7}), "PCI Bus Error (Slot 4, Bus 5, Device 6, Function 7)", 1},
      {9, 5, bytes({0, 0, 0, 3}), "Slot Power Fault (Slot 3)", 1},
      {9, 5, bytes({0, 1, 0, 3}), "Slot Power Fault (Chassis 1, Slot 3)", 1},
      {10, 1, bytes({0}, "  Memory   test\t failed  \0"s), "POST Error: Memory test failed", 1},
      {3, 1, bytes({255, 255}, "\0"s), "Corrected Memory Error threshold exceeded (Memory Module Unknown)", 1},
      {3, 1, bytes({0, 255}, "SN42\0"s), "Corrected Memory Error threshold exceeded (System Memory, Serial Number SN42)", 1},
      {3, 1, bytes({0, 3}, "\0"s), "Corrected Memory Error threshold exceeded (System Memory, Memory Module 3)", 1},
      {3, 2, bytes({2, 5}, "AB\0"s), "Uncorrectable Memory Error (Slot 2, Memory Module 5, Serial Number AB)", 1},
      {3, 10, bytes({1, 'C'}, "\0"s), "Corrected Memory Error threshold exceeded (Slot 1, Bank C)", 1},
      {3, 10, bytes({0, 255}), "Corrected Memory Error threshold exceeded (System Memory)", 1},
      {13, 2, bytes({}, "Kernel\0"s), "ASR Lockup Detected: Kernel", 1},
      {13, 2, bytes({}, "Kern"s), "ASR Lockup Detected: Kern", 1},  // no NUL: ends with the data
      {14, 2, bytes({129}), "Automatic Operating System Shutdown Aborted", 1},
      {14, 2, bytes({4}), "Unknown Event (Class 14, Code 2)", 0},
      {14, 3, bytes({14}, "Page fault\0"s), "Fatal Exception (Number 14, Cause Page fault)", 1},
      {17, 2, bytes({0, 0, 1, 4}), "Network Adapter Link Down (Slot 4, Port 1)", 1},
      {17, 2, bytes({0, 3, 1, 4}, "Rack A\0"s), "Network Adapter Link Down (Chassis Rack A, Slot 4, Port 1)", 1},
      {17, 2, bytes({0, 3, 1, 4}, "\0"s), "Network Adapter Link Down (Chassis 3, Slot 4, Port 1)", 1},
      {17, 6, bytes({0, 0, 1, 4}, "\0cable\0"s), "Network Adapter Link Down (Slot 4, Port 1), cable", 1},
      {17, 6, bytes({0, 0, 1, 4}, "\0\0"s), "Network Adapter Link Down (Slot 4, Port 1)", 1},
      {18, 2, bytes({0, 1, 2, 3}, "North\0"s), "SCSI Device Failure (Chassis North, Slot 1, Bus 2, Bay 3)", 1},
      {18, 2, bytes({0, 1, 2, 3}, "\0"s), "SCSI Device Failure (Slot 1, Bus 2, Bay 3)", 1},
      {20, 3, bytes({1, 0, 0, 0, 255, 255, 255, 255}), "An Unrecoverable System Error has occurred (Error code 0x00000001, Unknown)", 1},
      {33, 1, bytes({}, "admin\0"s), "QEL Cleared (admin)", 1},
      {33, 2, bytes({}, "Operator note\0"s), "Operator note", 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.text));
    char out[256];
    std::memset(out, 'Z', sizeof out);
    int result = event_text(r.event_class, r.code, r.data.data(), r.data.size(), out, sizeof out);
    EXPECT_STREQ(out, r.text);
    EXPECT_EQ(result, r.result);
    EXPECT_EQ(out[sizeof out - 1], '\0');
  }
}

TEST(event_text, a_long_text_is_cut_with_its_nul_inside) {
  char out[16];
  std::memset(out, 'Z', sizeof out);
  EXPECT_EQ(event_text(20, 1, nullptr, 0, out, sizeof out), 1);
  EXPECT_STREQ(out, "An Unrecoverabl");
  std::memset(out, 'Z', sizeof out);
  EXPECT_EQ(event_text(12, 1, nullptr, 0, out, sizeof out), 0);
  EXPECT_STREQ(out, "Unknown Event (");
}

TEST(event_text, an_entry_gives_its_data_length) {
  // An entry of 30 bytes: class 5, code 1, data {3, 1}, then bytes past the entry.
  std::vector<std::uint8_t> entry(40, 0x39);
  entry[0] = 30;
  entry[1] = 0;
  entry[8] = 5;
  entry[9] = 0;
  entry[10] = 1;
  entry[11] = 0;
  entry[28] = 3;
  entry[29] = 1;
  char out[256];
  event_entry_text(entry.data(), out, sizeof out);
  EXPECT_STREQ(out, "Processor Correctable error threshold exceeded (Board 1, Processor 3)");
  entry[0] = 29;  // the board byte is past the entry now
  event_entry_text(entry.data(), out, sizeof out);
  EXPECT_STREQ(out, "Processor Correctable error threshold exceeded (Board , Processor 3)");
}

}  // namespace
