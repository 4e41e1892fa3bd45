// The software version table: the built-in rows, the package listing's rows and the ROM
// utilities' versions. Rows are numbered from 0 in the order they are made; a row's index
// is its number, and the misc group's next index names the next free one.
#include "agents/host/swver.h"

#include <sys/wait.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/hw/rom.h"
#include "agentlib/log.h"
#include "agentlib/pattern.h"
#include "agents/host/host.h"
#include "agents/host/misc.h"
#include "platform/root.h"
#include "platform/shell.h"

namespace {

// Builds a table of software rows, one registry object each, from three sources. On the first pass
// do_swver makes the built-in rows; every pass then feeds the package listing through
// swver_read_listing, which finds or creates a row per package and fills it, and lastly sets the
// ROM utilities' rows from a ROM record. The rows vector is the shared state: its size gives the
// next row number and its keys tie a package to its row. The misc object should exist first,
// because the next index and the agents' version are stored there and are dropped without it.
struct swver_data {
  char index[4];
  char status[4];
  char type[4];
  char name[swver_name_size];
  char description[swver_description_size];
  unsigned char date[7];
  char location[swver_location_size];
  char version[swver_version_size];
  char fill[2];
};
static_assert(sizeof(swver_data) == 544);

// Positions in swver_attributes, used both to fetch items and to tell them apart in set_swver.
// Inserting or moving an attribute there means renumbering here.
constexpr int attr_index = 0;
constexpr int attr_status = 1;
constexpr int attr_type = 2;
constexpr int attr_name = 3;
constexpr int attr_description = 4;
constexpr int attr_date = 5;
constexpr int attr_location = 6;
constexpr int attr_version = 7;

constexpr host_attribute swver_attributes[] = {
    {.name = "tvkHoSwVerIndex", .size = 4, .type = SIGNED, .access = RD,
     .offset = offsetof(swver_data, index)},
    {.name = "tvkHoSwVerStatus", .size = 4, .type = SIGNED, .access = RD,
     .offset = offsetof(swver_data, status)},
    {.name = "tvkHoSwVerType", .size = 4, .type = SIGNED, .access = RD_WR,
     .offset = offsetof(swver_data, type), .handler = set_swver},
    {.name = "tvkHoSwVerName", .size = swver_name_size, .type = STRING, .access = RD_WR,
     .offset = offsetof(swver_data, name), .handler = set_swver},
    {.name = "tvkHoSwVerDescription", .size = swver_description_size, .type = STRING,
     .access = RD, .offset = offsetof(swver_data, description)},
    {.name = "tvkHoSwVerDate", .size = 7, .type = RAW, .access = RD,
     .offset = offsetof(swver_data, date)},
    {.name = "tvkHoSwVerLocation", .size = swver_location_size, .type = STRING,
     .access = RD_WR, .offset = offsetof(swver_data, location), .handler = set_swver},
    {.name = "tvkHoSwVerVersion", .size = swver_version_size, .type = STRING, .access = RD,
     .offset = offsetof(swver_data, version)},
};

// The maker's software that every server lists: shown not installed until a package of the
// same name or the ROM's version record says otherwise.
struct builtin_row {
  // The name also serves as the row's key. Listed package names end at the first blank, so only
  // the two names without blanks can be matched by the listing; the utilities, whose names have
  // blanks, are left to fill_utility_rows.
  const char* name;
  const char* description;
  int type;
};
constexpr builtin_row builtin_rows[] = {
    {.name = "ptftvkw", .description = "Torvek System Management Drivers",
     .type = swver_type_other},
    {.name = "ptfvrom", .description = "Torvek ROM Driver", .type = swver_type_other},
    {.name = "Torvek System Configuration Utility",
     .description = "ROM-based system configuration and set-up",
     .type = swver_type_rom_utility},
    {.name = "Torvek Diagnostics", .description = "ROM-based server diagnostics",
     .type = swver_type_rom_utility},
    {.name = "Torvek System ROM Update Utility",
     .description = "ROM-based update of the system ROM", .type = swver_type_rom_utility},
    {.name = "Torvek Drive Array Diagnostics",
     .description = "ROM-based diagnostics of the drive array controllers",
     .type = swver_type_rom_utility},
};

// The TKHUV record: three bytes (major, minor, revision letter) per utility. The option ROM
// update utility has its place in the record but no built-in row.
constexpr int utility_record_size = 136;
// The name must equal the row's name letter for letter, or the lookup falls back to "0.0". A
// position of 9 stands for bytes 9, 10 and 11.
struct utility_position {
  const char* name;
  int at;
};
constexpr utility_position utility_positions[] = {
    {.name = "Torvek System Configuration Utility", .at = 3},
    {.name = "Torvek Diagnostics", .at = 9},
    {.name = "Torvek System ROM Update Utility", .at = 15},
    {.name = "Torvek Drive Array Diagnostics", .at = 21},
    {.name = "Torvek Option ROM Update Utility", .at = 33},
};

// The words that make a package a row, tried in this order.
constexpr const char* listing_words[] = {
    "quenro", "Quenro Vistrel Foundation Agent", "Quenro Vistrel Server Agent",
    "Quenro Vistrel Storage Agent", "Quenro Vistrel NIC Agent", "Torvek", "Intel",
    "Broadcom", "Adaptec", "LSI", "ptfibmmpc"};

// The foundation's own packages are listed under these names.
struct package_rename {
  // swver_parse_entry runs through the whole table without stopping at a match, so a row name that
  // equals a later package name would be renamed a second time.
  const char* package;
  const char* row;
};
constexpr package_rename package_renames[] = {
    {.package = "vzp", .row = "Agent"},
    {.package = "tvgfdtn", .row = "UW7tvgfdtn"},
    {.package = "tvgsvr", .row = "UW7tvgsvr"},
    {.package = "tvgstor", .row = "UW7tvgstor"},
    {.package = "tvgnic", .row = "UW7tvgnic"},
};
// Compared after renaming, so it must stay equal to the row name given to tvgfdtn above.
constexpr const char* foundation_row = "UW7tvgfdtn";

constexpr std::size_t entry_line_limit = 1024;
constexpr std::size_t version_line_limit = 80;

// The key is the name the row was created under. It is kept apart from the name attribute, which
// stations may set, so a package still finds its row after such a SET.
struct swver_node {
  OBJECT_T* object;
  std::string key;
};
std::vector<swver_node> rows;  // in row-number order

const builtin_row* builtin_named(std::string_view name) {
  for (const builtin_row& row : builtin_rows)
    if (name == row.name) return &row;
  return nullptr;
}

// Returns -1 so that callers can log and give up in one statement.
int fail(const char* what, const char* name) {
  write_log(stderr, "%s: Can't %s object: %s  (SMUX3023)\n", prog_name, what, name);
  return -1;
}

// A new zeroed row "swver.N" for the next free N, its index N; the misc group's next
// index then names the row after it.
OBJECT_T* create_row(const std::string& key) {
  // Rows are only appended, so the count is the next free number: after the six built-in rows the
  // first new package gets "swver.6" with index 6.
  int n = static_cast<int>(rows.size());
  char file[32];
  std::snprintf(file, sizeof file, "swver.%d", n);
  OBJECT_T* object = host_create_object(file, 1, sizeof(swver_data), swver_attributes);
  if (object == nullptr) return nullptr;
  item_set_i32(host_item(object, attr_index), n);
  // Added only after the object was created, so a failure uses up no number.
  rows.push_back({.object = object, .key = key});
  set_swver_next_index(n + 1);
  return object;
}

int create_builtin_rows() {
  for (const builtin_row& row : builtin_rows) {
    OBJECT_T* object = create_row(row.name);
    if (object == nullptr) return fail("do_init", row.name);
    item_set_i32(host_item(object, attr_status), swver_status_not_installed);
    item_set_i32(host_item(object, attr_type), row.type);
    item_set_text(host_item(object, attr_name), row.name);
    item_set_text(host_item(object, attr_description), row.description);
    item_set_text(host_item(object, attr_version), "0.0");
    log_data(object);
  }
  return 0;
}

// One line without its newline, cut to limit - 1 characters (the rest of a longer line is
// passed over, never read as a line of its own); false at the end.
bool read_line(std::FILE* in, char* line, std::size_t limit) {
  // fgets stores at most limit - 1 characters and leaves the rest of a longer line in the stream.
  if (std::fgets(line, static_cast<int>(limit), in) == nullptr) return false;
  std::size_t n = std::strlen(line);
  if (n > 0 && line[n - 1] == '\n') {
    line[n - 1] = '\0';
    return true;
  }
  // With a limit of 80, a line of exactly 79 characters leaves just its newline behind; unless it
  // is consumed here, the next call would return an empty line. A last line without a newline ends
  // at EOF and still counts as read.
  for (int c = std::fgetc(in); c != EOF && c != '\n'; c = std::fgetc(in)) {
  }
  return true;
}

// Fills the row of a listed package and writes it; -1 when the write fails.
int fill_package_row(OBJECT_T* object, const swver_package& package, const std::string& version) {
  // Runs for a listed package on every pass, so the name and type written here replace whatever a
  // station has set on that row.
  const builtin_row* builtin = builtin_named(package.name);
  item_set_text(host_item(object, attr_name),
                builtin != nullptr ? std::string_view(builtin->name) : std::string_view(package.name));
  if (builtin != nullptr) {
    std::memset(item_value(host_item(object, attr_date)), 0, 7);
    item_set_text(host_item(object, attr_location), "");
  }
  item_set_text(host_item(object, attr_description), package.description);
  item_set_text(host_item(object, attr_version), version);
  item_set_i32(host_item(object, attr_status), swver_status_installed);
  // match_pattern gives 0 for a match, so "Quenro Vistrel Server Agent" makes the row an agent.
  bool agent = match_pattern(package.description.c_str(), "*Agent*") == 0;
  item_set_i32(host_item(object, attr_type), agent ? swver_type_agent : swver_type_other);
  if (log_data(object) != 0) return fail("update OS swver", package.description.c_str());
  return 0;
}

// The ROM utilities' versions; without the record every utility shows not installed.
void fill_utility_rows() {
  // Zeroed beforehand, so bytes that the read does not fill count as version 0.0.
  unsigned char record[utility_record_size] = {};
  int length = sizeof record;
  bool readable = read_rom_variable("TKHUV", record, &length) == 0;
  close_rom_device();
  // Keeps the length within the buffer, since swver_utility_version trusts it as the bound for its
  // reads.
  if (length < 0 || length > static_cast<int>(sizeof record)) length = sizeof record;
  for (swver_node& row : rows) {
    OBJECT_T* object = row.object;
    // Listed packages are typed as agent or other, so this leaves their rows alone.
    if (item_get_i32(host_item(object, attr_type)) != swver_type_rom_utility) continue;
    swver_data before;
    // The copy lets the row be written only when its version or status has really changed.
    std::memcpy(&before, object_data(object), sizeof before);
    int status = swver_status_not_installed;
    if (readable) {
      std::string name(item_text(host_item(object, attr_name)));
      std::string version = swver_utility_version(name.c_str(), record, length);
      item_set_text(host_item(object, attr_version), version);
      // A version of 0.0 means that the record holds nothing for this utility, so it stays not
      // installed.
      if (version.compare(0, 3, "0.0") != 0) status = swver_status_installed;
    }
    item_set_i32(host_item(object, attr_status), status);
    if (std::memcmp(&before, object_data(object), sizeof before) != 0) log_data(object);
  }
}

}  // namespace

