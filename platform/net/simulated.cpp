// The reader of "/dev/nic": the state-file syntax of the simulated devices, one section per
// adapter, one table row per key.
#include "platform/net/simulated.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dev/state.h"

namespace tvk {

namespace {

constexpr std::size_t max_name = 15;  // an interface name, as the kernel limits it
// Counted in bytes after a quoted value has been decoded, so escapes do not use up the limit.
constexpr std::size_t max_text = 255;

// The range check behind the numeric keys. The text is parsed into 64 bits and narrowed to the
// field's type only once it lies in low..high, so the bounds a caller passes must fit T. On
// failure *out keeps its former value.
template <typename T>
bool integer(std::string_view value, std::int64_t low, std::int64_t high, T* out) {
  std::int64_t v = 0;
  if (state_int(value, &v) != 0 || v < low || v > high) return false;
  *out = static_cast<T>(v);
  return true;
}

// The words for true are state_is_flag's; the words for false are the four listed here, matched
// exactly. Anything else is refused instead of being taken as false, so a misspelt value stops the
// load.
bool flag(std::string_view value, bool* out) {
  if (state_is_flag(value)) {
    *out = true;
    return true;
  }
  for (std::string_view no : {"0", "no", "off", "false"})
    if (value == no) {
      *out = false;
      return true;
    }
  return false;
}

// A text: as written, or a quoted state value ("...", with its escapes).
bool text(std::string_view value, std::string* out) {
  // A leading quote selects decoding by state_bytes. Its own reason for a failure is dropped,
  // since the caller reports the key and line.
  if (!value.empty() && value.front() == '"') {
    std::vector<std::uint8_t> bytes;
    const char* why = nullptr;
    if (state_bytes(value, &bytes, &why) != 0) return false;
    out->assign(bytes.begin(), bytes.end());
  } else {
    out->assign(value);
  }
  // Checked on the decoded bytes, because an escape may yield a line end or a NUL that the written
  // form does not show. Board and description texts go into files of one KEY=value per line, which
  // a line end would split. 255 bytes pass, 256 do not; *out is already overwritten when the check
  // fails.
  return out->size() <= max_text && out->find('\n') == std::string::npos &&
         out->find('\0') == std::string::npos;
}

// Tightens text() for words that become part of a path or of an output line: '/' would change the
// path, ':' divides interface and driver in the "dlpimdi" lines, and blanks divide the words the
// commands print. An empty text passes, so a caller that needs a name must test for that itself.
bool name(std::string_view value, std::string* out) {
  if (!text(value, out) || out->size() > max_name) return false;
  for (char c : *out)
    if (c == ' ' || c == '\t' || c == '/' || c == ':') return false;
  return true;
}

// inet_pton only validates here: the field keeps the text as written, not the parsed form. The
// copy into t supplies the terminating NUL that a string_view need not have. An empty value fails,
// so these keys cannot clear an address.
bool address(std::string_view value, std::string* out) {
  std::string t(value);
  in_addr a{};
  if (inet_pton(AF_INET, t.c_str(), &a) != 1) return false;
  *out = t;
  return true;
}

bool mac(std::string_view value, std::array<std::uint8_t, 6>* out) {
  std::string t(value);
  unsigned b[6] = {};
  char rest = 0;
  // Exactly six conversions means six groups and nothing after them: a trailing character fills
  // rest and makes the result 7, a missing group leaves it at 5 or less. %2x also takes a single
  // digit, so "0:1a:2:3:4:5" is accepted. *out is written only after this test.
  if (std::sscanf(t.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
                  &rest) != 6)
    return false;
  for (std::size_t i = 0; i < 6; ++i) (*out)[i] = static_cast<std::uint8_t>(b[i]);
  return true;
}

bool role(std::string_view value, net_role* out) {
  if (value == "alone") *out = net_role::alone;
  else if (value == "primary") *out = net_role::primary;
  else if (value == "standby") *out = net_role::standby;
  else return false;
  return true;
}

// The three words map to the model's constants, and any other value may be a plain 32-bit number
// that is stored unchecked. A number equal to neither the full nor the half constant is shown as
// "unknown" by ndstat -l.
bool duplex(std::string_view value, std::int32_t* out) {
  if (value == "full") *out = NET_DUPLEX_FULL;
  else if (value == "half") *out = NET_DUPLEX_HALF;
  else if (value == "unknown") *out = NET_DUPLEX_UNKNOWN;
  else return integer(value, INT32_MIN, INT32_MAX, out);
  return true;
}

// An errno value by number or name ("EFAULT"); 0 lets the request through.
bool error_number(std::string_view value, int* out) {
  // Numbers are tried first; a name such as "EFAULT" is no integer and falls through to the
  // search. 4095 is the highest error number the Linux kernel returns from a system call.
  if (integer(value, 0, 4095, out)) return true;
  for (int e = 1; e < 4096; ++e) {
    // glibc returns null for a number without a name, so gaps in the numbering are skipped. It
    // knows one name per number: "EAGAIN" is found, its alias "EWOULDBLOCK" is not.
    const char* n = strerrorname_np(e);
    if (n != nullptr && value == n) {
      *out = e;
      return true;
    }
  }
  return false;
}

// One counter key is enough to mark the whole set as known; counters the section does not name
// keep what they held. The mark is set before the value is checked, which does no harm because a
// bad value fails the whole load.
bool counter(std::string_view value, net_adapter* a, net_counter c) {
  a->counters_known = true;
  return integer(value, 0, UINT32_MAX, &a->counters[static_cast<std::size_t>(c)]);
}

// One row per key. The handlers are lambdas without captures, which convert to plain function
// pointers and let the table be constexpr. A handler returns false to refuse a value, and
// net_apply_state adds the line number and key to the message.
struct state_key {
  std::string_view key;
  bool (*apply)(std::string_view value, net_adapter* a);
};

// Every key of an adapter section. Resource values take -1 for "none".
constexpr state_key state_keys[] = {
    {"ifindex", [](std::string_view v, net_adapter* a) { return integer(v, -1, INT32_MAX, &a->ifindex); }},
    {"driver", [](std::string_view v, net_adapter* a) { return name(v, &a->driver); }},
    {"module", [](std::string_view v, net_adapter* a) { return name(v, &a->module); }},
    {"unit", [](std::string_view v, net_adapter* a) { return integer(v, 0, INT32_MAX, &a->unit); }},
    {"role", [](std::string_view v, net_adapter* a) { return role(v, &a->role); }},
    {"sibling", [](std::string_view v, net_adapter* a) { return name(v, &a->sibling); }},
    {"using-backup", [](std::string_view v, net_adapter* a) { return flag(v, &a->using_backup); }},
    {"slot", [](std::string_view v, net_adapter* a) { return integer(v, -1, INT32_MAX, &a->slot); }},
    {"port", [](std::string_view v, net_adapter* a) { return integer(v, INT32_MIN, INT32_MAX, &a->port); }},
    {"io", [](std::string_view v, net_adapter* a) { return integer(v, -1, UINT32_MAX, &a->io); }},
    {"memory", [](std::string_view v, net_adapter* a) { return integer(v, -1, UINT32_MAX, &a->memory); }},
    {"irq", [](std::string_view v, net_adapter* a) { return integer(v, -1, INT32_MAX, &a->irq); }},
    {"dma", [](std::string_view v, net_adapter* a) { return integer(v, INT32_MIN, INT32_MAX, &a->dma); }},
    {"mac", [](std::string_view v, net_adapter* a) { return mac(v, &a->mac); }},
    {"ipv4", [](std::string_view v, net_adapter* a) { return address(v, &a->ipv4); }},
    {"netmask", [](std::string_view v, net_adapter* a) { return address(v, &a->netmask); }},
    {"condition", [](std::string_view v, net_adapter* a) { return integer(v, INT32_MIN, INT32_MAX, &a->condition); }},
    {"status", [](std::string_view v, net_adapter* a) { return integer(v, INT32_MIN, INT32_MAX, &a->status); }},
    {"duplex", [](std::string_view v, net_adapter* a) { return duplex(v, &a->duplex); }},
    {"speed", [](std::string_view v, net_adapter* a) { return integer(v, 0, UINT32_MAX, &a->speed); }},
    {"good-transmits", [](std::string_view v, net_adapter* a) { return counter(v, a, NET_GOOD_TRANSMITS); }},
    {"good-receives", [](std::string_view v, net_adapter* a) { return counter(v, a, NET_GOOD_RECEIVES); }},
    {"bad-transmits", [](std::string_view v, net_adapter* a) { return counter(v, a, NET_BAD_TRANSMITS); }},
    {"bad-receives", [](std::string_view v, net_adapter* a) { return counter(v, a, NET_BAD_RECEIVES); }},
    {"alignment-errors", [](std::string_view v, net_adapter* a) { return counter(v, a, NET_ALIGNMENT_ERRORS); }},
    {"fcs-errors", [](std::string_view v, net_adapter* a) { return counter(v, a, NET_FCS_ERRORS); }},
    {"single-collisions", [](std::string_view v, net_adapter* a) { return counter(v, a, NET_SINGLE_COLLISIONS); }},
    {"multiple-collisions", [](std::string_view v, net_adapter* a) { return counter(v, a, NET_MULTIPLE_COLLISIONS); }},
    {"deferred-transmissions", [](std::string_view v, net_adapter* a) { return counter(v, a, NET_DEFERRED_TRANSMISSIONS); }},
    {"late-collisions", [](std::string_view v, net_adapter* a) { return counter(v, a, NET_LATE_COLLISIONS); }},
    {"excessive-collisions", [](std::string_view v, net_adapter* a) { return counter(v, a, NET_EXCESSIVE_COLLISIONS); }},
    {"mac-transmit-errors", [](std::string_view v, net_adapter* a) { return counter(v, a, NET_MAC_TRANSMIT_ERRORS); }},
    {"carrier-sense-errors", [](std::string_view v, net_adapter* a) { return counter(v, a, NET_CARRIER_SENSE_ERRORS); }},
    {"frame-too-longs", [](std::string_view v, net_adapter* a) { return counter(v, a, NET_FRAME_TOO_LONGS); }},
    {"mac-receive-errors", [](std::string_view v, net_adapter* a) { return counter(v, a, NET_MAC_RECEIVE_ERRORS); }},
    {"in-octets", [](std::string_view v, net_adapter* a) { return integer(v, 0, UINT32_MAX, &a->in_octets); }},
    {"out-octets", [](std::string_view v, net_adapter* a) { return integer(v, 0, UINT32_MAX, &a->out_octets); }},
    {"board", [](std::string_view v, net_adapter* a) { return text(v, &a->board); }},
    {"description", [](std::string_view v, net_adapter* a) { return text(v, &a->description); }},
    {"part", [](std::string_view v, net_adapter* a) { return text(v, &a->part); }},
    {"location", [](std::string_view v, net_adapter* a) { return text(v, &a->location); }},
    {"errno-706", [](std::string_view v, net_adapter* a) { return error_number(v, &a->request_errno[NET_REQ_706]); }},
    {"errno-634", [](std::string_view v, net_adapter* a) { return error_number(v, &a->request_errno[NET_REQ_634]); }},
    {"errno-60", [](std::string_view v, net_adapter* a) { return error_number(v, &a->request_errno[NET_REQ_60]); }},
    {"errno-query", [](std::string_view v, net_adapter* a) { return error_number(v, &a->request_errno[NET_REQ_QUERY]); }},
    {"device-absent", [](std::string_view v, net_adapter* a) { return flag(v, &a->device_absent); }},
};

// An exact, case-sensitive match. The pointer refers to the static table and stays valid; nullptr
// means the key is unknown.
const state_key* find_key(std::string_view key) {
  for (const auto& k : state_keys)
    if (k.key == key) return &k;
  return nullptr;
}

// The line counts from 1: callers holding an index into state.lines add 1 first, while the
// parser's error.line is passed on as it is.
std::string at_line(std::size_t line, const std::string& what) {
  return "line " + std::to_string(line) + ": " + what;
}

// The module and unit a driver text gives when the section names neither: the text up to
// its trailing digits, and those digits ("e1008g0": "e1008g", 0).
void split_driver(net_adapter* a, bool module_given, bool unit_given) {
  // Walks back from the end over the digits, so only the last run counts: for "e1008g0" it stops
  // at index 6 and leaves the "1008" in the module.
  std::size_t digits = a->driver.size();
  while (digits > 0 && a->driver[digits - 1] >= '0' && a->driver[digits - 1] <= '9') --digits;
  if (!module_given) a->module = a->driver.substr(0, digits);
  // Without trailing digits the unit keeps its former value. At most eight digits are converted,
  // which keeps atoi within an int: "net12345678" gives 12345678, while nine digits leave the unit
  // alone.
  if (!unit_given && digits < a->driver.size() && a->driver.size() - digits < 9)
    a->unit = std::atoi(a->driver.c_str() + digits);
}

}  // namespace

// The text is parsed completely before the list is touched, so a syntax error changes nothing.
// After that the sections are applied in file order straight to the list with no rollback: a bad
// key in the third section leaves the first two applied.
int net_apply_state(std::string_view text_in, net_adapters* adapters, std::string* reason) {
  dev_state state;
  state_error error;
  if (state_parse(text_in, &state, &error) != 0) {
    *reason = at_line(error.line, error.reason);
    return -1;
  }
  // The names given in this text, kept apart from the adapter list: a name already in the list is
  // a legitimate change to that adapter, while the same name twice in the text is an error.
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < state.lines.size(); ++i) {
    if (state.lines[i].kind != state_line_kind::section) continue;
    int section = static_cast<int>(i);
    std::size_t line = i + 1;
    if (state_section_kind(state, section) != "adapter") {
      *reason = at_line(line, "a section other than [adapter NAME]");
      return -1;
    }
    std::string id;
    // The empty test is needed because name() lets an empty text pass.
    if (!name(state_section_id(state, section), &id) || id.empty()) {
      *reason = at_line(line, "an adapter needs a name of at most 15 characters");
      return -1;
    }
    for (const auto& s : seen)
      if (s == id) {
        *reason = at_line(line, "adapter " + id + " given twice");
        return -1;
      }
    seen.push_back(id);
    // Looked up anew for each section, because push_back may move the elements and leave a pointer
    // from an earlier section dangling. For the same reason a new adapter's address is taken only
    // after it is in the list.
    net_adapter* a = nullptr;
    for (auto& known : *adapters)
      if (known.name == id) a = &known;
    if (a == nullptr) {
      adapters->push_back(net_adapter{});
      a = &adapters->back();
      a->name = id;
      a->simulated = true;
    }
    // Remembered until the section ends, so the order of the keys does not matter: an explicit
    // "module" or "unit" wins over the driver text whether it stands before or after "driver".
    bool module_given = false, unit_given = false, driver_given = false;
    // Each call continues after entry e, and a negative index ends the section. An entry's index
    // is also its line less one, as the messages below use it.
    for (int e = state_next_entry(state, section, ""); e >= 0; e = state_next_entry(state, section, "", e)) {
      std::string_view key = state_entry_key(state, e);
      const state_key* k = find_key(key);
      if (k == nullptr) {
        *reason = at_line(static_cast<std::size_t>(e) + 1, "unknown key '" + std::string(key) + "'");
        return -1;
      }
      if (!k->apply(state_entry_value(state, e), a)) {
        *reason = at_line(static_cast<std::size_t>(e) + 1, "bad value of '" + std::string(key) + "'");
        return -1;
      }
      module_given = module_given || key == "module";
      unit_given = unit_given || key == "unit";
      driver_given = driver_given || key == "driver";
    }
    // Only a section that gives a driver derives from it; one that changes just the speed leaves
    // module and unit as they were. With driver "virtio_net7" and unit 2, the module becomes
    // "virtio_net" and the unit stays 2.
    if (driver_given) split_driver(a, module_given, unit_given);
  }
  return 0;
}

}  // namespace tvk
