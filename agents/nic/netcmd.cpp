// The network commands' texts and the rules that read their answers.
#include "agents/nic/netcmd.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "agentlib/command.h"
#include "agentlib/log.h"
#include "platform/net/text_files.h"
#include "platform/root.h"
#include "platform/shell.h"

namespace {

// Asks the platform's network commands about devices and turns their text answers into names,
// numbers and codes. A runner builds the command, has it executed by nic_shell (through the shell)
// or by run (directly, as an argument list), and hands the captured text to a parser whose name
// ends in _of. The parsers start no command and keep no state. The runners differ in what they
// make of a command that cannot be started: some log it, others quietly return their value for
// "nothing known".
constexpr int output_size = 4096;
constexpr std::size_t device_list_limit = 49;
constexpr std::size_t sibling_limit = 99;     // a 100-byte text
constexpr std::size_t first_line_limit = 69;
constexpr std::size_t driver_limit = 18;
constexpr const char* partner_failure = "Failed to find Failover partner\n";
constexpr const char* sibling_failure = " sibling finding failed \n";

std::string quoted(const char* command) { return tvk::shell_quote(tvk::command_path(command)); }

std::string device(const std::string& name) { return tvk::shell_quote("/dev/" + name); }

// The pointers in args lead into argv's strings, which outlive the call, and the closing nullptr
// marks the end of the list. On failure *output is left as it was, whereas nic_shell empties it
// first.
int run(const std::vector<std::string>& argv, std::string* output) {
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  char buffer[output_size];
  if (run_program(args.data(), buffer, sizeof buffer) != 0) return -1;
  output->assign(buffer);
  return 0;
}

}  // namespace

// The views point into the text given, so that text must outlive the returned list.
std::vector<std::string_view> output_lines(std::string_view output) {
  std::vector<std::string_view> lines;
  tvk::for_each_line(output, [&lines](std::string_view line) { lines.push_back(line); });
  return lines;
}

int nic_shell(const std::string& command, std::string* output) {
  char buffer[output_size];
  output->clear();
  if (run_command(command.c_str(), buffer, sizeof buffer) != 0) return -1;
  output->assign(buffer);
  return 0;
}

std::string last_line(std::string_view output) {
  auto lines = output_lines(output);
  return lines.empty() ? std::string() : std::string(lines.back());
}

std::string first_line(std::string_view output) {
  std::size_t end = output.find('\n');
  return std::string(output.substr(0, end == std::string_view::npos ? output.size() : end + 1));
}

std::string device_list_of(std::string_view output) {
  std::string list;
  for (std::string_view line : output_lines(output)) {
    // Counts the blank too, and ends at the first name that does not fit. Nine four-letter names
    // take 45 characters; a tenth would make 45 + 4 + 1 = 50, over the limit of 49. "lo0 " is
    // added on top of the limit, so the result has at most 53 characters.
    if (list.size() + line.size() + 1 > device_list_limit) break;
    list.append(line);
    list += ' ';
  }
  return list + "lo0 ";
}

std::string device_list() {
  std::string output;
  if (nic_shell(quoted("netinfo") + " -l dev 2>/dev/null", &output) != 0) output.clear();
  return device_list_of(output);
}

int nd_query(const char* query, const std::string& name, std::string* output) {
  // Only what the command prints on its standard output reaches awk and the answer.
  return nic_shell(quoted("nd") + " info " + query + " " + tvk::shell_quote(name) +
                       " 2>/dev/null | awk '{ print $3 }'",
                   output);
}

int nd_yes_no_of(std::string_view output) {
  std::string line = last_line(output);
  // 'N' is looked for first, so a line with both letters is ND_NO; lower-case letters count for
  // neither.
  if (line.find('N') != std::string::npos) return ND_NO;
  if (line.find('Y') != std::string::npos) return ND_YES;
  return ND_OTHER;
}

int nd_sibling_of(std::string_view output, std::string* sibling) {
  std::string text;
  for (std::string_view line : output_lines(output)) {
    text.assign(line.substr(0, sibling_limit));
    // Emptying the text here lets the last line decide: "net1" followed by "none" ends empty,
    // while the reverse order leaves "net1".
    if (text.find("net") == std::string::npos) text.clear();
  }
  if (text.find("net") == std::string::npos) return 0;
  *sibling = text;
  return 1;
}

int nd_sibling_name_of(std::string_view output, std::string* sibling) {
  std::string line = last_line(output);
  if (line.empty()) return ND_SIBLING_NONE;
  *sibling = line;
  return ND_SIBLING_FOUND;
}

int nd_first_line_of(std::string_view output, std::string* line) {
  if (output.empty()) return -1;
  *line = first_line(output).substr(0, first_line_limit);
  return 0;
}

