// The event text decoder: one table of class, code, data and the text it gives, over every
// class's code groups, the renderings' edges, the fallback, cut output and short data.
#include "agents/health/event_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Joins binary fields and the text behind them into one data block. Tails with NULs inside need
// the s suffix: "\0cable\0"s has 7 characters, so with four bytes before it the block is 11 long,
// whereas a plain literal would stop at its first NUL and add nothing. A text that begins with a
// digit from 0 to 7 can't follow \0 directly, since the digit would become part of the escape.
std::vector<std::uint8_t> bytes(std::initializer_list<int> b, const std::string& tail = "") {
  std::vector<std::uint8_t> out;
  // The values are meant as single bytes, so the cast keeps the low eight bits; 255 becomes 0xFF
  // and a letter such as 'C' goes in as its character code.
  for (int v : b) out.push_back(static_cast<std::uint8_t>(v));
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// Class and code choose a text, and the data fills in its fields. In many fields the value 255
// prints Unknown, while a byte that is missing prints nothing: class 4 code 1 gives Socket Unknown
// for {255} and an empty Socket for no data. The module number of class 3 code 18 is an exception
// and prints 255 as it is. Where a byte selects the wording itself, a missing or unlisted value
// can lead to the fallback text instead.
TEST(event_text, renders_every_kind_of_field) {
  using namespace std::string_literals;
  // Numbers of several bytes are stored low byte first: {0x78, 0x56, 0x34, 0x12} is 0x12345678,
  // and 0x10, 0x27 is 0x2710, or 10000 mV. The enclosure address is the other way round, so 0x12,
  // 0xAB prints as 12AB. The firmware revisions of class 34 code 25 hold their two decimals low
  // digit first: 1, 0x21 is 1.12 and 2, 0x05 is 2.50.
  struct row {
    // In much of classes 2, 11 and 34 the first data byte selects the kind of enclosure, 4 being
    // the server blade enclosure and 5 the power enclosure, but each code has its own set: kind 5
    // is accepted by class 34 code 1 and refused by code 2. Other bytes carry two things at once.
    // In class 34 code 3 the value 0x13 is a blade by its high half and slot 3 by its low half,
    // while 0x02 is a network component on the right side.
    int event_class, code;
    // Texts follow the fixed bytes, each ended by a NUL or by the end of the data. A chassis name
    // wins over the chassis number: in class 17 code 2, {0, 3, 1, 4} gives Chassis Rack A with
    // that name and Chassis 3 with an empty one. An enclosure serial number that is empty, missing
    // or starts with a blank gives way to the enclosure address. Some codes, such as class 17 code
    // 6, have a second text, which is added after a comma unless it is empty.
    std::vector<std::uint8_t> data;
    // Texts from the data are tidied or cut on the way. Runs of blanks and tabs shrink to one
    // blank in the POST message, and the 20 characters SN0123456789ABCDEFGH are cut to 16. Class 3
    // code 3 starts with a count, then has four pairs of module and slot, then serial numbers
    // separated by commas: {2, 3, 1, 255, 0, ...} is slot 1, module 3, or system memory with no
    // module named. A count of 6 still lists four modules, and a count of 0 lists one.
    const char* text;
    // 1 when class and code gave a text of their own, 0 when the fallback with the two numbers was
    // written. Short data alone doesn't make it 0: fields may stay blank and the result is still
    // 1.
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
      // Class 2, environment: the enclosure kinds, locations, temperatures and enclosure identities.
      {2, 2, bytes({1, 0, 0, 2, 1}), "Fan Failure (Fan 2, Location System Board)", 1},
      {2, 2, bytes({1, 0, 0, 255, 1}), "Fan Failure (Fan Unknown, Location System Board)", 1},
      {2, 2, bytes({1, 0, 0, 2, 15}), "Fan Failure (Fan 2, Location Unknown)", 1},
      {2, 8, bytes({1, 0, 0, 2, 1}, "\0filter\0"s), "Fan Failure (Fan 2, Location System Board), filter", 1},
      {2, 8, bytes({1, 0, 0, 2, 1}, "\0\0"s), "Fan Failure (Fan 2, Location System Board)", 1},
      {2, 2, bytes({1, 3, 0, 2, 1}, "Rack7\0"s), "External Chassis Fan Failure (Chassis Rack7, Fan 2, Location System Board)", 1},
      {2, 2, bytes({1, 3, 0, 2, 1}, "\0"s), "External Chassis Fan Failure (Chassis 3, Fan 2, Location System Board)", 1},
      {2, 4, bytes({2, 5, 0, 1, 5}, "North\0"s), "External Storage System Fan Removed (Chassis North, Slot 5, Fan 1, Location Storage)", 1},
      {2, 5, bytes({3, 5, 0, 1, 5}, "\0"s), "Internal Storage System Fan Inserted (Slot 5, Fan 1, Location Storage)", 1},
      {2, 1, bytes({4, 0x12, 0xAB, 3, 8, 40}, "SN0123456789ABCDEFGH\0"s), "Server Blade Enclosure Overheating (Zone 3, Location Ambient, Temperature 40C, Enclosure Serial Number SN0123456789ABCD)", 1},
      {2, 1, bytes({5, 0x12, 0xAB, 3, 8, 255}, " x\0"s), "Power Enclosure Overheating (Zone 3, Location Ambient, Temperature Unknown, Enclosure Address 12AB)", 1},
      {2, 1, bytes({5, 0x12, 0xAB, 3, 8, 20}), "Power Enclosure Overheating (Zone 3, Location Ambient, Temperature 20C, Enclosure Address 12AB)", 1},
      {2, 10, bytes({1, 0, 0, 3, 8, 40}, "\0sensor 4\0"s), "System Overheating (Zone 3, Location Ambient, Temperature 40C), sensor 4", 1},
      {2, 1, bytes({6, 0, 0, 3, 8, 40}), "Unknown Event (Class 2, Code 1)", 0},  // no such kind
      {2, 13, bytes({1, 0}), "Unknown Event (Class 2, Code 13)", 0},
      {2, 3, bytes({1, 0}), "Side panel removed or improperly installed", 1},
      {2, 9, bytes({4, 0, 1, 0, 0}, "\0panel B\0"s), "Server Blade Enclosure side panel removed or improperly installed, panel B", 1},
      {2, 6, bytes({4, 0, 1, 7}, "\0"s), "Server Blade Enclosure Fans Not Redundant (Location Power Supply, Enclosure Address 0001)", 1},
      {2, 6, bytes({4}), "Server Blade Enclosure Fans Not Redundant (Location , )", 1},  // short data
      {2, 7, bytes({9, 0, 0, 0, 3}), "System Fans Not Redundant (Shared Location CPU)", 1},
      {2, 11, bytes({2, 4, 0, 1, 3, '1', 'A', 2}, "Box A\0Bay 3\0"s), "External SAS Enclosure Fan Failure (Fan 1, Location CPU, Box 2, Port 1A, Chassis Box A, Bay 3)", 1},
      {2, 12, bytes({1, 4, 0, 1, 3, '2', 'B', 2}, "\0\0"s), " SAS Enclosure Overheating (Zone 1, Location CPU, Box 2, Port 2B, Slot 4)", 1},
      {2, 12, bytes({3, 255, 0, 1, 3, '2', 'B', 2}), "Internal SAS Enclosure Overheating (Zone 1, Location CPU, Box 2, Port 2B, Slot Unknown)", 1},
      // Class 3: the candidate modules of code 3 and the ROM validation of code 18.
      {3, 3, bytes({2, 3, 1, 255, 0, 0, 0, 0, 0}, "  AB  12 , CD\0"s), "Uncorrectable Memory Error (Slot 1, Memory Module 3, Serial Number AB 12) or (System Memory, Serial Number CD)", 1},
      {3, 3, bytes({6, 1, 2, 2, 2, 3, 2, 4, 2}, "a,b,c,d,e\0"s), "Uncorrectable Memory Error (Slot 2, Memory Module 1, Serial Number a) or (Slot 2, Memory Module 2, Serial Number b) or (Slot 2, Memory Module 3, Serial Number c) or (Slot 2, Memory Module 4, Serial Number d)", 1},
      {3, 3, bytes({0, 255, 255}), "Uncorrectable Memory Error (Module Unknown)", 1},
      {3, 3, bytes({2, 255, 255, 4, 0}, "\0"s), "Uncorrectable Memory Error (Module Unknown) or (System Memory, Memory Module 4)", 1},
      {3, 3, bytes({3, 5, 0, 6}), "Uncorrectable Memory Error (System Memory, Memory Module 5) or (Slot , Memory Module 6) or (Slot , Memory Module )", 1},
      {3, 18, bytes({2, 5, 0, 1}, "SER1\0SP9\0"s), "Uncorrectable Memory Error detected by ROM-based memory validation (unable to isolate to single module) (Board 2, Memory Module 5, Serial Number SER1, Spare Number SP9)", 1},
      {3, 18, bytes({0, 255, 0, 0}, "\0\0"s), "Uncorrectable Memory Error detected by ROM-based memory validation (Memory Module 255)", 1},
      {3, 18, bytes({0, 5, 0, 2}, "\0SP1\0"s), "Uncorrectable Memory Error detected by ROM-based memory validation (Memory Module 5, Spare Number SP1)", 1},
      {3, 18, bytes({0, 5, 0}), "Unknown Event (Class 3, Code 18)", 0},
      // Class 11, power.
      {11, 1, bytes({1, 0, 0, 2, 2}), "System Power Supply: Fan Failure (Power Supply 2)", 1},
      {11, 1, bytes({1, 0, 0, 2, 3}), "System Power Supply: Unknown Failure (Power Supply 2)", 1},
      {11, 19, bytes({1, 0, 0, 2, 255}, "\0ps bay 2\0"s), "System Power Supply: No Error (Power Supply 2), ps bay 2", 1},
      {11, 1, bytes({4, 0, 7, 1, 9}, "ENC1\0"s), "Server Blade Enclosure Power Supply: Voltage Channel Failure (Power Supply 1, Enclosure Serial Number ENC1)", 1},
      {11, 2, bytes({1, 2}), "Real-Time Clock Battery Failing (Chassis 2)", 1},
      {11, 18, bytes({1, 0, 0}, "replace\0"s), "Real-Time Clock Battery Failing, replace", 1},
      {11, 3, bytes({1, 0, 0, 0, 4, 2}), "A PCI Power Module has Failed (System Board, Socket 4)", 1},
      {11, 3, bytes({2, 3, 0, 1, 4, 9}), "A Power Module has Failed (Chassis 3, Slot 1, Socket 4)", 1},
      {11, 3, bytes({4, 0, 0, 1, 4, 1}), "Unknown Event (Class 11, Code 3)", 0},
      {11, 10, bytes({1, 2, 0, 1}, "\0"s), "External Chassis System Power Supply Powered Up (Chassis 2, Power Supply 1)", 1},
      {11, 11, bytes({5, 0, 0, 1}), "Power Enclosure System Power Supply Powered Down (Power Supply 1)", 1},
      {11, 4, bytes({5, 0, 0x2A, 1}, "\0"s), "Power Enclosure Power Supply Removed (Power Supply 1, Enclosure Address 002A)", 1},
      {11, 13, bytes({3, 6, 0, 2}, "West\0"s), "Internal Storage System Power Module Removed (Chassis West, Slot 6, Power Module 2)", 1},
      {11, 12, bytes({1, 1, 0, 2, 0}, "Rack\0"s), "External Chassis Power Module Failure (Chassis Rack, Power Module 2)", 1},
      {11, 6, bytes({4, 0, 1, 2}, "ENC2\0"s), "Server Blade Enclosure Power Supplies Not Redundant (in Power Module, Enclosure Serial Number ENC2)", 1},
      {11, 6, bytes({4, 0, 1, 0}, "ENC2\0"s), "Server Blade Enclosure Power Supplies Not Redundant (in , Enclosure Serial Number ENC2)", 1},
      {11, 7, bytes({2, 4, 0, 0, 0, 0}, "East\0"s), "External Storage System Power Modules Not Redundant (Chassis East, Slot 4)", 1},
      {11, 15, bytes({2, 4, 0}, "East\0"s), "External Storage System Power Modules Not Redundant (Chassis East, Slot 4)", 1},
      {11, 8, bytes({4, 0, 0, 1, 5}, "E9\0"s), "Server Blade Enclosure AC Power Problem (Power Supply 1, Reason: AC Power Loss, Enclosure Serial Number E9)", 1},
      {11, 17, bytes({1, 0, 0, 1, 0}, "\0line 2\0"s), "System AC Power Problem (Power Supply 1), line 2", 1},
      {11, 9, bytes({5, 0, 0, 1, 230}, "E9\0"s), "Power Enclosure AC Power Overload (Power Supply 1, Voltage: 230, Enclosure Serial Number E9)", 1},
      {11, 20, bytes({3, 1, 0, 2, '0', '1', 4}, "\0Bay 9\0"s), "Internal SAS Enclosure Power Supply Failure (Power Supply 2, Box 4, Port 01, Bay 9)", 1},
      {11, 21, bytes({1, 0}), "Unknown Event (Class 11, Code 21)", 0},
      // Class 34, enclosure infrastructure.
      {34, 1, bytes({4, 0, 0, 3, 2}, "BL1\0"s), "Server Blade Enclosure Inadequate Power To Power On: Not Enough Power (Enclosure Serial Number BL1, Slot 3)", 1},
      {34, 1, bytes({5, 0, 0, 3, 7}, "P1\0"s), "Power Enclosure Inadequate Power To Power On: Unknown (Enclosure Serial Number P1, Slot 3)", 1},
      {34, 2, bytes({5, 0, 0, 3}, "P1\0"s), "Unknown Event (Class 34, Code 2)", 0},  // a server blade enclosure's only
      {34, 3, bytes({4, 0, 0, 0x13, 14}, "BL1\0"s), "Server Blade Enclosure Blade Fuse or Breaker Tripped (Enclosure Serial Number BL1, Slot 3, Fuse B)", 1},
      {34, 3, bytes({1, 0, 0, 0x02, 13}, "BL1\0"s), "Server Blade Enclosure Network Component Fuse or Breaker Tripped (Enclosure Serial Number BL1, Right Side, Fuse A)", 1},
      {34, 5, bytes({4, 0, 0, 7, 0}, "B\0"s), "Server Blade Enclosure Blade Removed (Enclosure Serial Number B, Slot 7)", 1},
      {34, 6, bytes({5, 0, 0, 1, 0, 0}, "P\0"s), "Power Enclosure Power Not Balanced (Enclosure Serial Number P, Power Bus A)", 1},
      {34, 7, bytes({4, 0, 0, 0, 0x10, 0x27}, "P\0"s), "Server Blade Enclosure DC Power Out Of Tolerance (Enclosure Serial Number P, Power Bus A, 10000 mV)", 1},
      {34, 7, bytes({4, 0, 0, 1, 0x10, 0x27}, "P\0"s), "Server Blade Enclosure DC Power Out Of Tolerance (Enclosure Serial Number P, Power Bus B, 10000 mV)", 1},
      {34, 9, bytes({5, 0, 0x10, 0, 0}, " \0"s), "Loss Of Chassis Connectivity (Enclosure Address 0010)", 1},
      {34, 11, bytes({4, 0, 0, 3}, "R\0"s), "Server Blade Enclosure Service Change (Enclosure Serial Number R)", 1},
      {34, 11, bytes({4, 0, 0, 5}, "R\0"s), "Unknown Event (Class 34, Code 11)", 0},
      {34, 13, bytes({5, 0, 0, 3, 1, 0, 0}, "P\0"s), "Power Enclosure Power Subsystem Misconfigured: Improperly Populated Power Bank (Left Side, Enclosure Serial Number P)", 1},
      {34, 13, bytes({4, 0, 0, 9, 0, 0, 0}, "P\0"s), "Server Blade Enclosure Power Subsystem Misconfigured: Unknown (Enclosure Serial Number P)", 1},
      {34, 14, bytes({7, 0, 1}, "\0"s), "Server Blade Enclosure Status Change (Enclosure Address 0001)", 1},
      {34, 17, bytes({4, 0, 0, 6, 3}, "S\0"s), "Server Blade Enclosure Ethernet Switch Error - Temperature at caution level (Unknown Location, Enclosure Serial Number S)", 1},
      {34, 18, bytes({5, 0, 0, 3}, "P\0"s), "Power Enclosure Power Feed Missing (Unknown, Enclosure Serial Number P)", 1},
      {34, 19, bytes({4, 0, 0, 1, 13}, "S\0"s), "Server Blade Enclosure Network Component Inserted (Left Side, Enclosure Serial Number S)", 1},
      {34, 20, bytes({4, 0, 0, 1, 12}, "S\0"s), "Unknown Event (Class 34, Code 20)", 0},
      {34, 21, bytes({5, 0, 0, 2}), "Power Enclosure Invalid Topology - Check Cabling", 1},
      {34, 24, bytes({4, 0, 0, 9, 16, 7}), "Infrastructure Fault, I2C Bus Timeout at Signal Backplane, 9555 Mux", 1},
      {34, 24, bytes({4, 0, 0, 19, 17, 9}), "Infrastructure Fault, Unknown at Unknown, Unknown", 1},
      {34, 25, bytes({4, 0, 0, 1, 0x21, 2, 0x05, 0, 0}, "C7\0"s), "Chassis Enclosure Serial Number C7 requires minimum firmware revision 2.50. It is currently 1.12.", 1},
      {34, 22, bytes({4, 0, 0, 1}), "Unknown Event (Class 34, Code 22)", 0},
      // Class 19, SAS enclosures.
      {19, 7, bytes({2, 3, 0, 5, '2', 'I', 1}, "\0\0"s), "External SAS Enclosure Device Failure (Bay 5, Box 1, Port 2I, Slot 3)", 1},
      {19, 8, bytes({3, 3, 0, '1', 'E', 2, 1, 4}, "Cab\0Top\0"s), "Internal SAS Enclosure PHY Link Error (PHY 4, Expander 1, Box 2, Port 1E, Chassis Cab, Top)", 1},
  };
  for (const auto& r : rows) {
    // Names the case by its expected text, because many rows share class and code and differ in
    // their data alone.
    SCOPED_TRACE(std::string(r.text));
    // Large enough for the rows to come out uncut; the one with four candidate modules takes 207
    // characters and its NUL.
    char out[256];
    // The filler makes a missing NUL show: with a zeroed buffer a text without its end would still
    // compare equal.
    std::memset(out, 'Z', sizeof out);
    // An empty vector may give a null pointer here, so with size 0 the decoder must not touch the
    // data.
    int result = event_text(r.event_class, r.code, r.data.data(), r.data.size(), out, sizeof out);
    EXPECT_STREQ(out, r.text);
    EXPECT_EQ(result, r.result);
    // For a short text such as Empty the closing NUL is at offset 5, so the last byte can be 0
    // only if the decoder wrote it as well. Ending the string without clearing that byte would
    // fail here.
    EXPECT_EQ(out[sizeof out - 1], '\0');
  }
}

// Both ways of making a text are cut here, the decoded one and the fallback, with room for 15
// characters and the NUL.
TEST(event_text, a_long_text_is_cut_with_its_nul_inside) {
  char out[16];
  std::memset(out, 'Z', sizeof out);
  // The result tells whether the event is known, not whether its text fitted, so it stays 1 though
  // the text is cut. The null pointer is allowed because the size is 0.
  EXPECT_EQ(event_text(20, 1, nullptr, 0, out, sizeof out), 1);
  EXPECT_STREQ(out, "An Unrecoverabl");
  // Filled again so that the NUL left by the first call can't end the second text.
  std::memset(out, 'Z', sizeof out);
  EXPECT_EQ(event_text(12, 1, nullptr, 0, out, sizeof out), 0);
  EXPECT_STREQ(out, "Unknown Event (");
}

// The entry function takes no length; it works out the data from the size the entry states in
// bytes 0 and 1. Data starts at byte 28, so a size of 30 leaves 2 bytes. A caller has to make sure
// that the stated size lies inside its block.
TEST(event_text, an_entry_gives_its_data_length) {
  // An entry of 30 bytes: class 5, code 1, data {3, 1}, then bytes past the entry.
  std::vector<std::uint8_t> entry(40, 0x39);
  entry[0] = 30;
  entry[1] = 0;
  // Class and code are words with the low byte first, at bytes 8 and 10. The other header bytes
  // keep the filler 0x39, and the text doesn't depend on them.
  entry[8] = 5;
  entry[9] = 0;
  entry[10] = 1;
  entry[11] = 0;
  // The processor is stored first and the board second, the reverse of their order in the text.
  entry[28] = 3;
  entry[29] = 1;
  char out[256];
  event_entry_text(entry.data(), out, sizeof out);
  EXPECT_STREQ(out, "Processor Correctable error threshold exceeded (Board 1, Processor 3)");
  // The data length drops from 2 to 1. Byte 29 still holds the 1 in memory, so a decoder that
  // ignored the size would print Board 1 again; the blank proves that the limit is kept.
  entry[0] = 29;  // the board byte is past the entry now
  event_entry_text(entry.data(), out, sizeof out);
  EXPECT_STREQ(out, "Processor Correctable error threshold exceeded (Board , Processor 3)");
}

}  // namespace
