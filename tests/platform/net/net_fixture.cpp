/*
 * Builds the directory trees that stand for a machine's /sys and /proc, and turns adapters into
 * text for comparison. A tree lives as long as its object: the constructor makes a unique
 * directory, file and link fill it, and the destructor deletes it. Failures while building throw,
 * so a test does not go on with half a tree.
 */
#include "tests/platform/net/net_fixture.h"

#include <stdexcept>
#include <system_error>

namespace tvk::test {

namespace fs = std::filesystem;

machine_tree::machine_tree() {
  // A writable array, because mkdtemp replaces the X characters in place.
  char templ[] = "/tmp/tvk-machine-XXXXXX";
  if (mkdtemp(templ) == nullptr) throw std::runtime_error("mkdtemp failed");
  top_ = templ;
}

machine_tree::~machine_tree() {
  // With an error code remove_all reports failures without a filesystem exception, which must not
  // leave a destructor.
  std::error_code ec;
  fs::remove_all(top_, ec);
}

void machine_tree::file(const std::string& path, const std::string& text) const {
  if (!write_file(top_ + "/" + path, text)) throw std::runtime_error("cannot write " + path);
}

void machine_tree::link(const std::string& path, const std::string& target) const {
  // The path must be relative: joining an absolute path would discard top_ and put the link
  // outside the tree.
  fs::path at = fs::path(top_) / path;
  fs::create_directories(at.parent_path());
  // The target need not exist, but an existing entry at this path makes the call throw.
  fs::create_symlink(target, at);
}

// The environment belongs to the whole process, so two of these objects must not overlap: the
// first one destroyed unsets the variable for both.
no_machine_adapters::no_machine_adapters() { setenv("TVK_NET_MACHINE", tree_.top().c_str(), 1); }
no_machine_adapters::~no_machine_adapters() { unsetenv("TVK_NET_MACHINE"); }

// A field added to net_adapter must be added here as well, or comparisons will not notice it.
std::string describe(const net_adapter& a) {
  // Indexed by the numeric value of the role, so the names must keep the order of the enumeration.
  const char* roles[] = {"alone", "primary", "standby"};
  std::string out = "name=" + a.name + "\nifindex=" + std::to_string(a.ifindex) + "\ndriver=" + a.driver +
                    "\nmodule=" + a.module + "\nunit=" + std::to_string(a.unit) +
                    "\nrole=" + roles[static_cast<int>(a.role)] + "\nsibling=" + a.sibling +
                    "\nusing_backup=" + std::to_string(a.using_backup) + "\nslot=" + std::to_string(a.slot) +
                    "\nport=" + std::to_string(a.port) + "\nio=" + std::to_string(a.io) +
                    "\nmemory=" + std::to_string(a.memory) + "\nirq=" + std::to_string(a.irq) +
                    "\ndma=" + std::to_string(a.dma) + "\nmac=" + net_mac_text(a.mac) + "\nipv4=" + a.ipv4 +
                    "\nnetmask=" + a.netmask + "\ncondition=" + std::to_string(a.condition) +
                    "\nstatus=" + std::to_string(a.status) + "\nduplex=" + std::to_string(a.duplex) +
                    "\nspeed=" + std::to_string(a.speed) + "\ncounters=";
  for (std::size_t i = 0; i < a.counters.size(); ++i) out += (i ? "," : "") + std::to_string(a.counters[i]);
  out += "\ncounters_known=" + std::to_string(a.counters_known) + "\nin=" + std::to_string(a.in_octets) +
         "\nout=" + std::to_string(a.out_octets) + "\nboard=" + a.board + "\ndescription=" + a.description +
         "\npart=" + a.part + "\nlocation=" + a.location + "\nerrno=";
  for (std::size_t i = 0; i < a.request_errno.size(); ++i) out += (i ? "," : "") + std::to_string(a.request_errno[i]);
  out += "\ndevice_absent=" + std::to_string(a.device_absent) + "\nsimulated=" + std::to_string(a.simulated) + "\n";
  return out;
}

}  // namespace tvk::test
