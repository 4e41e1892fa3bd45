// The POST messages: TKHPMS, health/postmsg_cond, the rows and the clearing SET.
#include "agents/health/postmsg.h"

#include <cstdio>
#include <cstring>

#include "agentlib/agent/runtime.h"
#include "agentlib/hw/rom.h"
#include "agents/health/devices.h"
#include "agents/health/health.h"
#include "agents/health/report.h"

namespace {

// Turns the nine code bytes of TKHPMS into a condition object, numbered rows and a single trap,
// and later undoes that when a SET arrives. The start-up collector makes the objects; the set
// handler clears the ROM variable first and then brings the item, the rows and the condition into
// line with it. Both walk positions 1 to 9 and build row names with the same helper, so a row's
// number is the position of its byte and not its rank among the codes found.
constexpr int codes = 9;
// The condition takes 4 bytes and the codes 9, so 13 bytes are used and the size is rounded up to
// 16.
constexpr int cond_size = 16;
// Two 4-byte numbers and the 256-byte description: 4 + 4 + 256 = 264.
constexpr int row_size = 264;
constexpr int desc_size = 256;

// The order matters: the collector fills items 0 and 1 by position, and the set handler accepts
// only item index 1.
constexpr health_attribute cond_attributes[] = {
    {.name = "tvkHePostMsgCondition", .type = SIGNED, .size = 4, .offset = 0},
    {.name = "tvkHePostMsgEv", .type = RAW, .size = codes, .offset = 4, .access = RD_WR,
     .handler = set_post_clear},
};
constexpr health_attribute row_attributes[] = {
    {.name = "tvkHePostMsgIndex", .type = SIGNED, .size = 4, .offset = 0},
    {.name = "tvkHePostMsgCode", .type = SIGNED, .size = 4, .offset = 4},
    {.name = "tvkHePostMsgDesc", .type = STRING, .size = desc_size, .offset = 8},
};

constexpr const char* errors_text =
    "Power on Self-Test (POST) errors occurred during the\nserver restart process.\n";

// The code is the byte found in TKHPMS, not the number the message begins with: byte 4 stands for
// "101-ROM Error".
struct post_text {
  int code;
  const char* text;
};

// The texts as the ROM's documentation gives them, double and trailing blanks included.
constexpr post_text post_texts[] = {
    {4, "101-ROM Error"},
    {5, "101-I/O ROM Error"},
    {6, "102-System Board Failure"},
    {7, "162-System Options Not Set"},
    {9, "163-Time & Date Not Set"},
    {10, "164-Memory Size Error"},
    {11, "201-Memory Error"},
    {12, "203-Memory Address Error"},
    {13, "301-Keyboard Error or Test Fixture Installed"},
    {14, "301-Keyboard Error"},
    {15, "303-Keyboard Controller Error"},
    {16, "304-Keyboard or System Unit Error"},
    {17, "402-Monochrome Adapter Failure"},
    {18, "501-Display Adapter Failure"},
    {19, "601-Diskette Controller Error"},
    {20, "605-Diskette Drive Type Error"},
    {21, "1780-Disk 0 Failure"},
    {22, "1781-Disk 1 Failure"},
    {23, "1782-Disk Controller Failure"},
    {24, "1790-Disk 0 Error"},
    {25, "1791-Disk 1 Error"},
    {27, "Network Server Mode Active and No Keyboard Attached"},
    {39, "205-Cache Memory Error"},
    {40, "207-Invalid Memory Configuration- Check SIMM Installation"},
    {41, "208-Invalid Memory Speed- Check SIMM Installation"},
    {45, "401-Parallel Port 1 Address Assignment Conflict"},
    {46, "402-Parallel Port 2 Address Assignment Conflict"},
    {47, "403-Parallel Port 3 Address Assignment Conflict"},
    {52, "611-Primary  Floppy Port Address Assignment  Conflict"},
    {53, "612-Secondary Floppy Port Address Assignment Conflict"},
    {55, "702-A coprocessor has been detected that is not reported in CMOS"},
    {56, "703-CMOS reports a coprocessor that has not been detected"},
    {59, "1151-Comm Port 1 Address Assignment Conflict"},
    {60, "1152-Comm Port 2, 3, or 4 Address Assignment Conflict"},
    {61, "1771-Primary Disk Port Address  Assignment Conflict "},
    {62, "1772-Secondary Disk Port Address Assignment Conflict"},
    {64, "1792-Secondary Disk Controller Failure"},
    {65, "1793-Secondary Controller or Disk Failure"},
    {66, "170-EISA Expansion Device Not Responding"},
    {67, "172-EISA Configuration Nonvolatile Memory Invalid "},
    {68, "173-EISA Slot ID Mismatch"},
    {69, "174-EISA Configuration/Slot Mismatch, Device Not Found"},
    {70, "175-EISA Configuration/Slot Mismatch, Device Found"},
    {71, "176-Slot with Not Readable ID Yields Valid ID"},
    {72, "177-Configuration Not Complete"},
    {73, "178-Processor Configuration Invalid"},
    {74, "1730-Fixed Disk 0 does not support DMA Mode"},
    {75, "1731-Fixed Disk 1 does not support DMA Mode"},
    {76, "1740-Fixed Disk 0 failed Set Block Mode command"},
    {77, "1741-Fixed Disk 1 failed Set Block Mode command"},
    {78, "1750-Fixed Disk 0 failed Identify command"},
    {79, "1751-Fixed Disk 1 failed Identify command"},
    {80, "1760-Fixed Disk 0 does not support Block Mode"},
    {81, "1761-Fixed Disk 1 does not support Block Mode"},
    {82, "1773-Primary Fixed Disk Port Assignment Conflict "},
    {83, "1783-QRA Controller Failure"},
    {84, "1784-Drive Array Drive Failure, Physical Drive "},
    {85, "1785-Drive Array not Configured"},
    {86, "1786-Drive Array Recovery Needed"},
    {87, "1787-Drive Array Operating in Interim Recovery Mode"},
    {88, "1788-Incorrect Drive Replaced"},
    {89, "1789-Drive Not Responding, Physical Drive "},
    {90, "1778-Drive Array resuming Automatic Data Recovery process"},
    {91, "1779-Drive Array Controller detects replacement drives"},
    {92, "1792-Drive Array Reports Valid Data Found in Array Accelerator"},
    {93, "1793-Drive Array Array Accelerator Battery Depleted - Data Lost"},
    {94, "1794-Drive Array Array Accelerator Battery Charge Low"},
    {95, "1795-Drive Array Array Accelerator Configuration Error"},
    {96, "1796-Drive Array Array Accelerator Not Responding"},
    {97, "1797-Drive Array Array Accelerator Read Error Occurred"},
    {98, "1798-Drive Array Array Accelerator Write Error Occurred"},
    {99, "1799-Drive Array Drive(s) Disabled due to A.A. Data Loss"},
    {100, "1776-Drive Array - SCSI Port Termination Error"},
    {101, "1777-Drive Array - External Quarlent Drive Subsystem Error"},
    {177, "206-Cache Controller Error"},
    {178, "179-System Revision Mismatch"},
    {179, "213-System Processor Not Installed"},
    {180, "212-System Processor Failed/Mapped out"},
    {181, "104- ASR Timer Failure"},
    {182, "1600- Kelvane/R Failure"},
    {183, "A Critical Error occurred prior to this power-up"},
    {184, "A Correctable Memory Error occurred prior to this power-up"},
    {185, "1610- Temperature violation detected. Waiting for system to cool"},
    {186, "1611-Fan failure detected"},
    {187, "211-Cache Switch Set Incorrectly"},
};
// Adding or dropping a text stops the build until this number is changed too, which catches an
// entry lost by accident.
static_assert(sizeof post_texts / sizeof post_texts[0] == 85);

// State that report_filtered keeps between reports of this condition; forget_post_messages sets it
// back to its start values.
condition_filter post_filter;

// The longest name made here, "postmsg.9", takes 10 bytes with its terminator, well within the 16.
void row_name(char (&name)[16], int j) { std::snprintf(name, sizeof name, "postmsg.%d", j); }

}  // namespace