bool swver_parse_entry(const char* line, swver_package* out) {
  const char* word = nullptr;
  // The first word in table order wins, not the leftmost in the line. For "tvgsvr  Quenro Vistrel
  // Server Agent" the match is "Quenro Vistrel Server Agent", which becomes the description, while
  // the name tvgsvr is renamed to UW7tvgsvr.
  for (const char* candidate : listing_words)
    if ((word = std::strstr(line, candidate)) != nullptr) break;
  if (word == nullptr) return false;
  std::string_view text(line);
  std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return false;
  std::size_t end = text.find_first_of(" \t", begin);
  std::string name(text.substr(begin, end == std::string_view::npos ? end : end - begin));
  // A package with exactly this name gets no row, even when its line holds a listing word.
  if (name == "torvek") return false;
  for (const package_rename& rename : package_renames)
    if (name == rename.package) name = rename.row;
  out->name = name;
  // The description runs from the matched word to the end of the line, cut to leave room for the
  // terminator.
  out->description = std::string(std::string_view(word).substr(0, swver_description_size - 1));
  return true;
}

std::string swver_listing_version(const char* line) {
  // The version follows the closing parenthesis: "(i386) 7.1.3" gives "7.1.3". Only one blank is
  // skipped, and a line without a parenthesis gives an empty version.
  const char* close = std::strchr(line, ')');
  if (close == nullptr) return "";
  const char* version = close + 1;
  if (*version == ' ') ++version;
  return std::string(std::string_view(version).substr(0, swver_version_size - 1));
}

