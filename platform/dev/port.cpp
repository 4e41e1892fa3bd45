// Simulated I/O ports: the port file "/dev/port" under the root, one "[port N]" section
// per port with the values its reads return and the bytes written to it. No real port is
// ever read or written.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/dev/sim.h"
#include "platform/dev/state_file.h"
#include "platform/root.h"

namespace tvk {

namespace {

inline constexpr const char* PORT_FILE = "/dev/port";
inline constexpr std::size_t PORT_MAX_WRITTEN = 4096;  // bytes kept per port, newest last

std::atomic<bool> io_privilege{false};

int fail(int err) {
  errno = err;
  return -1;
}

int find_port(const dev_state& state, std::uint16_t port) {
  for (int s = state_next_section(state, "port"); s >= 0; s = state_next_section(state, "port", s)) {
    std::int64_t n = 0;
    if (state_int(state_section_id(state, s), &n) == 0 && n == port) return s;
  }
  return -1;
}

// A read: the next value of the port's "read" script (its last value repeats once the
// script is used up), else the last byte written, else 0xFF as from an empty bus.
int read_port(dev_state& state, std::uint16_t port, std::uint8_t* value) {
  *value = 0xFF;
  int section = find_port(state, port);
  if (section < 0) return 0;
  std::vector<std::uint8_t> script;
  std::vector<std::uint8_t> written;
  if (state_bytes(state_get(state, section, "read"), &script, nullptr) != 0 ||
      state_bytes(state_get(state, section, "written"), &written, nullptr) != 0)
    return EIO;
  if (script.empty()) {
    if (!written.empty()) *value = written.back();
    return 0;
  }
  std::int64_t next = 0;
  if (state_int(state_get(state, section, "next", "0"), &next) != 0 || next < 0) return EIO;
  std::size_t at = static_cast<std::uint64_t>(next) < script.size()
                       ? static_cast<std::size_t>(next) : script.size() - 1;
  *value = script[at];
  if (static_cast<std::uint64_t>(next) < script.size())
    state_set(&state, section, "next", std::to_string(next + 1));
  return 0;
}

int write_port(dev_state& state, std::uint16_t port, std::uint8_t value) {
  int section = find_port(state, port);
  if (section < 0) {
    char id[16];
    std::snprintf(id, sizeof id, "0x%X", static_cast<unsigned>(port));
    section = state_add_section(&state, "port", id);
  }
  std::vector<std::uint8_t> written;
  if (state_bytes(state_get(state, section, "written"), &written, nullptr) != 0) return EIO;
  written.push_back(value);
  if (written.size() > PORT_MAX_WRITTEN)
    written.erase(written.begin(), written.end() - PORT_MAX_WRITTEN);
  state_set(&state, section, "written", state_format_bytes(written));
  return 0;
}

}  // namespace

int si86_iopl(si86_call& call) {
  if (call.address != nullptr || call.value != 3) return EINVAL;
  state_file file;
  if (state_file_begin(rooted(PORT_FILE), &file) != 0) return EPERM;
  int section = state_section(file.state, "privilege", "");
  bool refused = section >= 0 && state_flag(file.state, section, "fail");
  state_file_end(&file, 0);
  if (refused) return EPERM;
  io_privilege = true;
  return 0;
}

int port_inb(std::uint16_t port, std::uint8_t* value) {
  if (!io_privilege) return fail(EPERM);
  state_file file;
  int err = state_file_begin(rooted(PORT_FILE), &file);
  if (err == 0) err = state_file_end(&file, read_port(file.state, port, value));
  return err != 0 ? fail(err) : 0;
}

int port_outb(std::uint16_t port, std::uint8_t value) {
  if (!io_privilege) return fail(EPERM);
  state_file file;
  int err = state_file_begin(rooted(PORT_FILE), &file);
  if (err == 0) err = state_file_end(&file, write_port(file.state, port, value));
  return err != 0 ? fail(err) : 0;
}

}  // namespace tvk