// Searches from the start and returns the first match. The result is never null: byte 8 has no
// entry, so its row is still made, with an empty description.
const char* post_message_text(int code) {
  for (const post_text& t : post_texts)
    if (t.code == code) return t.text;
  return "";
}

// The condition object is made and logged in every case, also when there is nothing to show. Rows
// and the trap follow only for a degraded condition.
int create_post_messages() {
  OBJECT_T* cond = health_create("postmsg_cond", 1, cond_size, cond_attributes);
  if (cond == nullptr) return -1;
  ITEM_T* items = object_items(cond);
  unsigned char pms[codes] = {};
  // Stays like this when an event log is present or the variable cannot be read, so "no codes
  // known" is kept apart from "no errors".
  int condition = CONDITION_OTHER;
  char* ev = item_value(&items[1]);
  std::memset(ev, 0, codes);
  // With an event log present the variable is not read at all, and the codes in the item stay
  // zero.
  if (event_log_present == 0) {
    int length = codes;
    if (read_rom_variable("TKHPMS", pms, &length) != 0) {
      // Drops whatever a failed read may have put into the buffer.
      std::memset(pms, 0, sizeof pms);
    } else {
      condition = CONDITION_OK;
      // The item's copy stops at the first zero byte, while the condition and the rows look at all
      // nine. With bytes 4, 0, 11 the item shows only 4, but rows postmsg.1 and postmsg.3 are
      // made.
      for (int i = 0; i < codes && pms[i] != 0; ++i) ev[i] = static_cast<char>(pms[i]);
      for (unsigned char code : pms)
        if (code != 0) condition = CONDITION_DEGRADED;
    }
  }
  // The length is set by hand to the full nine bytes, however many codes there are; the set
  // handler refuses an item whose length is 0.
  items[1].len = codes;
  item_set_i32(&items[0], condition);
  log_data(cond);
  report_filtered(&post_filter, condition, SLOT_POST);
  // Both OK and OTHER end here, without rows or a trap.
  if (condition != CONDITION_DEGRADED) return 0;
  bool trapped = false;
  for (int j = 1; j <= codes; ++j) {
    if (pms[j - 1] == 0) continue;
    char name[16];
    row_name(name, j);
    // A failure here leaves the condition object and the rows made so far in place; the condition
    // has already been reported.
    OBJECT_T* row = health_create(name, 1, row_size, row_attributes);
    if (row == nullptr) return -1;
    ITEM_T* r = object_items(row);
    item_set_i32(&r[0], j);
    item_set_i32(&r[1], pms[j - 1]);
    item_set_text(&r[2], post_message_text(pms[j - 1]));
    log_data(row);
    // One trap covers all codes. It goes out after the first row is logged and carries no row or
    // items of its own.
    if (!trapped) {
      trapped = true;
      send_trap(nullptr, nullptr, 0, errors_text, POST_ERRORS_TRAP);
    }
  }
  return 0;
}