std::string swver_utility_version(const char* name, const unsigned char* record, int length) {
  for (const utility_position& position : utility_positions) {
    if (std::strcmp(name, position.name) != 0) continue;
    // Bytes past the length read as 0, so a short record gives 0.0 for the utilities it does not
    // reach.
    auto byte = [&](int at) { return at < length ? record[at] : 0; };
    char version[16];
    std::snprintf(version, sizeof version, "%d.%d", byte(position.at), byte(position.at + 1));
    std::string out(version);
    int letter = byte(position.at + 2);
    // Bytes 2, 5 and 'B' give "2.5B". The letter is left off when it is zero or the version is
    // 0.0.
    if (out.compare(0, 3, "0.0") != 0 && letter != 0) out += static_cast<char>(letter);
    return out;
  }
  return "0.0";
}

int swver_read_listing(std::FILE* listing) {
  char line[entry_line_limit];
  while (read_line(listing, line, sizeof line)) {
    swver_package package;
    if (!swver_parse_entry(line, &package)) continue;
    // Looked up by the renamed name, the same one create_row stores as key, so later passes and
    // repeated entries update one row instead of adding another.
    OBJECT_T* object = swver_row(package.name);
    if (object == nullptr && (object = create_row(package.name)) == nullptr)
      return fail("create", package.name.c_str());
    char second[version_line_limit];
    // An entry takes two lines, and the second must be consumed here or it would be parsed as an
    // entry of its own. A listing that ends early gives an empty version.
    std::string version = read_line(listing, second, sizeof second) ? swver_listing_version(second) : "";
    // This only stores the text in the misc object; it is published when that object is next
    // written.
    if (package.name == foundation_row) misc_set_agents_version(version.c_str());
    if (fill_package_row(object, package, version) != 0) return -1;
  }
  return 0;
}