// Here 0 means yes, unlike ND_YES, and the first character decides rather than the last line: "Y"
// and then "N" gives 0 here but ND_NO from nd_yes_no_of.
int nd_strict_yes_of(std::string_view output) { return !output.empty() && output.front() == 'Y' ? 0 : -1; }

// The cut to 18 characters comes before the split, so in a longer name the 18th character is the
// one moved. The check for an empty text must stay ahead of back(), which needs at least one
// character.
std::string nd_mdi_name_of(std::string_view output) {
  std::string driver = last_line(output).substr(0, driver_limit);
  if (driver.empty()) return driver;
  char unit = driver.back();
  driver.pop_back();
  return driver + "mgmt" + unit;
}

int is_primary(const std::string& name) {
  std::string output;
  if (nd_query("is_primary", name, &output) != 0) {
    write_log(stderr, partner_failure);
    return ND_OTHER;
  }
  return nd_yes_no_of(output);
}

int find_sibling(const std::string& name, std::string* sibling) {
  std::string output;
  if (nd_query("sibling_interface", name, &output) != 0) {
    write_log(stderr, partner_failure);
    return 0;
  }
  return nd_sibling_of(output, sibling);
}

int sibling_name(const std::string& name, std::string* sibling) {
  std::string output;
  if (nd_query("sibling_interface", name, &output) != 0) return ND_SIBLING_NONE;
  return nd_sibling_name_of(output, sibling);
}

// Fails on an empty answer as well as on a command that did not start, and logs the same line for
// both.
int first_sibling_line(const std::string& name, std::string* line) {
  std::string output;
  if (nd_query("sibling_interface", name, &output) != 0 || nd_first_line_of(output, line) != 0) {
    write_log(stderr, sibling_failure);
    return -1;
  }
  return 0;
}

int using_backup(const std::string& name) {
  std::string output;
  if (nd_query("using_backup", name, &output) != 0) return ND_OTHER;
  return nd_yes_no_of(output);
}

int using_backup_strict(const std::string& name) {
  std::string output;
  if (nd_query("using_backup", name, &output) != 0) {
    write_log(stderr, sibling_failure);
    return -1;
  }
  return nd_strict_yes_of(output);
}

std::string associated_mdi(const std::string& name) {
  std::string output;
  if (nd_query("associated_driver", name, &output) != 0) {
    write_log(stderr, "Failed to open MDI driver\n");
    return {};
  }
  return nd_mdi_name_of(output);
}

// Keeps the low 32 bits of the counter and reads them as signed: 3000000000 becomes -1294967296
// and 4294967297 becomes 1. An empty line gives 0.
int32_t octets_of(std::string_view output) {
  std::string line = last_line(output);
  return static_cast<int32_t>(static_cast<uint32_t>(std::strtoull(line.c_str(), nullptr, 10)));
}

// The result of nic_shell can be ignored because it empties the output before it starts the
// command, so a failure reads as 0.
int32_t ndstat_octets(const std::string& name, bool out) {
  const char* word = out ? "Out" : "In";
  std::string output;
  nic_shell(quoted("ndstat") + " " + device(name) + " 2>/dev/null | grep " + word + " | awk '/" + word +
                "/ {print $6}'",
            &output);
  return octets_of(output);
}

uint32_t speed_of(std::string_view output) {
  std::string line = first_line(output);
  // The longest prefix is tried first: "1000" also begins with "100" and "10" and would otherwise
  // come out as a slower link.
  if (line.starts_with("1000")) return 1000000000u;
  if (line.starts_with("100")) return 100000000u;
  if (line.starts_with("10")) return 10000000u;
  return 0;
}

uint32_t link_speed(const std::string& name) {
  std::string output;
  nic_shell(quoted("ndstat") + " -l " + device(name) + " 2>/dev/null | grep speed | awk '{print $3}'", &output);
  return speed_of(output);
}

int resmgr_lines(const std::string& module, std::string* output) {
  return run({tvk::command_path("resmgr"), "-m", module}, output);
}

std::string ipv4_of(std::string_view output) {
  // The blank belongs to the mark: it keeps "inet6" lines out, since there a 6 follows "inet".
  constexpr std::string_view mark = "inet ";
  for (std::string_view line : output_lines(output)) {
    std::size_t at = line.find(mark);
    if (at == std::string_view::npos) continue;
    std::string_view rest = line.substr(at + mark.size());
    return std::string(rest.substr(0, rest.find_first_of(" \t")));
  }
  return {};
}

std::string interface_ipv4(const std::string& name) {
  std::string output;
  if (run({tvk::command_path("ifconfig"), name}, &output) != 0) return {};
  return ipv4_of(output);
}
