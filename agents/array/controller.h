// The selected controller and the per-controller tables. The poll cycle identifies one
// controller at a time and leaves its replies, drive maps and per-drive buffers here; every
// object class reads them while it refreshes that controller's objects. The tables by slot
// index outlive the pass.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "agents/array/array.h"
#include "agents/array/command.h"

inline constexpr int ARRAY_MAX_DRIVES = 128;  // a SAS controller's drive indexes
inline constexpr int ARRAY_MAX_BUSES = 8;     // buses, or SAS boxes, a controller can report
inline constexpr int ID_CTLR_SIZE = 512;
inline constexpr int LOG_STATUS_SIZE = 1024;
inline constexpr int SENSE_CONFIG_SIZE = 512;
inline constexpr int BUS_PARAMS_SIZE = 512;
inline constexpr int POSTED_WRITE_SIZE = 512;
inline constexpr int THRESHOLD_STATUS_SIZE = 256;
inline constexpr int PERFORMANCE_SIZE = 2136;
inline constexpr int DEVICE_PATH_SIZE = 513;
inline constexpr int SUBSYSTEM_TEXT_SIZE = 80;
inline constexpr int LOCATION_SIZE = 256;
inline constexpr int LOG_MEMBER_IDS = 15;
inline constexpr int SPARE_DRIVE_IDS = 128;

// The storage-box class's previous states, by bus (SAS: box) number - 1.
enum box_previous_kind : int { BOX_PREV_FAN, BOX_PREV_POWER, BOX_PREV_TEMP, BOX_PREV_PANEL };
inline constexpr int BOX_PREVIOUS_KINDS = 4;

// A drive map: one 16-bit word per bus (or per 16 SAS drives).
using drive_map = std::array<uint16_t, ARRAY_MAX_BUSES>;

// ID_CTLR reply fields.
inline constexpr int IDC_LOGICAL_DRIVES = 0;    // u8
inline constexpr int IDC_SMALL_PRESENCE = 18;   // u32, bit n = drive n
inline constexpr int IDC_BOARD_VENDOR = 26;     // u16
inline constexpr int IDC_BOARD_DEVICE = 28;     // u16
inline constexpr int IDC_FLAGS = 41;            // bit 7: big drive maps
inline constexpr int IDC_BUSES = 44;            // u8
inline constexpr int IDC_DRIVES_PER_BUS = 53;   // u8, big maps
inline constexpr int IDC_BIG_PRESENCE = 54;     // 8 x u16
inline constexpr int IDC_REDUNDANCY_MODES = 105;
inline constexpr int IDC_REDUNDANCY_TYPE = 106;
inline constexpr int IDC_REDUNDANCY_STATUS = 107;  // bit 2: this controller is active
inline constexpr int IDC_REDUNDANCY_ERROR = 108;
inline constexpr int IDC_OPTIONS = 145;         // bit 7: 64-bit block counts
inline constexpr int IDC_SAS_BOXES = 160;       // u8: highest box number

// The per-drive buffers of one drive (zero-filled when allocated, kept for the agent's life).
struct drive_buffers {
  uint8_t id_pdrive[1536];
  uint8_t phys_stat_a[256];  // RET_PHYS_STAT page A (parameter 0x200)
  uint8_t phys_stat_b[256];  // page B (0x10200)
  uint8_t thresholds[160];   // M & P thresholds
  uint8_t controls[128];     // M & P controls
};

struct drive_state {
  uint8_t threshold_state;
  uint8_t status;
};

// Pre-failure monitoring states of a drive record.
inline constexpr int32_t PREFAIL_UNSUPPORTED = 1;
inline constexpr int32_t PREFAIL_SUPPORTED = 2;
inline constexpr int32_t PREFAIL_ENABLED = 3;

struct drive_record {
  int32_t funct_test[3];  // functional-test percentages
  uint8_t condition;
  int32_t prefail;
  uint8_t capacity_error_reported;
};

// An owning pointer whose copy copies what it points to: a slot's tables start as a copy of
// the untouched ones.
template <class T>
class copied_ptr : public std::unique_ptr<T> {
 public:
  copied_ptr() = default;
  copied_ptr(std::unique_ptr<T>&& p) : std::unique_ptr<T>(std::move(p)) {}  // NOLINT: as unique_ptr
  copied_ptr(const copied_ptr& o) : std::unique_ptr<T>(o ? std::make_unique<T>(*o) : nullptr) {}
  copied_ptr(copied_ptr&&) noexcept = default;
  copied_ptr& operator=(const copied_ptr& o) {
    if (this != &o) this->reset(o ? new T(*o) : nullptr);
    return *this;
  }
  copied_ptr& operator=(copied_ptr&&) noexcept = default;
  copied_ptr& operator=(std::unique_ptr<T>&& p) {
    std::unique_ptr<T>::operator=(std::move(p));
    return *this;
  }
  ~copied_ptr() = default;
};

// Tables kept per slot index for the agent's life.
struct slot_tables {
  std::array<copied_ptr<drive_buffers>, ARRAY_MAX_DRIVES> buffers;
  std::array<copied_ptr<drive_state>, ARRAY_MAX_DRIVES> state;
  std::array<copied_ptr<drive_record>, ARRAY_MAX_DRIVES> record;
  bool drives_reset = false;  // the first identification emptied the per-drive tables