int do_swver() {
  // An empty vector means the first pass, or the first one after swver_reset.
  if (rows.empty() && create_builtin_rows() != 0) return -1;
  std::string command = tvk::shell_quote(tvk::command_path("pkginfo")) + " -x";
  std::FILE* listing = popen(command.c_str(), "r");
  if (listing == nullptr) return fail("popen", "pkginfo");
  int result = swver_read_listing(listing);
  // Closed before the result is looked at, so the stream and the child process are released on
  // failure too. Shells exit with 126 or 127 when a command cannot be executed or found; other
  // exit codes are accepted.
  int status = pclose(listing);
  // The shell ran, but not the command.
  if (result == 0 && WIFEXITED(status) && WEXITSTATUS(status) >= 126) return fail("popen", "pkginfo");
  if (result != 0) return -1;
  fill_utility_rows();
  return 0;
}

int set_swver(int operation, OBJECT_T*, ITEM_T* item, void* value) {
  bool apply = operation == SET_SET;
  const char* text = static_cast<const char*>(value);
  switch (item->index) {
    case attr_type: {
      int32_t type;
      // Copied rather than read through a cast pointer, so the value needs no alignment.
      std::memcpy(&type, value, sizeof type);
      if (type < 1 || type > 4) return -1;
      if (apply) item_set_i32(item, type);
      return 0;
    }
    case attr_name:
    case attr_location:
      // The text must leave room for its terminator; strnlen stops at the attribute's size, so a
      // longer value is not read to its end.
      if (strnlen(text, static_cast<std::size_t>(item->size)) > static_cast<std::size_t>(item->size - 1))
        return -1;
      if (apply) item_set_text(item, text);
      return 0;
    default:
      return -1;
  }
}

// Forgets the rows without touching their registry objects; numbering starts from 0 again on the
// next pass.
void swver_reset() { rows.clear(); }

OBJECT_T* swver_row(const std::string& key) {
  for (const swver_node& row : rows)
    if (row.key == key) return row.object;
  return nullptr;
}
