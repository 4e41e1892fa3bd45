// The SCSI agent's only path to the hardware: the equipped-device table (EDT) and the
// controller-number lists made from it, SCSI commands through an adapter's pass-through,
// the adapter drivers' own requests, the storage-box enclosures of the LED driver, and the
// layer's error and warning routines with their TVK10nn messages.
//
// Every request is addressed by a poll slot (0..7) and the current driver kind, which
// choose the SDI controller number.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

inline constexpr int SDI_SLOTS = 8;

enum driver_kind : int { DRIVER_TVKSC = 1, DRIVER_ADST70 = 2 };

// The driver tags of host adapter entries, in the order they are tried.
enum driver_tag : int { TAG_TVKSC, TAG_ADSS, TAG_ADSC, TAG_ADSE, TAG_ADST70, TAG_COUNT };

// Controller numbers per tag in EDT order, -1 for an empty place.
extern int controller_lists[TAG_COUNT][SDI_SLOTS];
// 1 while a tvksc slot is polled, 2 while an adst70 slot is.
extern int current_driver_kind;
// The logical unit of the next SCSI command.
extern int current_lun;
// Adapters of each polled driver and storage-box enclosures in the EDT; -1 when none.
extern int tvksc_count;
extern int adst70_count;
extern int box_count;

// What a device Part hands to scsi_command.
struct command_block {
  std::uint8_t* data = nullptr;  // the reply; zeroed over its length before the request
  std::uint32_t length = 0;
  std::uint16_t direction = 0;   // 0: read from the device, the only direction used
  std::uint8_t cdb[12] = {};
  std::uint8_t completion = 0;   // low byte of the completion code, 19 without controller,
                                 // or the low byte of a failed ioctl's result
  std::uint8_t target_status = 0;  // the target's status byte, 34 for a request ended short
};

struct passthru_request {
  command_block* block = nullptr;
  std::uint8_t* sense = nullptr;  // 23 bytes; a static buffer when none is given
  int slot = 0;
  int target = 0;
  int lun = 0;
};

// Statistics (7), negotiation (8), information (9) and board information (99).
struct hba_request {
  std::uint8_t slot = 0;
  std::uint8_t target = 0;
  std::uint16_t length = 0;
  std::uint8_t* reply = nullptr;  // length bytes
  std::uint32_t board_id = 0;     // command 99: the management board id
};

// Enclosure information (1) and status (3).
struct enclosure_request {
  char driver[8] = {};  // "tvksc" or "adst70"
  std::uint8_t slot = 0;
  std::uint16_t length = 0;
  std::uint8_t* reply = nullptr;
};

inline constexpr int SENSE_SIZE = 23;
inline constexpr std::uint8_t NO_CONTROLLER = 19;
inline constexpr std::uint8_t ENDED_SHORT = 34;

// Logs "ERROR: ", the message and the system error when errno is set, pauses and ends the
// agent through the runtime's exit path.
[[noreturn]] void sdi_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with "WARNING: ", then clears errno and returns.
void sdi_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
// What sdi_error does after its pause (the runtime's exit_handler; tests replace it). It
// must not return.
extern void (*sdi_error_exit)();

// "Error N TEXT" of errno, when it is set: a request that failed.
void log_request_error();

// Milliseconds of the layer's pauses: after a message 5000, between retries 1000, unless
// TVK_SDI_PAUSE_MS or TVK_SDI_RETRY_MS set others (test settings).
int sdi_pause_ms();
int sdi_retry_ms();

// The EDT, count entries of 96 bytes; ends the agent when it cannot be read.
std::vector<std::uint8_t> readxedt(int* count);

// 1 when the text begins with the whole prefix, else 0.
int prefix_match(std::string_view prefix, std::string_view text);
// Host adapters whose identification text begins with the text; an adapter's further
// entries (same controller number, next in the walk from the last entry) count once.
int count_edt_hbas(std::string_view text);
// The counts for "(tvksc,", "(adst70," and "TORVEK  QUARLENT"; -1 when 0.
int count_tvksc_hbas();
int count_adst70_hbas();
int count_box_enclosures();
// Fills controller_lists from the EDT's host adapter entries.
void build_controller_lists();
// The controller number of the slot for the current driver kind, -1 for none.
int controller_number(int slot);

// The adapter's pass-through device, or -1.
int open_hba_device(int slot);
// One command through the pass-through: 0, the ioctl's result, or -1.
int unixware_passthru(passthru_request* request);
// The SCSI command of the kind to the target at the current logical unit, the reply in
// reply (at least the kind's length). 0 good status, 2 check condition, 34 ended short,
// another completion byte, or a failed request's result; -1 for an unknown kind or a
// reply too short for it.
int scsi_command(int kind, int slot, int target, std::span<std::uint8_t> reply);
// An adapter driver request: the ioctl's result, or a negative value when the adapter
// cannot be opened.
int hba_ioctl(int command, hba_request* request);
// The enclosure device of the box on the controller, or -1; after one failed open no
// enclosure device is opened again.
int open_vled_device(int controller);
// An enclosure request: the ioctl's result, or -1.
int vled_ioctl(int command, enclosure_request* request);

// Forgets the layer's process-wide facts (tests start afresh).
void sdi_reset();