// Operations other than SET_SET only check the item and change nothing. The object passed in must
// be the one that owns the item, since its item 0 receives the new condition.
int set_post_clear(int operation, OBJECT_T* object, ITEM_T* item, void* /*value*/) {
  if (item->index != 1 || item->len == 0) return -1;
  if (operation != SET_SET) return 0;
  const unsigned char zeros[codes] = {};
  // The ROM goes first: if this write fails, the item, the rows and the condition still show the
  // codes that remain stored.
  if (write_rom_variable("TKHPMS", zeros, codes) != 0) return -1;
  std::memset(item_value(item), 0, codes);
  // Every row goes, also one after a row number that has none.
  for (int j = 1; j <= codes; ++j) {
    char name[16];
    row_name(name, j);
    // Positions that had no code have no row, so a name that is not found is simply passed over.
    if (OBJECT_T* row = health_find(name)) delete_object(&object_list, row, 0);
  }
  // The condition is changed only after the codes and rows are gone, and the object is logged
  // last, so the logged data show the cleared state as a whole.
  item_set_i32(&object_items(object)[0], CONDITION_OK);
  report_condition(CONDITION_OK, SLOT_POST);
  log_data(object);
  return 0;
}

// Resets only the filter; the condition object and the rows are left alone.
void forget_post_messages() { post_filter = condition_filter{}; }
