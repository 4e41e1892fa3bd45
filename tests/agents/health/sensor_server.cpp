/*
 * Turns lists of sensors and fans into the text of simulated command replies, and reads back the
 * traps the agent queued. Each builder first writes a count command, then numbered sections per
 * item, whose layout depends on whether the item uses the newer or the older interface. On the way
 * back, take_traps empties the shared trap_backlog and decodes each packet into a plain struct,
 * which count_traps can then search. Because the backlog is shared, a trap is seen by one call
 * only.
 */
#include "tests/agents/health/sensor_server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agentlib/agent/runtime.h"
#include "agentlib/queue.h"

namespace health_test {

namespace {

std::string section(const std::string& id, const std::string& body) {
  return "[command " + id + "]\n" + body + "\n";
}

std::string reply(const std::string& bytes) { return "reply = " + bytes; }

// Keeps the low byte, so -1 becomes 255; the trailing space lets pieces be joined directly.
std::string u8(int v) { return "u8:" + std::to_string(v & 0xFF) + " "; }
std::string u16(int v) { return "u16:" + std::to_string(v & 0xFFFF) + " "; }

// Copies the bytes because a packet field need not be aligned for an int; the value is in host
// byte order.
std::int32_t get_i32(const unsigned char* at) {
  std::int32_t v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

}  // namespace

std::string sensor_commands(const std::vector<sensor>& sensors) {
  if (sensors.empty()) return section("251", reply("00 00 00"));
  std::string s = section("251", reply(u8(static_cast<int>(sensors.size())) + "01 00"));
  for (std::size_t i = 0; i < sensors.size(); ++i) {
    const sensor& x = sensors[i];
    std::string n = std::to_string(i + 1);
    // A failing sensor still counts in the 251 reply but gets no further sections.
    if (x.fails) {
      s += section("253." + n, "fail = yes");
      continue;
    }
    // Byte 0 tells which interface the sensor has, and so which of the sections below exist; the
    // alarm word starts at byte 3.
    s += section("253." + n, reply(std::string(x.newer ? "01" : "00") + " 00 00 " + u16(x.alarm)));
    if (x.newer) {
      s += section("254." + n, reply(u8(x.there ? 1 : 0) + "01 " + u8(x.celsius) + "01 " + u8(x.threshold) + "00"));
      s += section("256." + n, reply("01 00*6 " + u16(x.location) + "00 00 " + u16(x.status_word)));
    } else {
      // The older reply holds everything in one block: severity at byte 5, location at 10,
      // temperature at 11 and threshold at 44.
      s += section("252." + n, reply("00*5 " + u8(x.severity) + "00*4 " + u8(x.location) + u8(x.celsius) +
                                     "00*32 " + u8(x.threshold) + "00*3"));
    }
  }
  return s;
}

std::string fan_commands(const std::vector<fan>& fans) {
  if (fans.empty()) return section("351", reply("00 00 00 00"));
  std::string s = section("351", reply(u8(static_cast<int>(fans.size())) + "01 00 00"));
  for (std::size_t i = 0; i < fans.size(); ++i) {
    const fan& f = fans[i];
    std::string n = std::to_string(i + 1);
    if (f.newer) {
      s += section("353." + n, reply("01 u16:4 01 01 01 01 00*4"));
      int status = (f.present ? 1 : 0) | (f.failed ? 2 : 0) | (f.redundant ? 4 : 0);
      // Bit 0 is membership, the needed count starts at bit 1 and the group number at bit 6. Group
      // 1 with two needed gives 1 + 4 + 64 = 69; a needed count of 32 or more would run into the
      // group bits.
      int group = (f.member ? 1 : 0) | (f.needed << 1) | (f.group << 6);
      s += section("356." + n, reply("01 " + u16(status) + "00*4 " + u16(f.location) + u16(group) + "00 00"));
    } else {
      s += section("353." + n, reply("00*11"));
      // The older reply has no failed bit or group word: severity and the partner's number stand
      // in, so failed, member, needed and group have no effect here.
      s += section("352." + n, reply(u8(f.present ? 1 : 0) + "00*4 " + u8(f.severity) + "00*4 " + u8(f.location) +
                                     "00*32 01 02 " + u8(f.redundant ? 1 : 0) + u8(f.partner)));
    }
  }
  return s;
}

std::vector<kept> take_traps() {
  std::vector<kept> traps;
  // Removing from the head gives the oldest first. The entry belongs to this loop once removed,
  // and is freed after its fields are copied.
  while (void* entry = list_remove(&trap_backlog, LIST_HEAD)) {
    // A kept trap: its size, then the packet.
    const auto* packet = static_cast<const unsigned char*>(entry) + sizeof(int);
    kept k{.number = get_i32(packet + PKT_OBJ_ID), .object = {}, .indices = {}, .instance = {}};
    // The length is bounded by the field size, so a name that fills the field without a terminator
    // is still read correctly.
    k.object = std::string(reinterpret_cast<const char*>(packet + PKT_OBJ_NAME),
                           strnlen(reinterpret_cast<const char*>(packet + PKT_OBJ_NAME), OBJECT_NAME_SIZE));
    int count = get_i32(packet + PKT_OBJ_ITEM_COUNT);
    for (int i = 0; i < count; ++i) k.indices.push_back(get_i32(packet + PKT_OBJ_DATA + 4 * i));
    int length = get_i32(packet + PKT_OBJ_INDEX_LEN);
    for (int i = 0; i < length && i < MAX_TABLE_INDEX; ++i)
      k.instance.push_back(get_i32(packet + PKT_OBJ_TABLE_INDEX + 4 * i));
    traps.push_back(k);
    std::free(entry);
  }
  return traps;
}

int count_traps(const std::vector<kept>& traps, int number) {
  int n = 0;
  for (const auto& t : traps) n += t.number == number ? 1 : 0;
  return n;
}

}  // namespace health_test
