// The platform's network commands as the network interface agent asks them: the device list
// of netinfo, the "/etc/nd" queries, the statistics and link speed of ndstat, the resources
// of resmgr and the addresses of ifconfig. Each query is a runner and a parser of the
// output it reads, so that the rules can be tried on any text. Device names reach the shell
// only quoted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Results of the is_primary and using_backup queries.
inline constexpr int ND_NO = 0;
inline constexpr int ND_YES = 1;
inline constexpr int ND_OTHER = 255;
// Results of the sibling-name query.
inline constexpr int ND_SIBLING_FOUND = 101;
inline constexpr int ND_SIBLING_NONE = 102;

// Runs the text through /bin/sh and collects what it prints (at most 4095 bytes). 0, or -1
// when the shell cannot be started.
int nic_shell(const std::string& command, std::string* output);

// The lines of an output, each without its newline.
std::vector<std::string_view> output_lines(std::string_view output);
// Lines of an output: the last one (newline removed; "" when there is none) and the first
// one as it stands (its newline kept).
std::string last_line(std::string_view output);
std::string first_line(std::string_view output);

// "netinfo -l dev": the names, each followed by a blank, as long as they fit in 49
// characters, then "lo0 ".
std::string device_list_of(std::string_view output);
std::string device_list();

// "/etc/nd info QUERY NAME | awk '{ print $3 }'" for the device; -1 when not started.
int nd_query(const char* query, const std::string& name, std::string* output);

// Parsers of the answers.
// The last line: holding 'N' ND_NO, else 'Y' ND_YES, else ND_OTHER (is_primary, using_backup).
int nd_yes_no_of(std::string_view output);
// Each line replaces the text (cut to 99 characters), a line without "net" empties it: 1
// with the name when the text ends up holding "net", else 0 (the sibling query).
int nd_sibling_of(std::string_view output, std::string* sibling);
// The last line: ND_SIBLING_FOUND with it when it is not empty, else ND_SIBLING_NONE.
int nd_sibling_name_of(std::string_view output, std::string* sibling);
// The first line, newline kept, at most 69 characters: 0, or -1 when there is none.
int nd_first_line_of(std::string_view output, std::string* line);
// 0 when the first line begins with 'Y', else -1 (using_backup, strict).
int nd_strict_yes_of(std::string_view output);
// The last line, at most 18 characters, with its last character moved behind "mgmt":
// "e1008g0" gives "e1008gmgmt0"; "" for an empty answer.
std::string nd_mdi_name_of(std::string_view output);

// The queries themselves.
int is_primary(const std::string& name);
int find_sibling(const std::string& name, std::string* sibling);
int sibling_name(const std::string& name, std::string* sibling);
int first_sibling_line(const std::string& name, std::string* line);
int using_backup(const std::string& name);
int using_backup_strict(const std::string& name);
// The management device's name of the adapter's driver ("e1008gmgmt0"); "" when the command
// cannot be started or answers nothing.
std::string associated_mdi(const std::string& name);

// Octets of "ndstat /dev/NAME": the number on the last line of field 6 of the lines with
// "In" (received) or "Out" (sent); 0 when there is none.
int32_t octets_of(std::string_view output);
int32_t ndstat_octets(const std::string& name, bool out);

// The link speed of "ndstat -l /dev/NAME" in bits per second: a first line of field 3
// beginning "1000", "100" or "10", anything else 0.
uint32_t speed_of(std::string_view output);
uint32_t link_speed(const std::string& name);

// The lines of "resmgr -m MODULE" (stderr joined); -1 when it cannot be started.
int resmgr_lines(const std::string& module, std::string* output);

// "ifconfig NAME": the token after "inet " on its first IPv4 line, "" when none.
std::string ipv4_of(std::string_view output);
std::string interface_ipv4(const std::string& name);
