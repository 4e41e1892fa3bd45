// The agent's trap records: each trap kind's file, number and variables, and the record a
// trap is sent with. The array trap files are numbered by a counter per kind, the
// storage-system ones have fixed names, so a later trap of the kind overwrites the file.
#pragma once

#include <cstdint>
#include <span>

#include "agentlib/registry.h"

struct fca_trap_variable {
  const char* name;
  std::uint16_t size;
  std::uint8_t type;  // STRING or SIGNED
};

struct fca_trap_kind {
  const char* file;  // below the fca directory; with the counter as ".%d" when counted
  bool counted;
  int number;
  std::span<const fca_trap_variable> variables;
  int data_size;
};

enum class fca_trap : std::uint8_t {
  controller, accelerator, battery_lost, battery_failed, logical, physical, spare,
  supply, ups, fan, temperature, backplane_fan, backplane_temperature, backplane_power,
};
inline constexpr int FCA_TRAP_KINDS = 14;

const fca_trap_kind& fca_trap_kind_of(fca_trap trap);

// A trap's record, filled variable by variable in its kind's order, then sent. Made with
// the counter's value for the counted kinds; "can't create trap obj" on standard output
// when it cannot be made.
class fca_trap_record {
 public:
  fca_trap_record(fca_trap trap, std::uint16_t* counter);
  ~fca_trap_record();
  fca_trap_record(const fca_trap_record&) = delete;
  fca_trap_record& operator=(const fca_trap_record&) = delete;

  bool made() const { return object_ != nullptr; }
  fca_trap_record& text(const char* value);
  fca_trap_record& number(std::int64_t value);
  // Writes the trap file and hands the trap over with every variable; the file stays and
  // the counter moves on.
  void send(const char* message);

 private:
  ITEM_T* next();

  const fca_trap_kind& kind_;
  std::uint16_t* counter_ = nullptr;
  char path_[OBJECT_PATH_SIZE] = {};
  OBJECT_T* object_ = nullptr;
  int next_ = 0;
};