  drive_map spare_map{};                            // union of the logical drives' spares
  uint16_t spare_word[ARRAY_LOGICAL_DRIVES] = {};   // each logical drive's last spare word
  drive_map log_spare_map[ARRAY_LOGICAL_DRIVES] = {};
  uint32_t stripe[ARRAY_LOGICAL_DRIVES] = {};       // KB
  uint32_t total_blocks[ARRAY_LOGICAL_DRIVES] = {}; // ID_LOG_DRV u32 at 2
  uint32_t rebuild_blocks[ARRAY_LOGICAL_DRIVES] = {};  // SENSE_CONFIG u32 at 78
  uint32_t logical_mask = 0;  // logical drives whose status is not 2
  int32_t percent_rebuild[ARRAY_LOGICAL_DRIVES] = {};  // kept by the logical-drive class

  bool identified = false;       // slot numbers 10 and 11, in this pass
  bool identify_failed = false;
  uint16_t accel_off = 0;        // 0xFFFF: the posted-write status failed
  bool threshold_off = false;
  bool mp_missing = false;       // a present drive lacks its monitor buffers

  // The drive-threshold class: per drive index, the five violation states (used
  // reallocations, spin-up time, functional tests 1 to 3) that the physical drives read.
  std::array<std::array<bool, 5>, ARRAY_MAX_DRIVES> violated{};

  // Set by the discovery pass; read by the controller and accelerator classes.
  bool subsystem_read[2] = {};
  char subsystem_text[2][SUBSYSTEM_TEXT_SIZE] = {};
  bool perf_read_failed = false;
  uint8_t box_previous[BOX_PREVIOUS_KINDS][ARRAY_MAX_BUSES] = {};  // the storage-box class
  uint8_t log_previous_status[ARRAY_LOGICAL_DRIVES] = {};          // the logical-drive class

  // The controller class.
  uint8_t previous_board_status = 2;
  int32_t previous_role = 0;
  bool redundancy_error_3 = false;  // the last refresh saw redundancy error code 3
  // The controller's tvkDaCntlrHwLocation, which the other classes' rows and traps carry;
  // empty until the controller row is first filled.
  char location[LOCATION_SIZE] = {};

  // The accelerator class.
  uint8_t accel_condition = 0;
  uint8_t previous_accel_status = 3;
  uint8_t previous_bad_data = 2;
  uint8_t previous_battery = 2;

  // The logical-drive and spare classes.
  uint8_t log_condition[ARRAY_LOGICAL_DRIVES] = {};
  uint16_t log_spare_id[ARRAY_LOGICAL_DRIVES][16] = {};  // by target (small maps: bit)
  // Per logical drive: entry 0 the member count, then the first 15 member drive ids.
  uint16_t log_members[ARRAY_LOGICAL_DRIVES][1 + LOG_MEMBER_IDS] = {};
  uint8_t previous_spare_status[SPARE_DRIVE_IDS] = {};
  uint8_t spare_condition = 0;

  // The storage-box class: each box's condition, by bus (SAS: box) number - 1.
  uint8_t box_condition[ARRAY_MAX_BUSES] = {};
};

// The controller being identified and refreshed.
struct selected_controller {
  array_family family = array_family::qra;
  int driver_index = 0;  // printed as "lc"
  int fd = -1;
  char device[DEVICE_PATH_SIZE] = {};
  int slot_number = 0;   // as the driver reports it, printed as "slot"
  int slot = 0;          // slot index
  uint8_t id_ctlr[ID_CTLR_SIZE] = {};
  uint32_t board_id = 0;
  bool extended_firmware = false;
  bool performance = false;
  int drive_count = 0;
  int drives_per_bus = 0;
  int redundancy_type = 0;
  int redundancy_error = -1;
  uint8_t rebuild_priority = 0;
  uint8_t expand_priority = 0;
  bool wide_blocks = false;  // ID_CTLR 145 bit 7

  drive_map configured{};
  drive_map failed{};
  drive_map missing{};
  drive_map* unconf = nullptr;  // kept for the controller

  uint8_t log_status[LOG_STATUS_SIZE] = {};
  uint8_t sense_config[ARRAY_LOGICAL_DRIVES][SENSE_CONFIG_SIZE] = {};
  uint8_t bus_params[ARRAY_MAX_BUSES][BUS_PARAMS_SIZE] = {};
  uint8_t posted_write[POSTED_WRITE_SIZE] = {};
  uint8_t threshold_status[THRESHOLD_STATUS_SIZE] = {};
  uint8_t perf_buffer[PERFORMANCE_SIZE] = {};
};

extern selected_controller current;

// The tables by slot index exist only for the slots a controller was selected in: all 84
// would be written at the first poll. A slot's tables start as a copy of the untouched
// tables, which every setting of all slots' tables also sets, so a slot first used late
// starts as if it had been kept all along.
struct slot_store {
  slot_tables untouched;
  std::array<std::unique_ptr<slot_tables>, ARRAY_SLOTS> used;
};
extern slot_store array_slots;

// The tables of a slot index, made on first use.
slot_tables& slot_at(int slot);
// A slot's tables if a controller was selected in it, else null.
inline slot_tables* slot_if_used(int slot) {
  return array_slots.used[static_cast<std::size_t>(slot)].get();
}
// A slot's tables to read: the untouched ones for a slot never used.
inline const slot_tables& slot_view(int slot) {
  const slot_tables* used = slot_if_used(slot);
  return used != nullptr ? *used : array_slots.untouched;
}
// Every slot's tables: those in use and the untouched ones.
template <class F>
void for_each_slot(F&& f) {
  f(array_slots.untouched);
  for (auto& s : array_slots.used)
    if (s) f(*s);
}

// The tables of the selected controller's slot index.
inline slot_tables& current_slot() { return slot_at(current.slot); }

// Little-endian fields of a reply.
uint16_t reply_u16(const uint8_t* reply, int offset);
uint32_t reply_u32(const uint8_t* reply, int offset);
uint64_t reply_u64(const uint8_t* reply, int offset);

// Forgets the selected controller and every per-slot table.
void reset_controllers();
