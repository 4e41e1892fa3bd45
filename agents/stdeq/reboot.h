// The remote reboot: whether it is offered (the ROM's reboot variables and the maker's
// configuration utility on a DOS file system), the set handlers of its two attributes, and
// the commands that bring the system down.
#pragma once

#include <cstdint>

#include "agentlib/registry.h"
#include "agents/stdeq/reboot_codes.h"

// 1 once probe_reboot_support ran; without it every reboot SET is refused.
extern int reboot_support;
// Whether the configuration utility "zq.exe" was found.
inline constexpr int UTILITY_FOUND = 1;
inline constexpr int UTILITY_NOT_FOUND = 2;
extern int utility_state;

// The reboot code or reboot-flags code of that value, NULL for none.
const reboot_code* find_reboot_code(std::int32_t value);
const reboot_flags_code* find_reboot_flags_code(std::int32_t value);

// Decides the reboot offer of the system information object: with the ROM variables TKTBT1
// and TKHUV readable tvkSiReboot is 3, and when the utility is found besides, tvkSiReboot
// is 2 and tvkSiRebootFlags 14 (utility_state UTILITY_FOUND).
//
// The utility is looked for, by name, in the trees of the mounted DOS file systems (the
// vfat and msdos entries of the mount table "/etc/mtab"), then in the disk partitions
// "/dev/dsk/c0*p*". Nothing is mounted: a partition that is a directory stands for its file
// system and is searched in place, any other is skipped with a log line. Paths go through
// the platform root; no shell is involved.
void probe_reboot_support(OBJECT_T* sinfo);

// The utility in the tree at the path (searched as it is, symbolic links not followed).
bool utility_in_tree(const char* path);

// Set handlers' steps for tvkSiReboot and tvkSiRebootFlags (operation, the system
// information object, the value). -1 while the reboot is not supported, for a value that is
// no code, and for a code that needs the utility while it was not found; the check phase
// then accepts with 0. The apply phase makes the reboot pending (the poll hook runs at the
// main loop's next turn) and stores the value; the reboot flags also write their ROM flag
// word to TKTBT1 (0x100 added to a word without bits 4-7).
int Set_Reboot(int operation, OBJECT_T* sinfo, const void* value);
int Set_Reboot_Flags(int operation, OBJECT_T* sinfo, const void* value);

// The poll hook's command while a reboot is pending: the console's broadcast through wall,
// then "/etc/shutdown -i6 -y -g1" in the background. Returns at once.
void run_reboot_command();

// "cd /; shutdown -y" for the immediate-shutdown codes, in the background. Returns at once.
void run_shutdown_now();
