// The system information object "stdeq/sinfo" (identification, ROM facts, security
// features, form factor, revision dates, rack settings and the remote reboot) and the
// agent's module row "stdeq/sinfo1.1" of the system information MIB.
#pragma once

#include "agentlib/registry.h"
#include "agents/stdeq/tables.h"

// Attribute positions of "stdeq/sinfo".
enum sinfo_attribute : int {
  SINFO_REBOOT,  // read-write through sinfo_set
  SINFO_SYSTEM_ID,
  SINFO_SYS_SERIAL_NUM,
  SINFO_PRODUCT_ID,
  SINFO_PRODUCT_NAME,
  SINFO_RADOV_ODIV_ROM_DATE,
  SINFO_FLASH_ROM_SUPPORT,
  SINFO_AUXILIARY_INPUT,
  SINFO_POWER_ON_PASSWORD,
  SINFO_NET_SERVER_MODE,
  SINFO_QUICK_LOCK_PASSWORD,
  SINFO_QUICK_BLANK,
  SINFO_DISKETTE_BOOT_CONTROL,
  SINFO_SERIAL_PORT_A_CONTROL,
  SINFO_SERIAL_PORT_B_CONTROL,
  SINFO_PARALLEL_PORT_CONTROL,
  SINFO_FLOPPY_DISK_CONTROL,
  SINFO_FIXED_DISK_CONTROL,
  SINFO_FORM_FACTOR,  // read-write through sinfo_set
  SINFO_CUR_REV_DATE,
  SINFO_PREV_REV_DATE,
  SINFO_MIB_REV_MAJOR,
  SINFO_MIB_REV_MINOR,
  SINFO_MIB_CONDITION,
  SINFO_POLL_FREQ,  // read-write, stored by the runtime without any other effect
  SINFO_RACK_ROLE,         // read-write through sinfo_set
  SINFO_RACK_MASTER_NAME,  // read-write through sinfo_set
  SINFO_REBOOT_FLAGS,      // read-write through sinfo_set
  SINFO_SERVICE_NUM,
  SINFO_ASSET_TAG,
  SINFO_SERVER_SYSTEM_ID,
  SINFO_SYS_PRODUCT_ID,
  SINFO_ATTRIBUTES
};

inline constexpr int SINFO_TEXT_SIZE = 256;
inline constexpr int SINFO_DATE_SIZE = 9;  // the revision dates and the server system id
inline constexpr int SINFO1_VERSION_SIZE = 6;

// The system information object, held for the collectors; NULL until sinfo_object created it.
extern OBJECT_T* sinfo;

// ROW_CREATE: defines "stdeq/sinfo" with its initial values (the reboot attributes from the
// options, the ROM's TKHRBL and the reboot probe) and writes it. ROW_WRITE: rewrites the
// defined object. The object, or NULL when it cannot be defined or was never defined.
OBJECT_T* sinfo_object(int flag);

// The same for "stdeq/sinfo1.1": index 1, the agent's name and purpose, the package version
// from the "Agents" line of "/opt/torvek/server/etc/swver", a date of seven zero bytes.
OBJECT_T* sinfo1_object(int flag);

// The version the command's output names: of each line (its first 79 characters) that
// contains "Agents", the text after its first ':' up to the next ':' or the end, if any;
// the last such line wins. At most 6 characters into version (7 bytes); "" when none.
void swver_version(const char* output, char* version);

// Set handler of tvkSiReboot, tvkSiFormFactor (2 to 7, through the ROM's TKHCIM),
// tvkSiRackServerShutdownRole (1 to 3), tvkSiRackServerMasterName (below 256 characters)
// and tvkSiRebootFlags. The check phase changes nothing; -1 refuses.
int sinfo_set(int operation, OBJECT_T* object, ITEM_T* item, void* value);

// Forgets both objects (a new run in tests); the list owns them.
void forget_sinfo();
