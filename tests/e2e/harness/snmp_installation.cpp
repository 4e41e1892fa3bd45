/*
 * Builds a private SNMP setup for one test and drives it. The constructor has a tool write the
 * configuration, reads the chosen address, ports and communities back into values_, then brings up
 * the trap receiver and snmpd, in that order. Daemons started later get those addresses through
 * their environment, and both the command line queries and the raw UDP requests go to the same
 * agent address. Traps are observed only through the receiver's log file. Helpers near the end
 * alter a package's files under the root, driven by one table of packages. Teardown runs from the
 * daemons back to the trap receiver.
 */
#include "tests/e2e/harness/snmp_installation.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/snmp/client.h"

namespace tvk::test {

namespace {

using namespace std::chrono_literals;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Values of ROOT/etc/snmp/installation ("NAME=value" lines).
snmp_values read_values(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("no installation values in " + path);
  snmp_values v;
  std::string line;
  while (std::getline(in, line)) {
    // The split is at the first '=', so a value may itself contain one. Nothing is trimmed,
    // unknown keys are ignored, a repeated key takes its last value, and an absent key keeps the
    // default from snmp_values. A port that does not begin with a number makes std::stoi throw.
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    if (key == "ADDRESS") v.address = value;
    if (key == "SNMP_PORT") v.snmp_port = std::stoi(value);
    if (key == "TRAP_PORT") v.trap_port = std::stoi(value);
    if (key == "SMUX_PORT") v.smux_port = std::stoi(value);
    if (key == "READ_COMMUNITY") v.read_community = value;
    if (key == "WRITE_COMMUNITY") v.write_community = value;
    if (key == "TRAP_LOG") v.trap_log = value;
  }
  return v;
}

bool port_listens(const std::string& address, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  close(fd);
  return ok;
}

// Whether a UDP socket is bound to the address and port (or to the port on every address),
// from the kernel's socket table: a datagram sent to a port nobody has bound yet is lost.
bool udp_port_bound(const std::string& address, int port) {
  in_addr a{};
  if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
  char own[16];
  char any[16];
  std::snprintf(own, sizeof own, "%08X:%04X", static_cast<unsigned>(a.s_addr), static_cast<unsigned>(port));
  std::snprintf(any, sizeof any, "%08X:%04X", 0u, static_cast<unsigned>(port));
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    // A row begins with its slot number and a colon, then the local address and port, so the
    // second word is the one to compare.
    std::istringstream fields(line);
    std::string slot, local;
    if (fields >> slot >> local && (local == own || local == any)) return true;
  }
  return false;
}

}  // namespace

// Each step needs the one before it: the values exist only once snmpconf has run, and both
// programs read the root it filled. If a step throws, the destructor body does not run, and the
// members built so far are released by their own destructors.
snmp_installation::snmp_installation() {
  int status = 0;
  std::string out = run_capture({source_dir() + "/tools/snmpconf", root_.path()}, &status);
  if (status != 0) throw std::runtime_error("tools/snmpconf failed: " + out);
  values_ = read_values(root_.path() + "/etc/snmp/installation");
  snmptrapd_ = std::make_unique<process>(
      std::vector<std::string>{source_dir() + "/tools/snmpctl", "run-snmptrapd", root_.path()}, "",
      std::map<std::string, std::string>{}, root_.path() + "/var/log/snmptrapd.out");
  // snmpd sends the daemons' traps as soon as they register: the receiver must be there.
  for (int i = 0; !udp_port_bound(values_.address, values_.trap_port); ++i) {
    // Gives up at once when the receiver has exited, otherwise after 2400 pauses of 25 ms, about
    // 60 seconds.
    if (!snmptrapd_->running() || i == 2400)
      throw std::runtime_error("snmptrapd did not start: " + snmptrapd_->log());
    sleep_ms(25);
  }
  if (!start_snmpd()) throw std::runtime_error("snmpd did not start: " + read_file(root_.path() + "/var/log/snmpd.log"));
}

// The daemons stop while snmpd is still there to talk to, and the trap receiver goes last so that
// traps sent during the shutdown still find its port bound.
snmp_installation::~snmp_installation() {
  for (auto& d : daemons_) d->stop(std::chrono::seconds(20));
  daemons_.clear();
  stop_snmpd();
  if (snmptrapd_) snmptrapd_->stop(5s);
}

