// A whole installation for end-to-end tests: a fresh root with the SNMP daemon's
// configuration written by tools/snmpconf, Debian's snmpd and snmptrapd running on the
// root's own loopback address, SMUX daemons started in their packages' working
// directories, and the net-snmp tools to query them. Everything started here is stopped
// when the object goes, and dies with the test process if that ends first.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/smux/smi.h"
#include "tests/support/process.h"
#include "tests/support/test_root.h"

namespace tvk::test {

// The values tools/snmpconf chose for the installation.
struct snmp_values {
  std::string address;
  int snmp_port = 161;
  int trap_port = 162;
  int smux_port = 199;
  std::string read_community;
  std::string write_community;
  std::string trap_log;
};

// The program names of the SMUX daemons, by package word.
std::string smux_program(const std::string& package);

// The package's SMUX daemon of the installation under root, started in
// "/opt/torvek/<package>/etc" with TVK_ROOT set unless env names it; its output in log.
std::unique_ptr<process> start_smux_daemon(const test_root& root, const std::string& package,
                                           std::map<std::string, std::string> env,
                                           const std::string& log);

class snmp_installation {
 public:
  snmp_installation();
  ~snmp_installation();

  const test_root& root() const { return root_; }
  const snmp_values& values() const { return values_; }

  // snmpd and snmptrapd; start_snmpd waits until the SMUX port listens (false: it did not).
  bool start_snmpd();
  void stop_snmpd();

  // Starts the package's SMUX daemon in "/opt/torvek/<package>/etc" with the installation's
  // addresses; env adds or replaces variables (TVK_SMUX_RETRY_MS ...).
  process& start_daemon(const std::string& package,
                        const std::map<std::string, std::string>& env = {});

  // A net-snmp tool ("snmpget", "snmpwalk" ...) against the agent with the read community
  // (write with_write); the output, standard error included.
  std::string snmp(const std::string& tool, const std::vector<std::string>& args,
                   bool with_write = false) const;
  // Shortcuts: snmpget, snmpgetnext and snmpwalk with the read community, snmpset with the
  // write community ({oid, type letter, value} triples), all SNMPv2c unless args say -v1.
  std::string get(const std::vector<std::string>& args) const { return snmp("snmpget", args); }
  std::string getnext(const std::vector<std::string>& args) const { return snmp("snmpgetnext", args); }
  std::string walk(const std::vector<std::string>& args) const { return snmp("snmpwalk", args); }
  std::string set(const std::vector<std::string>& args) const { return snmp("snmpset", args, true); }
  // One request of any PDU, as the net-snmp tools cannot send it (a SET of a Counter64 or
  // an Opaque value): an SNMPv1 (version 0) or SNMPv2c (version 1) message with the read
  // community (the write one with_write); the answer, or nothing within the wait.
  std::optional<smi_pdu> request(int version, const smi_pdu& pdu, bool with_write,
                                 std::chrono::milliseconds wait = std::chrono::seconds(20)) const;

  // Files of the installation, by their system paths ("/opt/torvek/server/etc/config").
  bool write(const std::string& system_path, const std::string& text) const;
  bool append(const std::string& system_path, const std::string& text) const;
  // A built program linked at a system path of the installation.
  void install_program(const std::string& system_path, const std::string& built) const;

  // The skeleton agent in a package: its objects (tests/e2e/harness/fixtures) appended to the
  // package's object definitions, below the package's first subtree at arc 99
  // (skeleton_oid), and to its registry.mib, and the program installed as
  // "/opt/torvek/<package>/bin/tvgskeletond". The package's config (or mailcfg for the
  // packages that read none) still has to name it.
  void add_skeleton(const std::string& package) const;
  static std::string skeleton_oid(const std::string& package);
  // The installation's own "getone"/"setany" with the local SNMP daemon's address set.
  std::string platform_tool(const std::vector<std::string>& argv, int* status = nullptr) const;

  // The trap receiver's log, and a wait for a text in it.
  std::string traps() const;
  bool wait_traps(const std::string& text, int count, std::chrono::milliseconds wait) const;

 private:
  test_root root_;
  snmp_values values_;
  std::unique_ptr<process> snmpd_;
  std::unique_ptr<process> snmptrapd_;
  std::vector<std::unique_ptr<process>> daemons_;
};

// The skeleton agent's objects and program in a package of the installation under root
// (snmp_installation::add_skeleton).
void install_skeleton(const test_root& root, const std::string& package);

// Removes the agent programs installed in the package's "bin" (all but its SMUX daemon), for
// cases about the daemon that must not depend on which agents the build has.
void remove_agents(const test_root& root, const std::string& package);

}  // namespace tvk::test
