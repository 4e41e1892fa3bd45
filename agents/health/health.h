// What the health agent's collectors share: the agent's registry directory and the pattern
// by which a collector keeps its registry objects (made once from a table of attributes,
// found by name on later cycles, written only when their data changed).
#pragma once

#include <span>
#include <vector>

#include "agentlib/registry.h"

// "<server registry root>/health"; empty until health_format_dir ran (a clean-up then
// removes nothing).
extern char registry_dir[OBJECT_PATH_SIZE];
void health_format_dir();

// One attribute of an object: the attribute's index is its position in the table.
struct health_attribute {
  const char* name;
  int type;
  int size;
  int offset;  // of its value in the object's data
  int access = RD;
  set_func handler = nullptr;
};

// Creates "<registry_dir>/<file>" in object_list with the attributes, all enabled; the
// instance numbers of the file's suffix are parsed into the record when parse_flag is 1.
// NULL when the path does not fit, the name is taken or memory runs out.
OBJECT_T* health_create(const char* file, int parse_flag, int data_size,
                        std::span<const health_attribute> table);

// The object "health/<name>" of object_list ("asr", "crit_log.3"); NULL when none.
OBJECT_T* health_find(const char* name);

// The row "health/<name>" found, or made with its instance parsed from the name: rows are
// looked for on every poll, so that a row whose device answers late still gets made. NULL
// when it can be neither found nor made.
OBJECT_T* health_row(const char* name, int data_size, std::span<const health_attribute> table);

// The copy of what an object's file last received, so that the file is rewritten only
// when the data change.
class written_copy {
 public:
  // Writes the object's file when its data differ from the copy, or when nothing was
  // written yet, and keeps the data as the new copy. 0, or -1 when the write failed (the
  // copy is then left as it was, so the next call tries again).
  int write_if_changed(const OBJECT_T* object);
  void forget() { bytes_.clear(); }

 private:
  std::vector<char> bytes_;
};
