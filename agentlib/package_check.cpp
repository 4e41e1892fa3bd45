// Package versions compare major first (a longer major is newer), then minor as text.
#include "agentlib/package_check.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "agentlib/command.h"
#include "agentlib/log.h"
#include "platform/root.h"
#include "platform/shell.h"

namespace {

// Asks pkginfo through a shell pipeline for the version of an installed package and judges it
// against a wanted major and minor. The answer is cut at its first dot into two texts, which
// compare_versions ranks; shown joins each pair again for the message about an older package.
std::string shown(const std::string& major, const std::string& minor) {
  return minor.empty() ? major : major + "." + minor;
}

// -1 older, 1 acceptable.
int compare_versions(const std::string& have_major, const std::string& have_minor,
                     const std::string& want_major, const std::string& want_minor) {
  // Length stands in for magnitude: "10" is newer than "9" although a text comparison would put it
  // lower.
  if (have_major.size() != want_major.size())
    return have_major.size() > want_major.size() ? 1 : -1;
  int majors = have_major.compare(want_major);
  if (majors != 0) return majors > 0 ? 1 : -1;
  return have_minor.compare(want_minor) >= 0 ? 1 : -1;
}

}  // namespace

int check_package_version(const char* package, const char* major, const char* minor,
                          int required) {
  // A pipeline's status is that of its last command, awk, so a package unknown to pkginfo shows up
  // as empty output, not as a failure.
  std::string command = tvk::shell_quote(tvk::command_path("pkginfo")) + " -l " +
                        tvk::shell_quote(package) +
                        " 2>/dev/null | awk '{if ($1==\"VERSION:\") {print $2; exit;}}'";
  char output[80];
  if (run_command(command.c_str(), output, sizeof output) != 0) {
    write_log(stderr, "Process command \"%s\" failed!\n", command.c_str());
    return 1;
  }
  std::string version(output);
  if (version.empty()) {
    if (!required) return 1;
    write_log(stderr, "Required package \"%s\" not found. Exiting ...\n", package);
    return 0;
  }
  if (version.back() == '\n') version.pop_back();
  // "3.2.1" splits into "3" and "2.1"; without a dot the whole text is the major.
  std::size_t dot = version.find('.');
  std::string have_major = version.substr(0, dot);
  std::string have_minor = dot == std::string::npos ? "" : version.substr(dot + 1);
  // A null major becomes empty, and a non-empty installed major is then longer and passes.
  std::string want_major = major ? major : "";
  std::string want_minor = minor ? minor : "";
  if (compare_versions(have_major, have_minor, want_major, want_minor) > 0) return 1;
  write_log(stderr, "Incompatible package found: \"%s\" version %s. Expecting version %s.\n",
            package, shown(have_major, have_minor).c_str(),
            shown(want_major, want_minor).c_str());
  return 0;
}
