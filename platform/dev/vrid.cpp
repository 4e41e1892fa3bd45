// Simulator of the remote management board and its driver "/dev/vrid". The state file
// describes the board (interface flags and generation, status block, server information,
// driver record), records what reaches it (packets per command, interface flag writes,
// resets, shutdowns) and makes requests fail on demand (errno sequences, error, short or
// raw replies). Layout of the packets: platform/dev/vrid.h; the sections: docs/devices.md.
#include "platform/dev/vrid.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dev/fields.h"
#include "platform/dev/le.h"
#include "platform/dev/sim.h"

namespace tvk {

namespace {

constexpr std::size_t max_smif_writes = 32;  // interface flag words kept, newest last
constexpr std::size_t max_reply = 4108;      // the longest packet the board hands back
// Base for boards that are not model 6: the year 2004 is packed as 14 with this base and as 4 with
// the one below.
constexpr unsigned rom_year_base = 1990;
constexpr unsigned model6_year_base = 2000;  // a model-6 board counts its years from 2000

// Lets a state file name an error by its symbol, while the value comes from the platform's errno
// header.
struct errno_name {
  std::string_view name;
  int value;
};
constexpr errno_name errno_names[] = {
    {"EBUSY", EBUSY}, {"EIO", EIO},       {"ETIME", ETIME},   {"EINVAL", EINVAL},
    {"EFAULT", EFAULT}, {"ENXIO", ENXIO}, {"ENODEV", ENODEV}, {"EPERM", EPERM},
    {"EAGAIN", EAGAIN}, {"EINTR", EINTR}, {"ENOTTY", ENOTTY},
};

// The name doubles as the id of the [errors NAME] section from which vrid_ioctl takes the
// request's failures.
struct request_name {
  unsigned long request;
  std::string_view name;
};
// Also the list of accepted requests: vrid_ioctl answers ENOTTY for one that has no row here.
constexpr request_name request_names[] = {
    {QMB_SENDPKT, "sendpkt"}, {QMB_GETPKT, "getpkt"},   {QMB_RESET, "reset"},
    {QMB_SHUTDOWN, "shutdown"}, {QMB_GETSMIF, "getsmif"}, {QMB_SETSMIF, "setsmif"},
    {QMB_DRVINFO, "drvinfo"},
};

// A missing section, a missing key and a value that does not read all give the fallback, so a
// mistyped number acts as the default and not as an error.
std::int64_t number(const dev_state& state, int section, std::string_view key, std::int64_t fallback) {
  std::int64_t v = fallback;
  if (section < 0 || state_int(state_get(state, section, key), &v) != 0) return fallback;
  return v;
}

// A counter that is absent or unreadable counts as 0, so the first call writes 1.
void count_up(dev_state* state, int section, std::string_view key) {
  state_set(state, section, key, std::to_string(number(*state, section, key, 0) + 1));
}

// For writers, which need the section to exist; plain readers use state_section and accept a
// negative index.
int section_of(dev_state* state, std::string_view kind, std::string_view id) {
  int s = state_section(*state, kind, id);
  return s >= 0 ? s : state_add_section(state, kind, id);
}

std::string hex(std::uint32_t v) {
  // The longest text is "0x" with eight digits and the NUL, 11 bytes, so 16 are enough.
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", v);
  return text;
}

// A token of an errno sequence: "ok" (0), an errno name or number; -1 when unknown.
int errno_of(std::string_view token) {
  if (token == "ok") return 0;
  for (const auto& e : errno_names)
    if (e.name == token) return e.value;
  std::int64_t n = 0;
  // A plain 0 lets the call through just as "ok" does. Larger numbers than 4095 are unknown
  // tokens.
  if (state_int(token, &n) == 0 && n >= 0 && n <= 4095) return static_cast<int>(n);
  return -1;
}

// Takes the next token of the sequence "next" of [errors ID]: "EBUSY*4 ok EIO" fails four
// calls with EBUSY, lets one through and fails one with EIO; the rest is written back.
// 0 when the call goes through (also when the sequence is used up), else the errno.
int take_error(dev_state* state, std::string_view id) {
  int section = state_section(*state, "errors", id);
  // Without an [errors ID] section the call goes through and the state is left untouched.
  if (section < 0) return 0;
  std::string rest(state_get(*state, section, "next"));
  std::size_t begin = rest.find_first_not_of(" \t,");
  if (begin == std::string::npos) return 0;
  std::size_t end = rest.find_first_of(" \t,", begin);
  if (end == std::string::npos) end = rest.size();
  std::string token = rest.substr(begin, end - begin);
  // Keeps the separator in front of the remaining tokens, so that a reduced count can be joined to
  // it directly.
  std::string after = end < rest.size() ? rest.substr(end) : "";
  std::int64_t times = 1;
  if (std::size_t star = token.find('*'); star != std::string::npos) {
    // A bad count such as "EBUSY*0" gives EIO before anything is written back. The token stays at
    // the front and fails later calls too, which makes the mistake in the state file visible.
    if (state_int(std::string_view(token).substr(star + 1), &times) != 0 || times < 1) return EIO;
    token.resize(star);
  }
  int err = errno_of(token);
  if (err < 0) return EIO;
  // With "EBUSY*4 ok EIO" the token is "EBUSY" and times is 4, so "EBUSY*3 ok EIO" is kept. At
  // "EBUSY*1 ok EIO" only " ok EIO" remains, and its leading blank is cut off below.
  std::string left = times > 1 ? token + "*" + std::to_string(times - 1) + after : after;
  std::size_t lead = left.find_first_not_of(" \t,");
  state_set(state, section, "next", lead == std::string::npos ? "" : left.substr(lead));
  return err;
}

// 0 first generation, 1 second; -1 a firmware of neither. Default: second.
int generation(const dev_state& state) {
  // The file counts generations from 1, the code from 0, so that the result can index the
  // per-generation size tables: "generation = 2" returns 1, and 3 returns -1.
  std::int64_t g = number(state, state_section(state, "board", ""), "generation", 2);
  return g == 1 || g == 2 ? static_cast<int>(g - 1) : -1;
}

std::uint32_t generation_word(const dev_state& state) {
  switch (generation(state)) {
    case 0: return QMB_SMIF_FIRST;
    case 1: return QMB_SMIF_SECOND;
    default: return 0;
  }
}

// Bytes of a state value; a value that does not read as bytes gives none.
std::vector<std::uint8_t> bytes_of(const dev_state& state, int section, std::string_view key) {
  std::vector<std::uint8_t> out;
  // Clearing drops whatever a failed parse may have left in the vector, so callers see either the
  // whole value or nothing.
  if (section < 0 || state_bytes(state_get(state, section, key), &out, nullptr) != 0) out.clear();
  return out;
}

// Cuts the value to the room and does not pad, so callers clear the target first. The test for
// empty input keeps a null data pointer away from memcpy.
void put_bytes(std::uint8_t* at, std::size_t room, const std::vector<std::uint8_t>& bytes) {
  if (!bytes.empty()) std::memcpy(at, bytes.data(), std::min(room, bytes.size()));
}

bool model6(const dev_state& state) {
  std::vector<std::uint8_t> model = bytes_of(state, state_section(state, "status", ""), "model");
  // Needs a second-generation board and a "model" value that starts with the bytes 02 00; a
  // missing or one-byte value is no match.
  return generation(state) == 1 && model.size() >= 2 && model[0] == 2 && model[1] == 0;
}

// "YYYY-MM-DD" with an optional " HH:MM:SS"; false when the text is not one.
bool parse_date(std::string_view text, unsigned* year, unsigned* month, unsigned* day,
                unsigned* hms) {
  // sscanf needs a terminating NUL, which a string_view does not promise.
  std::string s(text);
  unsigned h = 0, m = 0, sec = 0;
  char tail = 0;
  // The count of converted items tells the forms apart: 3 is a date alone, 6 a date with its full
  // time. With 4 or 5 the time is incomplete, and 7 means that something follows the seconds.
  int n = std::sscanf(s.c_str(), "%4u-%2u-%2u %2u:%2u:%2u%c", year, month, day, &h, &m, &sec, &tail);
  if (n != 3 && n != 6) return false;
  // A date without a time gets zeros here, so it stands for midnight.
  hms[0] = h;
  hms[1] = m;
  hms[2] = sec;
  return true;
}

// A packed time value: an integer word, or a date counted from the board's year base.
std::uint32_t packed_time(const dev_state& state, int section, std::string_view key) {
  std::string_view text = state_get(state, section, key);
  unsigned year = 0, month = 0, day = 0, hms[3] = {};
  if (parse_date(text, &year, &month, &day, hms)) {
    unsigned base = model6(state) ? model6_year_base : rom_year_base;
    // Years before the base become offset 0 instead of wrapping round to a huge unsigned value.
    return qmb_pack_time({.year_offset = year >= base ? year - base : 0, .month = month,
                          .day = day, .hour = hms[0], .minute = hms[1], .second = hms[2]});
  }
  // Text that is no date is read as the finished word, which lets a state file give a packed value
  // directly; unreadable text gives 0.
  return static_cast<std::uint32_t>(number(state, section, key, 0));
}

// The ROM revision: "MAJOR.MINOR" or the 16-bit word.
std::uint16_t rom_revision(const dev_state& state, int section) {
  std::string text(state_get(state, section, "rom-revision"));
  unsigned major = 0, minor = 0;
  char tail = 0;
  // Exactly two conversions means MAJOR.MINOR with nothing after it: "1.30" gives 0x011E, with 1
  // in the high byte and 30 in the low one. Other text falls through to the plain number.
  if (std::sscanf(text.c_str(), "%u.%u%c", &major, &minor, &tail) == 2)
    return static_cast<std::uint16_t>((major & 0xFF) << 8 | (minor & 0xFF));
  return static_cast<std::uint16_t>(number(state, section, "rom-revision", 0));
}

// The status block of the board's generation into out (cleared, at least 100 bytes).
std::size_t status_block(const dev_state& state, std::uint8_t* out) {
  // A firmware of neither generation gets the first one's layout, since -1 cannot index the size
  // table used at the end.
  int g = std::max(generation(state), 0);
  int s = state_section(state, "status", "");
  le_put16(out + QMB_ST_FLAGS, static_cast<std::uint32_t>(number(state, s, "flags", 0)));
  le_put16(out + QMB_ST_KEPT14, static_cast<std::uint32_t>(number(state, s, "word14", 0)));
  le_put16(out + QMB_ST_ROM_REVISION, rom_revision(state, s));
  le_put32(out + QMB_ST_ROM_DATE, packed_time(state, s, "rom-date"));
  le_put32(out + QMB_ST_SELF_TEST, static_cast<std::uint32_t>(number(state, s, "self-test", 0)));
  le_put32(out + QMB_ST_CLOCK, static_cast<std::uint32_t>(number(state, s, "clock", 0)));
  // The same slot has two readings: a first-generation board holds a packed time in it, which may
  // be written as a date, and a second-generation board a plain number.
  le_put32(out + QMB_ST_HARDWARE, g == 0 ? packed_time(state, s, "hardware")
                                         : static_cast<std::uint32_t>(number(state, s, "hardware", 0)));
  put_bytes(out + QMB_ST_SERIAL, QMB_SERIAL_SIZE, bytes_of(state, s, "serial"));
  le_put16(out + QMB_ST_BATTERY, static_cast<std::uint32_t>(number(state, s, "battery", 0)));
  le_put32(out + QMB_ST_KEPT56, static_cast<std::uint32_t>(number(state, s, "word56", 0)));
  // These fields are filled for the second generation alone. The length returned below follows the
  // same index, so layout and size stay in step.
  if (g == 1) {
    le_put32(out + QMB_ST_KEPT60, static_cast<std::uint32_t>(number(state, s, "word60", 0)));
    le_put32(out + QMB_ST_MASK, static_cast<std::uint32_t>(number(state, s, "mask", 0)));
    put_bytes(out + QMB_ST_MODEL_A, 2, bytes_of(state, s, "model"));
    put_bytes(out + QMB_ST_KEPT70, QMB_KEPT70_SIZE, bytes_of(state, s, "bytes70"));
  }
  return QMB_STATUS_SIZE[g];
}

// The blocks of the communication, card and network commands: fields of one section each.
constexpr std::size_t text42 = QMB_COMM_TEXT;
// Each row gives key, offset, kind and, for text, the size. Index 0 of the offset arrays is port 1
// and index 1 is port 2.
constexpr dev_field comm_first_fields[] = {
    {"port1-type", QMB_C1_TYPE[0], field_kind::u16},
    {"port1-line", QMB_C1_LINE[0], field_kind::u16},
    {"port1-reset", QMB_C1_RESET[0], field_kind::text, text42},
    {"port1-init", QMB_C1_INIT[0], field_kind::text, text42},
    {"port1-prefix", QMB_C1_PREFIX[0], field_kind::text, text42},
    {"port2-type", QMB_C1_TYPE[1], field_kind::u16},
    {"port2-line", QMB_C1_LINE[1], field_kind::u16},
    {"port2-reset", QMB_C1_RESET[1], field_kind::text, text42},
    {"port2-init", QMB_C1_INIT[1], field_kind::text, text42},
    {"port2-prefix", QMB_C1_PREFIX[1], field_kind::text, text42},
    {"port2-port-init", QMB_C1_PORT_INIT, field_kind::text, text42},
    {"bad-login", 314, field_kind::u16},
    {"dialin", QMB_C1_DIALIN, field_kind::u16},
    {"traps", QMB_C1_TRAPS, field_kind::u16},
    {"pages", QMB_C1_PAGES, field_kind::u16},
    {"pager-line", QMB_C1_PAGER, field_kind::u16},
};
constexpr dev_field comm_second_fields[] = {
    {"type", QMB_C2_TYPE, field_kind::u16},
    {"line", QMB_C2_LINE, field_kind::u16},
    {"reset", QMB_C2_RESET, field_kind::text, text42},
    {"init", QMB_C2_INIT, field_kind::text, text42},
    {"prefix", QMB_C2_PREFIX, field_kind::text, text42},
    {"port-init", QMB_C2_PORT_INIT, field_kind::text, text42},
    {"bad-login", 204, field_kind::u16},
    {"dialback", QMB_C2_DIALBACK, field_kind::u16},
    {"pager-line", QMB_C2_PAGER, field_kind::u16},
};
constexpr dev_field pcmcia_fields[] = {
    {"slot", QMB_PC_SLOT, field_kind::u16},
    {"model", QMB_PC_MODEL, field_kind::text, QMB_PC_MODEL_SIZE},
};
// The host field is sized by the distance to the model field, so a long host name is bounded by
// where the model starts.
constexpr dev_field nic_fields[] = {
    {"flags", QMB_NC_FLAGS, field_kind::u16},
    {"condition", QMB_NC_CONDITION, field_kind::u8},
    {"mtu", QMB_NC_MTU, field_kind::u16},
    {"mac", QMB_NC_MAC, field_kind::text, 6},
    {"ip", QMB_NC_IP, field_kind::u32},
    {"mask", QMB_NC_MASK, field_kind::u32},
    {"gateway", QMB_NC_GATEWAY, field_kind::u32},
    {"host", QMB_NC_HOST, field_kind::text, QMB_NC_MODEL - QMB_NC_HOST},
    {"model", QMB_NC_MODEL, field_kind::text, 80},
};
// Counter indexes 0 to 6 are the sent side and 7 to 13 the received side. The order of the rows
// ties each key to its slot, so a new key must not shift the indexes.
constexpr dev_field nic_stats_fields[] = {
    {"speed", QMB_NS_SPEED, field_kind::u32},
    {"duplex", QMB_NS_DUPLEX, field_kind::u8},
    {"xmit-bytes", QMB_NS_COUNTERS[0], field_kind::u32},
    {"xmit-packets", QMB_NS_COUNTERS[1], field_kind::u32},
    {"xmit-unicast", QMB_NS_COUNTERS[2], field_kind::u32},
    {"xmit-nonunicast", QMB_NS_COUNTERS[3], field_kind::u32},
    {"xmit-discards", QMB_NS_COUNTERS[4], field_kind::u32},
    {"xmit-errors", QMB_NS_COUNTERS[5], field_kind::u32},
    {"xmit-queue", QMB_NS_COUNTERS[6], field_kind::u32},
    {"recv-bytes", QMB_NS_COUNTERS[7], field_kind::u32},
    {"recv-packets", QMB_NS_COUNTERS[8], field_kind::u32},
    {"recv-unicast", QMB_NS_COUNTERS[9], field_kind::u32},
    {"recv-nonunicast", QMB_NS_COUNTERS[10], field_kind::u32},
    {"recv-discards", QMB_NS_COUNTERS[11], field_kind::u32},
    {"recv-errors", QMB_NS_COUNTERS[12], field_kind::u32},
    {"recv-unknown", QMB_NS_COUNTERS[13], field_kind::u32},
};
constexpr dev_field dns_fields[] = {
    {"flags", QMB_DNS_FLAGS, field_kind::u16},
    {"domain", QMB_DNS_DOMAIN, field_kind::text, 80},
};

// A block of the command from its section; false when the command has none.
bool section_block(const dev_state& state, std::uint16_t command, std::uint8_t* out,
                   std::size_t* length) {
  std::string_view kind;
  std::span<const dev_field> fields;
  switch (command) {
    case QMB_CMD_COMM_FIRST: kind = "comm", fields = comm_first_fields, *length = QMB_COMM1_SIZE; break;
    case QMB_CMD_COMM_SECOND: kind = "comm", fields = comm_second_fields, *length = QMB_COMM2_SIZE; break;
    case QMB_CMD_PCMCIA: kind = "pcmcia", fields = pcmcia_fields, *length = QMB_PCMCIA_SIZE; break;
    case QMB_CMD_NIC_CONFIG: kind = "nic", fields = nic_fields, *length = QMB_NIC_CONFIG_SIZE; break;
    case QMB_CMD_NIC_STATS: kind = "nic-stats", fields = nic_stats_fields, *length = QMB_NIC_STATS_SIZE; break;
    case QMB_CMD_DNS: kind = "dns", fields = dns_fields, *length = QMB_DNS_SIZE; break;
    // Leaves *length alone, so board_reply keeps its header-only length and the command is merely
    // acknowledged.
    default: return false;
  }
  // The result is not looked at, so a value that does not read does not turn the packet into an
  // error reply. The target must already be cleared.
  dev_fill_reply(state, state_section(state, kind, ""), fields, {out, *length});
  return true;
}

// The log's entries: the [event] sections not cleared, in the file's order.
std::vector<int> live_events(const dev_state& state) {
  std::vector<int> out;
  for (int s = state_next_section(state, "event"); s >= 0; s = state_next_section(state, "event", s))
    if (!state_flag(state, s, "cleared")) out.push_back(s);
  return out;
}

// Command 15: the total and as many entries as were asked for and fit.
std::size_t event_block(const dev_state& state, std::span<const std::uint8_t> packet, std::uint8_t* out,
                        std::size_t room) {
  std::vector<int> events = live_events(state);
  // A packet too short to hold the count asks for no entries, but it still gets the total.
  std::size_t asked = packet.size() >= QMB_EVENT_REQUEST ? le_get16(packet.data() + QMB_EV_ASKED) : 0;
  // The total counts all live events, including those that were not asked for or do not fit, so
  // the caller can tell that there are more.
  le_put16(out + QMB_EV_TOTAL, static_cast<std::uint32_t>(events.size()));
  std::size_t n = std::min({asked, events.size(), (room - QMB_EV_ENTRIES) / QMB_EV_ENTRY_SIZE});
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* entry = out + QMB_EV_ENTRIES + i * QMB_EV_ENTRY_SIZE;
    // An event without a "number" is numbered by its place in the reply, from 1.
    le_put32(entry, static_cast<std::uint32_t>(number(state, events[i], "number", static_cast<std::int64_t>(i + 1))));
    le_put32(entry + 4, packed_time(state, events[i], "time"));
    // One byte less than the field is used, so the text stays NUL-terminated in the cleared block.
    put_bytes(entry + QMB_EV_TEXT, QMB_EV_TEXT_SIZE - 1, bytes_of(state, events[i], "text"));
  }
  return QMB_EV_ENTRIES + n * QMB_EV_ENTRY_SIZE;
}

// Marked one at a time: a new entry moves the sections after it.
void clear_events(dev_state* state) {
  // The list is built afresh after each change because it holds section positions. Each round
  // takes one event off the live list, so the loop ends when none is left.
  for (std::vector<int> left = live_events(*state); !left.empty(); left = live_events(*state))
    state_set(state, left.front(), "cleared", "yes");
}

std::size_t server_block(const dev_state& state, std::uint8_t* out) {
  int g = std::max(generation(state), 0);
  put_bytes(out + QMB_SI_SYSTEM_ID, QMB_SYSTEM_ID_SIZE,
            bytes_of(state, state_section(state, "server", ""), "id"));
  return QMB_SERVER_INFO_SIZE[g];
}

// Command 3: the flags (the clear-log bit is not kept) and, when not 0, the clock.
bool write_parameters(dev_state* state, std::span<const std::uint8_t> packet) {
  int g = std::max(generation(*state), 0);
  // Only a packet of exactly the generation's status size is accepted; on false the board answers
  // with its error reply and the state is unchanged.
  if (packet.size() != QMB_STATUS_SIZE[g]) return false;
  int s = section_of(state, "status", "");
  std::uint16_t written = le_get16(packet.data() + QMB_PB_FLAGS);
  if (written & QMB_FLAG_CLEAR_LOG) clear_events(state);
  // The bit is a command, not a setting: kept in "flags", it would show up in the next status
  // block.
  std::uint16_t flags = written & ~QMB_FLAG_CLEAR_LOG;
  state_set(state, s, "flags", hex(flags));
  std::uint32_t time = le_get32(packet.data() + QMB_PB_TIME);
  // A time of 0 means the clock is not being set, so the old value stays.
  if (time != 0) state_set(state, s, "clock", hex(time));
  return true;
}

// A text value as the state file writes it: quoted when printable, else hex pairs.
std::string text_value(std::span<const std::uint8_t> bytes) {
  std::string out = "\"";
  for (std::uint8_t b : bytes) {
    // One unprintable byte switches the whole value to hex; the quoted text built so far is thrown
    // away.
    if (b < 0x20 || b > 0x7E) return state_format_bytes(bytes);
    // Quotes and backslashes are escaped so that they do not end or alter the quoted text in the
    // state file.
    if (b == '"' || b == '\\') out += '\\';
    out += static_cast<char>(b);
  }
  return out + "\"";
}

// Command 5: the system identifier, up to its NUL.
bool write_server_info(dev_state* state, std::span<const std::uint8_t> packet) {
  int g = std::max(generation(*state), 0);
  // The size must match the generation's server block exactly, otherwise nothing is stored and the
  // caller sends an error reply.
  if (packet.size() != QMB_SERVER_INFO_SIZE[g]) return false;
  const std::uint8_t* id = packet.data() + QMB_SI_SYSTEM_ID;
  std::size_t n = 0;
  while (n < QMB_SYSTEM_ID_SIZE && id[n] != 0) ++n;
  state_set(state, section_of(state, "server", ""), "id", text_value({id, n}));
  return true;
}

// The [reply N] section of the command, else [reply]; -1 none.
int reply_section(const dev_state& state, std::uint16_t command) {
  // A section for one command wins over the general one: command 15 uses [reply 15] if it exists
  // and [reply] otherwise.
  int s = state_section(state, "reply", std::to_string(command));
  return s >= 0 ? s : state_section(state, "reply", "");
}

// Whether the section replaces this reply: "skip = N" lets N more replies pass as the
// board's own, counted down here.
bool replaces(dev_state* state, int section) {
  // With "skip = 2" two replies pass as the board's own, the value going to 1 and then 0, and the
  // third is replaced. A missing key counts as 0 and replaces at once.
  std::int64_t skip = number(*state, section, "skip", 0);
  if (skip <= 0) return true;
  state_set(state, section, "skip", std::to_string(skip - 1));
  return false;
}

// What the board answers to one packet, written into reply (already cleared).
void board_reply(dev_state* state, std::span<const std::uint8_t> packet, std::span<std::uint8_t> reply,
                 int over) {
  // A packet too short for its header has no command to read; it counts as command 0 and is
  // refused below.
  std::uint16_t command = packet.size() >= QMB_REQUEST_HEADER ? le_get16(packet.data() + QMB_HDR_COMMAND) : 0;
  // The answer is built in a buffer of the board's largest size and cut to the caller's room only
  // at the end, so the block writers need not know how small the caller's buffer is.
  std::vector<std::uint8_t> bytes(max_reply, 0);
  std::uint8_t* block = bytes.data();
  std::size_t length = QMB_REPLY_HEADER;
  std::uint16_t type = static_cast<std::uint16_t>(QMB_REPLY_BIT | command);
  std::uint32_t status = 0;
  bool refused = packet.size() < QMB_REQUEST_HEADER;
  if (!refused) {
    switch (command) {
      // For commands that carry data, the block writer sets the length of the whole packet, header
      // included. The header itself is stamped over the start of the buffer afterwards.
      case QMB_CMD_STATUS: length = status_block(*state, block); break;
      case QMB_CMD_SERVER_INFO: length = server_block(*state, block); break;
      case QMB_CMD_EVENTS: length = event_block(*state, packet, block, std::min(reply.size(), max_reply)); break;
      // A board told how to reply does only that: its writes are not applied.
      case QMB_CMD_PARAMETERS: refused = over < 0 && !write_parameters(state, packet); break;
      case QMB_CMD_SET_SERVER: refused = over < 0 && !write_server_info(state, packet); break;
      default: section_block(*state, command, block, &length); break;  // or only acknowledged
    }
  }
  // An error reply is a bare header with its own type and status 1, whatever length was worked out
  // before.
  if (refused) {
    type = QMB_ERROR_REPLY;
    status = 1;
    length = QMB_REPLY_HEADER;
  }
  // A replacing section can swap the bytes, change the length, or both. Without either key the
  // board's own block remains, and only "type" and "status" can alter it.
  if (over >= 0) {
    std::vector<std::uint8_t> raw = bytes_of(*state, over, "data");
    if (!raw.empty()) {
      // The board's own block is wiped first, so none of it shows behind shorter raw data.
      std::fill(bytes.begin(), bytes.end(), 0);
      length = std::min(raw.size(), max_reply);
      std::memcpy(block, raw.data(), length);
    }
    // "length" applies to raw data as well: it can cut the data short, or lengthen it with zeros
    // up to max_reply. Negative values become 0.
    length = static_cast<std::size_t>(std::clamp<std::int64_t>(
        number(*state, over, "length", static_cast<std::int64_t>(length)), 0,
        static_cast<std::int64_t>(max_reply)));
  }
  // Raw data carries its own header, which may be wrong on purpose, so it is stamped only when
  // there is no raw data. With no replacing section, number() returns the fallbacks, which are the
  // board's own type and status.
  if (over < 0 || bytes_of(*state, over, "data").empty()) {
    le_put16(block + QMB_HDR_LENGTH, static_cast<std::uint32_t>(length));
    le_put16(block + QMB_HDR_COMMAND, static_cast<std::uint32_t>(number(*state, over, "type", type)));
    le_put32(block + QMB_HDR_STATUS, static_cast<std::uint32_t>(number(*state, over, "status", status)));
  }
  // Cut to the caller's room, while the header keeps the full length, so a caller with a small
  // buffer can see that the reply was longer.
  std::memcpy(reply.data(), block, std::min(length, reply.size()));
}

// The pass-through channel: closed by a shutdown, opened again by an interface flags
// write with 0x10.
constexpr std::uint32_t snmp_bit = 0x10;

// Only the word "closed" shuts the channel; a board without the key has it open.
bool channel_closed(const dev_state& state) {
  return state_get(state, state_section(state, "board", ""), "pass-through") == "closed";
}

// The relay's answer to a pass-through packet: its whole length is in its own header (the
// record says 12). Kept as "reply" of the [pass ID] section of the packet it answers.
int pass_reply(dev_call& call) {
  // Mapped twice: first just the header, to learn the packet's real length, then the whole packet
  // once that length is known to be in range.
  std::span<std::uint8_t> header = dev_mapped(call, QMB_ARG_REQUEST, QMB_REPLY_HEADER);
  if (header.empty()) return EFAULT;
  std::size_t length = le_get16(header.data() + QMB_HDR_LENGTH);
  if (length < QMB_REPLY_HEADER || length > QMB_PASS_ANSWER + QMB_PASS_MAX) return EINVAL;
  std::span<std::uint8_t> packet = dev_mapped(call, QMB_ARG_REQUEST, length);
  if (packet.empty()) return EFAULT;
  // The sequence number is the id that get_packet put in the packet, so it leads back to the
  // section that asked. A number with no such section is EINVAL.
  int section = state_section(call.state, "pass", std::to_string(le_get16(packet.data() + QMB_HDR_SEQUENCE)));
  if (section < 0) return EINVAL;
  state_set(&call.state, section, "reply", state_format_bytes(packet));
  return 0;
}

// QMB_GETPKT: the first queued [pass ID] packet not yet taken; the caller waits while there
// is none. The id of the section is the packet's id.
int get_packet(dev_call& call) {
  if (call.block.size() != QMB_ARG_SIZE) return EINVAL;
  std::span<std::uint8_t> reply = dev_mapped(call, QMB_ARG_REPLY, QMB_PASS_MAX);
  if (reply.empty()) return EFAULT;
  // Tested before the queue, so packets still waiting are not handed out after a shutdown; they
  // stay untaken for when the channel opens again.
  if (channel_closed(call.state)) return EIO;
  for (int s = state_next_section(call.state, "pass"); s >= 0; s = state_next_section(call.state, "pass", s)) {
    if (state_flag(call.state, s, "taken")) continue;
    std::vector<std::uint8_t> message = bytes_of(call.state, s, "packet");
    std::int64_t id = 0;
    // Marked before the checks, so a section with a bad id or an overlong message is passed over
    // once and not looked at again. Setting a key does not move the section's own header, so s
    // stays valid for the loop.
    state_set(&call.state, s, "taken", "yes");
    if (state_int(state_section_id(call.state, s), &id) != 0 ||
        message.size() > QMB_PASS_MAX - QMB_PASS_MESSAGE)
      continue;
    std::memset(reply.data(), 0, reply.size());
    std::memcpy(reply.data() + QMB_PASS_MESSAGE, message.data(), message.size());
    le_put16(reply.data() + QMB_HDR_LENGTH, static_cast<std::uint32_t>(QMB_PASS_MESSAGE + message.size()));
    le_put16(reply.data() + QMB_HDR_SEQUENCE, static_cast<std::uint32_t>(id));
    return 0;
  }
  return DEV_WAIT;
}

int send_packet(dev_call& call) {
  if (call.block.size() != QMB_ARG_SIZE) return EINVAL;
  // Pass-through answers leave before the lengths are read, because their record does not give the
  // packet's real size.
  if (std::span<std::uint8_t> head = dev_mapped(call, QMB_ARG_REQUEST, QMB_REQUEST_HEADER);
      !head.empty() && le_get16(head.data() + QMB_HDR_COMMAND) == QMB_PASS_REPLY) {
    if (int err = take_error(&call.state, "pass-reply"); err != 0) return err;
    return pass_reply(call);
  }
  std::size_t length = le_get16(call.block.data() + QMB_ARG_REQUEST_LENGTH);
  std::size_t answer = le_get16(call.block.data() + QMB_ARG_REPLY_LENGTH);
  std::span<std::uint8_t> packet = dev_mapped(call, QMB_ARG_REQUEST, length);
  std::span<std::uint8_t> reply = dev_mapped(call, QMB_ARG_REPLY, answer);
  // The reply buffer must hold at least a header, since even a refused packet is answered with
  // one. These checks come before any error is taken, so a malformed call uses up no token.
  if (length == 0 || packet.empty() || answer < QMB_REPLY_HEADER || reply.empty()) return EFAULT;
  std::uint16_t command = length >= QMB_REQUEST_HEADER ? le_get16(packet.data() + QMB_HDR_COMMAND) : 0;

  // The command's own sequence comes first. When it fails the call, the general "sendpkt" sequence
  // is not touched and keeps its token for a later packet.
  int err = take_error(&call.state, "command-" + std::to_string(command));
  if (err == 0) err = take_error(&call.state, "sendpkt");
  int over = reply_section(call.state, command);
  if (err != 0) {
    // A failed request leaves the reply as the driver had it, unless told otherwise.
    if (over >= 0 && state_flag(call.state, over, "failed") && number(call.state, over, "skip", 0) <= 0) {
      std::memset(reply.data(), 0, reply.size());
      board_reply(&call.state, packet, reply, over);
    }
    return err;
  }
  // From here on -1 means that the board answers for itself, which also lets the packet's writes
  // take effect.
  if (over >= 0 && !replaces(&call.state, over)) over = -1;

  // Kept twice, under [sent] for all packets and under [sent N] for the command, each with a count
  // and the latest packet. Calls that failed above are not counted.
  int sent = section_of(&call.state, "sent", "");
  count_up(&call.state, sent, "count");
  state_set(&call.state, sent, "packet", state_format_bytes(packet));
  int by_command = section_of(&call.state, "sent", std::to_string(command));
  count_up(&call.state, by_command, "count");
  state_set(&call.state, by_command, "packet", state_format_bytes(packet));

  // board_reply may copy fewer bytes than the buffer holds, so the rest must be cleared first.
  std::memset(reply.data(), 0, reply.size());
  board_reply(&call.state, packet, reply, over);
  return 0;
}

int get_smif(dev_call& call) {
  if (call.block.size() != QMB_ARG_SIZE) return EINVAL;
  std::span<std::uint8_t> reply = dev_mapped(call, QMB_ARG_REPLY, QMB_SMIF_SIZE);
  if (reply.empty()) return EFAULT;
  std::memset(reply.data(), 0, reply.size());
  int board = state_section(call.state, "board", "");
  le_put32(reply.data() + QMB_SMIF_FLAGS, static_cast<std::uint32_t>(number(call.state, board, "smif", 0)));
  // A firmware of neither generation reports 0 here, which is how a caller can tell it from the
  // two known ones.
  le_put32(reply.data() + QMB_SMIF_GENERATION, generation_word(call.state));
  return 0;
}

int set_smif(dev_call& call) {
  if (call.block.size() != QMB_ARG_SIZE) return EINVAL;
  std::span<std::uint8_t> word = dev_mapped(call, QMB_ARG_REQUEST, 4);
  if (word.empty()) return EFAULT;
  std::uint32_t flags = le_get32(word.data());
  int board = section_of(&call.state, "board", "");
  // Stored as the current flags, so the next get_smif returns what was written.
  state_set(&call.state, board, "smif", hex(flags));
  // The key is touched only when the channel is closed, so a board that was never shut down gains
  // no "pass-through" entry.
  if ((flags & snmp_bit) && channel_closed(call.state)) state_set(&call.state, board, "pass-through", "open");
  std::string written(state_get(call.state, board, "smif-written"));
  std::vector<std::string> words;
  for (std::size_t at = 0; at < written.size();) {
    std::size_t end = written.find(' ', at);
    if (end == std::string::npos) end = written.size();
    // Empty pieces between repeated blanks are dropped, so a list edited by hand still splits into
    // clean words.
    if (end > at) words.push_back(written.substr(at, end - at));
    at = end + 1;
  }
  words.push_back(hex(flags));
  // Drops from the front: with 32 words kept, the 33rd write pushes out the oldest one.
  if (words.size() > max_smif_writes) words.erase(words.begin(), words.end() - max_smif_writes);
  std::string joined;
  for (const auto& w : words) joined += (joined.empty() ? "" : " ") + w;
  state_set(&call.state, board, "smif-written", joined);
  return 0;
}

int driver_info(dev_call& call) {
  if (call.block.size() != QMB_ARG_SIZE) return EINVAL;
  std::span<std::uint8_t> reply = dev_mapped(call, QMB_ARG_REPLY, QMB_DRVINFO_SIZE);
  if (reply.empty()) return EFAULT;
  std::memset(reply.data(), 0, reply.size());
  int s = state_section(call.state, "driver", "");
  // No [driver] section is a successful call with an all-zero record, not an error.
  if (s < 0) return 0;
  std::vector<std::uint8_t> name = bytes_of(call.state, s, "name");
  std::vector<std::uint8_t> version = bytes_of(call.state, s, "version");
  std::vector<std::uint8_t> purpose = bytes_of(call.state, s, "purpose");
  // Each field's room is the distance to the next offset, so an overlong name cannot spill into
  // the version.
  put_bytes(reply.data() + QMB_DRV_NAME, QMB_DRV_VERSION - QMB_DRV_NAME, name);
  put_bytes(reply.data() + QMB_DRV_VERSION, QMB_DRV_DATE - QMB_DRV_VERSION, version);
  // The last byte of the record is left out, so the purpose ends in a NUL even when it is cut.
  put_bytes(reply.data() + QMB_DRV_PURPOSE, QMB_DRVINFO_SIZE - QMB_DRV_PURPOSE - 1, purpose);
  unsigned year = 0, month = 0, day = 0, hms[3] = {};
  // The full year is kept here, not an offset from a base as in packed_time: 2004-05-06 gives 2004
  // * 512 + 5 * 32 + 6 = 1026214. Text that is no date is read as the finished word.
  std::uint32_t date = parse_date(state_get(call.state, s, "date"), &year, &month, &day, hms)
                           ? year << 9 | (month & 0xF) << 5 | (day & 0x1F)
                           : static_cast<std::uint32_t>(number(call.state, s, "date", 0));
  le_put32(reply.data() + QMB_DRV_DATE, date);
  return 0;
}

}  // namespace

