// The server package's shared-memory segment: 179 bytes that the standard equipment agent
// creates and fills (system board identification, the PCI bus list, a table of up to 16
// processors) and the health agent reads, posting back per processor whether its corrected
// errors passed their threshold. No lock guards it: the writer of a field is fixed, and the
// hand-over byte, the valid byte and the ready byte order the rest (below).
//
// Server build only (agentlib_server): both server hardware agents link it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t SEGMENT_SIZE = 179;
inline constexpr int SEGMENT_PROJECT_ID = 0x29F9;
// The directory whose ftok keys the segment (a system path, under the platform root).
inline constexpr const char* SEGMENT_DIR = "/opt/torvek/server";
inline constexpr int SEGMENT_CPUS = 16;
inline constexpr int SEGMENT_BUSES = 32;
// Set-up attempts before the standard equipment agent gives up.
inline constexpr int SEGMENT_ATTEMPTS = 5;

// The byte layout. Every field is a byte or a byte array, so the struct has no padding
// and is the segment itself; the two 32-bit words are little-endian and unaligned (read
// and write them with segment_get_i32 / segment_put_i32).
struct stdeq_shm {
  std::int8_t attach_count;          // standard equipment attaches; 0 or below: remove
  std::uint8_t pci_bus_count;        // valid entries of pci_bus
  std::uint8_t stdeq_ready;          // 1 once the registry build (and bus list) is done
  std::uint8_t pci_bus[SEGMENT_BUSES];  // distinct bus numbers, ascending
  std::int8_t cpu_count;             // processor entries, at most 16
  std::uint8_t cpu_status_consumed;  // 1 flags consumed (health may post), 0 posted
  std::int8_t cpu_unit[SEGMENT_CPUS];    // instance of the stdeq/cpu row
  std::int8_t cpu_slot[SEGMENT_CPUS];
  std::int8_t cpu_socket[SEGMENT_CPUS];
  std::uint8_t cpu_status[SEGMENT_CPUS];          // tvkSeCpuStatus when entered
  std::uint8_t cpu_last_status[SEGMENT_CPUS];     // seen at the last evaluation
  std::uint8_t cpu_last_threshold[SEGMENT_CPUS];  // seen at the last evaluation
  std::uint8_t cpu_condition[SEGMENT_CPUS];       // 2 ok, 3 degraded, 4 failed
  std::uint8_t cpu_threshold_passed[SEGMENT_CPUS];  // posted by the health agent
  std::uint8_t segment_valid;        // 1 once offsets 166-178 are filled
  std::uint8_t eisa_unavailable[4];  // int32: 0 EISA ROM calls usable, -1 not
  std::uint8_t system_id_status[4];  // int32: 0 when system_board_id is valid
  std::uint8_t system_board_id[5];   // three letters, two product bytes
};
static_assert(sizeof(stdeq_shm) == SEGMENT_SIZE);
static_assert(offsetof(stdeq_shm, pci_bus_count) == 1 && offsetof(stdeq_shm, stdeq_ready) == 2);
static_assert(offsetof(stdeq_shm, pci_bus) == 3 && offsetof(stdeq_shm, cpu_count) == 35);
static_assert(offsetof(stdeq_shm, cpu_status_consumed) == 36);
static_assert(offsetof(stdeq_shm, cpu_unit) == 37 && offsetof(stdeq_shm, cpu_slot) == 53);
static_assert(offsetof(stdeq_shm, cpu_socket) == 69 && offsetof(stdeq_shm, cpu_status) == 85);
static_assert(offsetof(stdeq_shm, cpu_last_status) == 101);
static_assert(offsetof(stdeq_shm, cpu_last_threshold) == 117);
static_assert(offsetof(stdeq_shm, cpu_condition) == 133);
static_assert(offsetof(stdeq_shm, cpu_threshold_passed) == 149);
static_assert(offsetof(stdeq_shm, segment_valid) == 165);
static_assert(offsetof(stdeq_shm, eisa_unavailable) == 166);
static_assert(offsetof(stdeq_shm, system_id_status) == 170);
static_assert(offsetof(stdeq_shm, system_board_id) == 174);

