// What the network interface agent's units share: its registry directories, the init flag,
// which is set while the adapter tables are built and the first poll runs, the rows of its
// families by number, and their attribute tables.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "agentlib/registry.h"

// "<nic registry root>/nic", the agent's directory, and "<root>/transmission", which the
// agent creates and leaves empty.
const char* nic_directory();
const char* transmission_directory();

// 1 while the tables are built and during the first poll, else 0.
extern int nic_init_flag;

// One attribute of a row family: its name, the value's offset in the data area, its size,
// type, and the current length it is served with (-1: the size).
struct nic_attribute {
  const char* name;
  int offset;
  int size;
  int type;
  int len = -1;
};

// "<agent directory>/<family>.<n>" and the row of that name in the agent's list (NULL when
// none).
std::string nic_row_path(const char* family, int n);
OBJECT_T* nic_row(const char* family, int n);

// Defines the record's attributes from the table, every one RD and ENABLED with the handler.
void define_nic_items(OBJECT_T* row, std::span<const nic_attribute> table, set_func handler);

// The handler of the adapter and logical rows: every SET is refused.
int nic_refuse_set(int operation, OBJECT_T* object, ITEM_T* item, void* value);

// A 32-bit value of the record's data area at a byte offset (little-endian, unaligned).
int32_t data_get(const OBJECT_T* row, int offset);
void data_set(OBJECT_T* row, int offset, int32_t value);