// Sends one datagram and takes the first one that comes back, without a resend. An encoding
// failure, a socket error, a timeout and an undecodable reply all give nothing; a reply carrying
// an SNMP error status is still an answer.
std::optional<smi_pdu> snmp_installation::request(int version, const smi_pdu& pdu, bool with_write,
                                                  std::chrono::milliseconds wait) const {
  std::string message;
  if (snmp_encode_message(message, version, with_write ? values_.write_community : values_.read_community, pdu) != 0)
    return std::nullopt;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(values_.snmp_port));
  inet_pton(AF_INET, values_.address.c_str(), &sa.sin_addr);
  std::optional<smi_pdu> answer;
  if (sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa) >= 0) {
    pollfd p{fd, POLLIN, 0};
    // Larger than any UDP payload, so a reply is not cut short. Being static, it is shared by all
    // calls, so two threads must not be in here together.
    static char datagram[65536];
    ssize_t n = poll(&p, 1, static_cast<int>(wait.count())) > 0 ? recv(fd, datagram, sizeof datagram, 0) : -1;
    int32_t answered_version = 0;
    std::string community;
    smi_pdu got;
    const char* reason = nullptr;
    if (n > 0 && snmp_decode_message(datagram, static_cast<std::size_t>(n), &answered_version, &community, &got,
                                     &reason) == BER_OK)
      answer = std::move(got);
  }
  close(fd);
  return answer;
}

bool snmp_installation::start_snmpd() {
  // The new process is started before the assignment releases an old one, so a restart needs
  // stop_snmpd first or the two would compete for the same ports.
  snmpd_ = std::make_unique<process>(
      std::vector<std::string>{source_dir() + "/tools/snmpctl", "run-snmpd", root_.path()}, "",
      std::map<std::string, std::string>{}, root_.path() + "/var/log/snmpd.out");
  // 200 tries 25 ms apart allow about 5 seconds; an snmpd that exits early ends the wait sooner.
  for (int i = 0; i < 200; ++i) {
    if (port_listens(values_.address, values_.smux_port)) return true;
    if (!snmpd_->running()) return false;
    sleep_ms(25);
  }
  return false;
}

void snmp_installation::stop_snmpd() {
  if (snmpd_) snmpd_->stop(5s);
  // The reset makes a second stop harmless, so the destructor can run after a test has stopped
  // snmpd itself.
  snmpd_.reset();
}

process& snmp_installation::start_daemon(const std::string& package,
                                         const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> all = {
      {"TVK_SMUX_ADDR", values_.address + ":" + std::to_string(values_.smux_port)},
      {"TVK_SNMP_ADDR", values_.address + ":" + std::to_string(values_.snmp_port)},
  };
  // Applied after the defaults, so a caller can point a daemon at another address.
  for (const auto& [k, v] : env) all[k] = v;
  // The number counts the daemons started so far over all packages, so restarting one gets a fresh
  // log: first "tvgstorsmuxd.0.log", then "tvgstorsmuxd.1.log".
  std::string log =
      root_.path() + "/var/log/" + smux_program(package) + "." + std::to_string(daemons_.size()) + ".log";
  daemons_.push_back(start_smux_daemon(root_, package, all, log));
  // The vector holds pointers, so this reference stays valid when later daemons make it grow.
  return *daemons_.back();
}

std::string snmp_installation::snmp(const std::string& tool, const std::vector<std::string>& args,
                                    bool with_write) const {
  // With -On the output has numeric OIDs, which the tests match as text. One try of 10 seconds
  // without retries means a SET is not sent twice.
  std::vector<std::string> argv = {tool, "-M", root_.path() + "/var/lib/snmp/mibs", "-m", "",
                                   "-On", "-t", "10", "-r", "0", "-c",
                                   with_write ? values_.write_community : values_.read_community};
  bool version_given = false;
  for (const auto& a : args) version_given = version_given || a.rfind("-v", 0) == 0;
  if (!version_given) argv.push_back("-v2c");
  // Only the leading words that start with '-' count as options, so an option's value must be
  // attached to it. {"-v1", oid} becomes "-v1 address:port oid", while the -5 in {oid, "i", "-5"}
  // stays behind the OID.
  std::vector<std::string> rest = args;
  // Options first, then the agent, then the OIDs.
  std::size_t i = 0;
  while (i < rest.size() && rest[i].rfind("-", 0) == 0) argv.push_back(rest[i++]);
  argv.push_back(values_.address + ":" + std::to_string(values_.snmp_port));
  for (; i < rest.size(); ++i) argv.push_back(rest[i]);
  return run_capture(argv);
}

bool snmp_installation::write(const std::string& system_path, const std::string& text) const {
  return write_file(root_ / system_path, text);
}

bool snmp_installation::append(const std::string& system_path, const std::string& text) const {
  return write(system_path, read_file(root_ / system_path) + text);
}

namespace {

void link_program(const test_root& root, const std::string& system_path, const std::string& built) {
  std::filesystem::path at = root / system_path;
  std::filesystem::create_directories(at.parent_path());
  // create_symlink fails if the name exists, so an old program or link goes first; removing a
  // missing one is no error. The target is not checked, so an unbuilt program leaves a dangling
  // link.
  std::filesystem::remove(at);
  std::filesystem::create_symlink(built, at);
}

}  // namespace

void snmp_installation::install_program(const std::string& system_path, const std::string& built) const {
  link_program(root_, system_path, built);
}

