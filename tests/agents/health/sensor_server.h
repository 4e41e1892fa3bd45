// A simulated management processor with temperature sensors and redundant fans for the
// tests of those collectors and the thermal object, and the traps the agent kept while no
// SMUX daemon was attached.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace health_test {

// One sensor as the processor reports it.
struct sensor {
  bool newer = true;
  bool there = true;          // 254 byte 0
  int celsius = 30, threshold = 60;
  int location = 0;
  int status_word = 0x04;     // 256
  int alarm = 0;              // 253
  int severity = 2;           // older interface
  bool fails = false;         // 253 fails
};

// One fan: the newer interface's status and group words, or the older one's values.
struct fan {
  bool newer = true;
  bool present = true, failed = false, redundant = true;
  int location = 0;
  bool member = true;
  int group = 0, needed = 2;
  int severity = 2, partner = 0;  // older interface
};

// The sections of commands 251 to 256 for the sensors and 351 to 356 for the fans (none of
// a kind: its count command reports no data).
std::string sensor_commands(const std::vector<sensor>& sensors);
std::string fan_commands(const std::vector<fan>& fans);

// A kept trap: its number, the object it names ("" for none) and its attribute indices.
struct kept {
  int number;
  std::string object;
  std::vector<int> indices;
  std::vector<int> instance;  // the object's instance numbers
};
// The traps kept since the last call, oldest first; they are forgotten.
std::vector<kept> take_traps();
int count_traps(const std::vector<kept>& traps, int number);

}  // namespace health_test
