// The agent's table row families: EISA slots, functions and their resources, serial,
// parallel and USB ports, diskette and fixed disks, memory modules, board revisions,
// processor micro-patches and the PCI slots, functions and address ranges. One pair of entries per family: create a row, write a row.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "agentlib/registry.h"

// The flag of every entry.
inline constexpr int ROW_WRITE = 0;   // find the row in object_list and rewrite its file
inline constexpr int ROW_CREATE = 1;  // define it under stdeq_dir with its initial values

// Each entry returns the row, NULL when it cannot be defined (its name is taken already)
// or, for ROW_WRITE, when it was never created. A created row's file is written at once,
// except a slot's and a micro-patch's; callers fill the values and write it again.
OBJECT_T* slot_object(int flag, int slot);
OBJECT_T* func_object(int flag, int slot, int function);
OBJECT_T* mem_object(int flag, int slot, int function, int entry);
OBJECT_T* irq_object(int flag, int slot, int function, int entry);
OBJECT_T* dma_object(int flag, int slot, int function, int entry);
OBJECT_T* port_object(int flag, int slot, int function, int entry);
OBJECT_T* free_object(int flag, int slot, int function);
OBJECT_T* init_object(int flag, int slot, int function, int entry);
OBJECT_T* usb_object(int flag, int number);
OBJECT_T* serial_object(int flag, int number);
OBJECT_T* parallel_object(int flag, int number);
OBJECT_T* floppy_object(int flag, int number);
OBJECT_T* fixed_disk_object(int flag, int number);
OBJECT_T* memodule_object(int flag, int board, int module);
OBJECT_T* boardrev_object(int flag, int slot, int index);
OBJECT_T* cpumicropatch_object(int flag, int number);
// PCI rows are written by their filler only.
OBJECT_T* pcislot_object(int flag, int bus, int device);
OBJECT_T* pcifunc_object(int flag, int bus, int device, int function);
OBJECT_T* pcimem_object(int flag, int bus, int device, int function, int index);

// Attribute positions of the rows that fillers address by name.
enum slot_attribute : int {
  SLOT_INDEX,
  SLOT_RAW,
  SLOT_BOARD_ID,
  SLOT_BOARD_NAME,
  SLOT_CF_REV,
  SLOT_TYPE
};
enum func_attribute : int {
  FUNC_SLOT_INDEX,
  FUNC_INDEX,
  FUNC_STATUS,
  FUNC_TYPE,
  FUNC_CFG_REV,
  FUNC_SELS,
  FUNC_INFO
};
enum free_attribute : int { FREE_SLOT_INDEX, FREE_FUNCT_INDEX, FREE_VALUE };
enum boardrev_attribute : int {
  BOARDREV_SLOT_INDEX,
  BOARDREV_INDEX,
  BOARDREV_ID,
  BOARDREV_CUR,
  BOARDREV_PREV
};
enum memodule_attribute : int {
  MEMODULE_BOARD_INDEX,
  MEMODULE_INDEX,
  MEMODULE_SIZE,
  MEMODULE_TYPE,
  MEMODULE_SPEED,
  MEMODULE_TECHNOLOGY,
  MEMODULE_MANUFACTURER,
  MEMODULE_PART_NO,
  MEMODULE_DATE,
  MEMODULE_SERIAL_NO,
  MEMODULE_ECC_STATUS,
  MEMODULE_HW_LOCATION,
  MEMODULE_FREQUENCY
};

enum pcislot_attribute : int {
  PCISLOT_BUS,
  PCISLOT_DEVICE,
  PCISLOT_PHYS_SLOT,
  PCISLOT_SUBSYSTEM_ID,
  PCISLOT_BOARD_NAME,
  PCISLOT_WIDTH,
  PCISLOT_SPEED,
  PCISLOT_EXTENDED_INFO,
  PCISLOT_TYPE,
  PCISLOT_CURRENT_MODE,
  PCISLOT_MAX_SPEED,
  PCISLOT_X_MAX_SPEED,
  PCISLOT_CURRENT_SPEED
};
enum pcifunc_attribute : int {
  PCIFUNC_BUS,
  PCIFUNC_DEVICE,
  PCIFUNC_INDEX,
  PCIFUNC_CLASS_CODE,
  PCIFUNC_CLASS_DESCRIPTION,
  PCIFUNC_DEVICE_ID,
  PCIFUNC_VENDOR_ID,
  PCIFUNC_REV_ID,
  PCIFUNC_INT_LINE,
  PCIFUNC_DEV_STATUS
};

// Sizes of the text and raw attributes the fillers store.
inline constexpr int SLOT_RAW_SIZE = 12;
inline constexpr int FUNC_TYPE_SIZE = 81;
inline constexpr int FUNC_SELS_SIZE = 27;
inline constexpr int FREE_VALUE_SIZE = 206;
inline constexpr int BOARDREV_TEXT_SIZE = 9;
inline constexpr int BOARDREV_ID_SIZE = 17;
inline constexpr int PCISLOT_ID_SIZE = 7;
inline constexpr int PCISLOT_NAME_SIZE = 256;
inline constexpr int PCIFUNC_CLASS_SIZE = 4;
inline constexpr int PCIFUNC_TEXT_SIZE = 81;

// A memory module as the SMBIOS decoder hands it over (the texts of the row stay empty).
struct memodule_record {
  std::uint32_t board;
  std::uint32_t module;
  std::uint32_t size;  // KB
  std::uint32_t type;
  std::uint32_t speed;
  std::uint32_t technology;
  std::uint32_t frequency;  // MHz
};

// Creates the memodule row (board, module) from the record: board index (0xFF stored as 0),
// module index, size, type, technology and frequency; the rest keeps its initial values.
// The row, written; NULL (nothing stored) when it cannot be created.
OBJECT_T* smbios_memodule_object(const memodule_record& record, int board, int module);

// The row's attribute at position.
ITEM_T* row_attribute(OBJECT_T* row, int position);

// Stores 4-byte values into the row's attributes from position 0 on, one each, in order
// (the resource rows are all 4-byte attributes).
void row_set_words(OBJECT_T* row, std::initializer_list<std::uint32_t> values);

// Stores text into a STRING attribute, cut to its size less one; its current length is
// left as the definer set it.
void row_set_text(OBJECT_T* row, int position, const char* text);