namespace {

struct package_row {
  const char* package;
  const char* program;      // its SMUX daemon; the object definitions are "<program>.defs"
  const char* subtree;      // the first subtree the package's daemon registers
  const char* subtree_oid;
};

constexpr package_row package_rows[] = {
    {"foundation", "tvgfdtnsmuxd", "tvkThresholdMgmt", "1.3.6.1.4.1.3997711.10"},
    {"server", "tvgsvrsmuxd", "tvkStdEquipment", "1.3.6.1.4.1.3997711.1"},
    {"storage", "tvgstorsmuxd", "tvkDriveArray", "1.3.6.1.4.1.3997711.3"},
    {"nic", "tvgnicsmuxd", "tvkNic", "1.3.6.1.4.1.3997711.18"},
};

// The reference points into the constant table and stays valid; an unknown package throws.
const package_row& row_of(const std::string& package) {
  for (const auto& row : package_rows)
    if (package == row.package) return row;
  throw std::runtime_error("no package " + package);
}

std::string replaced(std::string text, const std::string& word, const std::string& by) {
  // The search resumes behind the inserted text, so a replacement that contains the word is not
  // expanded again. The word must not be empty, or the loop would keep finding it.
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + by.size()))
    text.replace(at, word.size(), by);
  return text;
}

}  // namespace

void install_skeleton(const test_root& root, const std::string& package) {
  const package_row& row = row_of(package);
  std::string fixtures = source_dir() + "/tests/e2e/harness/fixtures/";
  std::string etc = root / ("/opt/torvek/" + package + "/etc/");
  auto append_to = [](const std::string& path, const std::string& text) {
    if (!write_file(path, read_file(path) + text)) throw std::runtime_error("cannot write " + path);
  };
  // For "storage" this extends tvgstorsmuxd.defs with SUBTREE turned into tvkDriveArray. Both
  // files are appended to, so a second call for the same package would define the objects twice.
  append_to(etc + row.program + ".defs", replaced(read_file(fixtures + "skeleton.defs"), "SUBTREE", row.subtree));
  append_to(etc + "registry.mib", replaced(read_file(fixtures + "skeleton.registry.mib"), "REGISTRY",
                                           "/var/spool/torvek/" + package + "/registry"));
  link_program(root, "/opt/torvek/" + package + "/bin/tvgskeletond",
               build_dir() + "/agents/skeleton/tvgskeletond_" + package);
}

void remove_agents(const test_root& root, const std::string& package) {
  std::filesystem::path bin = root / ("/opt/torvek/" + package + "/bin");
  std::error_code ec;
  // With the error code, a missing "bin" yields an empty iteration instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(bin, ec))
    if (entry.path().filename() != row_of(package).program) std::filesystem::remove(entry.path(), ec);
}

std::string smux_program(const std::string& package) { return row_of(package).program; }

std::unique_ptr<process> start_smux_daemon(const test_root& root, const std::string& package,
                                           std::map<std::string, std::string> env,
                                           const std::string& log) {
  // emplace leaves an existing TVK_ROOT alone, which lets the caller's value win.
  env.emplace("TVK_ROOT", root.path());
  std::string at = "/opt/torvek/" + package;
  return std::make_unique<process>(std::vector<std::string>{root / (at + "/bin/" + smux_program(package))},
                                   root / (at + "/etc"), env, log);
}

void snmp_installation::add_skeleton(const std::string& package) const { install_skeleton(root_, package); }

std::string snmp_installation::skeleton_oid(const std::string& package) {
  // For "storage" this is "1.3.6.1.4.1.3997711.3.99", without the leading dot that the tools
  // print.
  return std::string(row_of(package).subtree_oid) + ".99";
}

std::string snmp_installation::platform_tool(const std::vector<std::string>& argv, int* status) const {
  std::vector<std::string> args = {"/usr/bin/env",
                                   "TVK_SNMP_ADDR=" + values_.address + ":" + std::to_string(values_.snmp_port),
                                   "TVK_ROOT=" + root_.path()};
  // Only the first word is a program name and is moved under the root's /usr/sbin; the rest pass
  // unchanged. env sets the two variables for that program alone.
  for (std::size_t i = 0; i < argv.size(); ++i) args.push_back(i == 0 ? root_ / ("/usr/sbin/" + argv[0]) : argv[i]);
  return run_capture(args, status);
}

std::string snmp_installation::traps() const { return read_file(values_.trap_log); }

bool snmp_installation::wait_traps(const std::string& text, int count,
                                   std::chrono::milliseconds wait) const {
  auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // The whole log is counted each time, so count is a total since the installation started, not
    // the number of new traps. Checking before the deadline gives even a zero wait one look.
    if (count_of(traps(), text) >= count) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    sleep_ms(50);
  }
}

}  // namespace tvk::test