std::int32_t segment_get_i32(const std::uint8_t (&field)[4]);
void segment_put_i32(std::uint8_t (&field)[4], std::int32_t value);

// ftok of SEGMENT_DIR under the platform root with SEGMENT_PROJECT_ID, so that
// installations under different roots never share a segment; -1 when the directory is
// missing.
key_t segment_key();

// --- The standard equipment agent's side ---------------------------------------------

// This process's segment: its id (-1 when none), its attach address (NULL when detached)
// and whether this process created it.
extern int segment_id;
extern stdeq_shm* segment;
extern int segment_created;

// What the agent found out about the system board before the set-up.
struct segment_ident {
  std::int32_t eisa_unavailable;
  std::int32_t system_id_status;
  std::uint8_t system_board_id[5];  // copied only when system_id_status is 0
};

// Creates the segment (mode 0600) or attaches to the one there, in at most five attempts,
// and fills it: the attach count raised (1 when created), bus list, ready byte and
// processor table emptied, the flags marked consumed, the identification written, then the
// valid byte set. 0; or -1 after "shmget failed, key = %d\n" (an error other than EEXIST,
// or no attempt left) or "shmat failed, shmid = %d\n" (the last attempt's attach failed),
// logged on standard error.
int segment_setup(const segment_ident& ident);

// At clean-up: the attach count lowered, the segment detached, and removed when the count
// fell to 0 or below; the id is forgotten. Nothing when no id is held.
void segment_release();

// Enters a processor, or updates the status of the entry with the same unit, slot and
// socket. A new entry starts with last status and condition = status and its flags clear;
// a seventeenth processor is not entered. Nothing while detached. Returns 0.
int enter_cpu_in_segment(int unit, int slot, int socket, int status);

// Inserts a PCI bus number at its place in the ascending list (a number already there and
// a thirty-third are not entered). Nothing while detached. Returns 0.
int enter_pci_bus_in_segment(int bus);

// The ready byte: the registry build (and with it the bus list) is complete.
void segment_set_ready();

// True while attached and the health agent has posted flags not yet consumed (byte 36 is
// 0); segment_mark_consumed sets the byte back to 1, after the evaluation.
bool segment_flags_posted();
void segment_mark_consumed();

// One processor entry whose posted state changed since the last evaluation.
struct segment_cpu_change {
  int entry;
  int unit;
  int slot;
  int socket;
  int condition;          // 4 failed status, else 3 threshold passed, else 2
  bool threshold_passed;  // the posted flag
};
// Called for each changed entry in table order; -1 ends the evaluation.
using segment_cpu_handler = int (*)(const segment_cpu_change& change, void* context);

// Evaluates the posted flags: an entry whose status or flag differs from what the last
// evaluation saw has both remembered, gets its condition and is handed to the handler.
// *overall: 0 without entries; otherwise 3 when any entry's condition (changed or not) is
// not 2, else 2. 0, or -1 when the handler refused an entry (entries after it wait for the
// next evaluation). Nothing while detached (0, *overall 0).
int segment_check_cpus(segment_cpu_handler handler, void* context, int* overall);

// --- The health agent's side ---------------------------------------------------------

// A short attach to the existing segment, never creating it and leaving the attach count
// alone; NULL when there is none or it cannot be attached. segment_detach ends it.
stdeq_shm* segment_attach_existing();
void segment_detach(stdeq_shm* shm);

// The valid, ready and hand-over bytes, read with acquire order (fields written before the
// byte was set are then visible), and the hand-over byte cleared with release order after
// the flags were posted.
bool segment_is_valid(const stdeq_shm* shm);
bool segment_is_ready(const stdeq_shm* shm);
bool segment_consumed(const stdeq_shm* shm);
void segment_post_done(stdeq_shm* shm);

// The PCI bus list for the health agent's utilisation rows: the distinct bus numbers in
// ascending order copied into buses, and their count (at most SEGMENT_BUSES, whatever the
// count byte says); -1, copying nothing, while the ready byte is clear (the scan has not
// finished).
int segment_pci_buses(const stdeq_shm* shm, std::uint8_t (&buses)[SEGMENT_BUSES]);