int vrid_ioctl(dev_call& call) {
  const request_name* known = nullptr;
  for (const auto& r : request_names)
    if (r.request == call.request) known = &r;
  if (known == nullptr) return ENOTTY;
  // Sending takes its errors inside send_packet, where the command is known and its own sequence
  // can go first. For the other requests the error comes before the block is checked, so even a
  // call with a wrong size uses up a token.
  if (call.request != QMB_SENDPKT)
    if (int err = take_error(&call.state, known->name); err != 0) return err;
  switch (call.request) {
    case QMB_SENDPKT: return send_packet(call);
    case QMB_GETSMIF: return get_smif(call);
    case QMB_SETSMIF: return set_smif(call);
    case QMB_DRVINFO: return driver_info(call);
    // Only counted: flags, clock, events and the channel stay as they were.
    case QMB_RESET: count_up(&call.state, section_of(&call.state, "board", ""), "resets"); return 0;
    case QMB_SHUTDOWN: {
      int board = section_of(&call.state, "board", "");
      count_up(&call.state, board, "shutdowns");
      // From now on get_packet fails with EIO until set_smif writes flags with the 0x10 bit.
      state_set(&call.state, board, "pass-through", "closed");
      return 0;
    }
    case QMB_GETPKT: return get_packet(call);
    // Reached only if request_names gains a row without a case here, so the table and this switch
    // must be changed together.
    default: return EIO;
  }
}

}  // namespace tvk
