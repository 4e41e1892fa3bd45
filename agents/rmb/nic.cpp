// The board's network configuration (commands 50 and, on model 4 and 6 boards, 61) and
// statistics (command 52).
#include "agents/rmb/nic.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "agentlib/agent/runtime.h"
#include "agentlib/log.h"
#include "agents/rmb/comfunc.h"
#include "agents/rmb/ctlr.h"
#include "agents/rmb/rmb.h"
#include "platform/dev/le.h"

namespace {

using namespace tvk;

// Polls the board for its network configuration and statistics and decodes the replies into two
// registry rows. Each poll creates its row once, finds it by name, lets its upd_ function read the
// board and fill the items, and then writes the record. The two are coupled: upd_nicstat also
// fills the duplex and speed items of the configuration row, so do_niccfg has to have made that
// row first. The enumerators are positions in cfg_attributes and must keep its order.
enum cfg_item : int {
  CFG_LOCATION, CFG_MODEL, CFG_TYPE, CFG_MAC, CFG_IP, CFG_MASK, CFG_ENABLED, CFG_DUPLEX,
  CFG_SPEED, CFG_DHCP, CFG_CONDITION, CFG_MTU, CFG_GATEWAY, CFG_DNS_NAME
};

// 80 characters and the terminating zero.
constexpr int model_size = 81;
constexpr int cfg_size = 312;
// The offsets are packed without padding: the model begins at 4 and takes 81 bytes, so the type
// begins at 85, which is not a multiple of 4. A changed size moves every later offset.
constexpr rmb_attribute cfg_attributes[] = {
    {.name = "tvkRmbNicLocation", .size = 4, .type = SIGNED, .access = RD, .offset = 0},
    {.name = "tvkRmbNicModel", .size = model_size, .type = STRING, .access = RD, .offset = 4},
    {.name = "tvkRmbNicType", .size = 4, .type = SIGNED, .access = RD, .offset = 85},
    {.name = "tvkRmbNicMacAddress", .size = 6, .type = RAW, .access = RD, .offset = 89},
    {.name = "tvkRmbNicIpAddress", .size = 4, .type = RAW, .access = RD, .offset = 95},
    {.name = "tvkRmbNicIpSubnetMask", .size = 4, .type = RAW, .access = RD, .offset = 99},
    {.name = "tvkRmbNicEnabledStatus", .size = 4, .type = SIGNED, .access = RD, .offset = 103},
    {.name = "tvkRmbNicDuplexState", .size = 4, .type = SIGNED, .access = RD, .offset = 107},
    {.name = "tvkRmbNicSpeed", .size = 4, .type = SIGNED, .access = RD, .offset = 111},
    {.name = "tvkRmbNicDhcpUse", .size = 4, .type = SIGNED, .access = RD, .offset = 115},
    {.name = "tvkRmbNicCondition", .size = 4, .type = SIGNED, .access = RD, .offset = 119},
    {.name = "tvkRmbNicMtu", .size = 4, .type = SIGNED, .access = RD, .offset = 123},
    {.name = "tvkRmbNicGatewayIpAddress", .size = 4, .type = RAW, .access = RD, .offset = 127},
    {.name = "tvkRmbNicQmbFullQualDnsName", .size = static_cast<int>(NIC_DNS_NAME_SIZE), .type = STRING,
     .access = RD, .offset = 131},
};
static_assert(131 + NIC_DNS_NAME_SIZE == cfg_size);

constexpr int stat_size = 60;
// Counter n follows the 4-byte location: counter 0 lies at offset 4 and counter 13 at 56, ending
// at 60, which is stat_size.
constexpr rmb_attribute counter(const char* attribute, std::size_t n) {
  return {.name = attribute, .size = 4, .type = UNSIGNED, .access = RD, .offset = 4 + 4 * n};
}
constexpr rmb_attribute stat_attributes[] = {
    {.name = "tvkRmbNicStatsLocation", .size = 4, .type = SIGNED, .access = RD, .offset = 0},
    counter("tvkRmbNicXmitBytes", 0),         counter("tvkRmbNicXmitTotalPackets", 1),
    counter("tvkRmbNicXmitUnicastPackets", 2), counter("tvkRmbNicXmitNonUniPackets", 3),
    counter("tvkRmbNicXmitDiscardPackets", 4), counter("tvkRmbNicXmitErrorPackets", 5),
    counter("tvkRmbNicXmitQueueLength", 6),    counter("tvkRmbNicRecvBytes", 7),
    counter("tvkRmbNicRecvTotalPackets", 8),   counter("tvkRmbNicRecvUnicastPackets", 9),
    counter("tvkRmbNicRecvNonUniPackets", 10), counter("tvkRmbNicRecvDiscardPackets", 11),
    counter("tvkRmbNicRecvErrorPackets", 12),  counter("tvkRmbNicRecvUnknownPackets", 13),
};
static_assert(sizeof stat_attributes / sizeof stat_attributes[0] == 15);

// The number in both row names; upd_nicstat relies on it too when it looks up the configuration
// row.
constexpr int instance = 2;
constexpr int unread_condition = 99;  // the first update always writes the row

// Each flag is set only after its row was created, so a failed creation is tried again at the next
// poll.
bool cfg_made = false;
bool stat_made = false;

OBJECT_T* find_row(const char* family) { return rmb_find_row(family, instance); }

void set(OBJECT_T* row, int item, std::int32_t value) { item_set_i32(object_items(row) + item, value); }

// The text ends at its first zero byte or after room bytes, so a field filled to its end needs no
// terminator. The view points into block and must be used while that buffer lives.
std::string_view text_at(const std::uint8_t* block, std::size_t at, std::size_t room) {
  const char* text = reinterpret_cast<const char*>(block + at);
  return {text, strnlen(text, room)};
}

void set_address(OBJECT_T* row, int item, const std::uint8_t* block, std::size_t at) {
  nic_address(le_get32(block + at), reinterpret_cast<std::uint8_t*>(item_value(object_items(row) + item)));
}

// One board read for the configuration: 1, 0 or 2 with its message.
int read_block(std::uint16_t command, std::uint8_t* block, std::size_t length, const char* refused) {
  int read = qmb_read(command, block, length, length);
  if (read == QMB_FAILED) write_log(stderr, "tvgrmbd : upd_niccfg : QMB_SENDPKT ioctl failed\n");
  // The message goes through "%s" so that it is never taken as a format.
  if (read == QMB_ERROR_RESPONSE) write_log(stderr, "%s", refused);
  return read;
}

}  // namespace

// For example, 0x0A0B0C0D gives the bytes 0A, 0B, 0C, 0D. Shifting makes the order independent of
// the host's byte order.
void nic_address(std::uint32_t word, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(word >> 24);
  out[1] = static_cast<std::uint8_t>(word >> 16);
  out[2] = static_cast<std::uint8_t>(word >> 8);
  out[3] = static_cast<std::uint8_t>(word);
}

int do_niccfg() {
  rmb_trace("tvgrmbd : do_niccfg  : BEGIN \n");
  if (!cfg_made) {
    nic_condition_stored = unread_condition;
    if (rmb_create_row("niccfg", instance, cfg_size, cfg_attributes) == nullptr) return 0;
    cfg_made = true;
  }
  OBJECT_T* row = find_row("niccfg");
  if (row == nullptr) return 0;
  int result = upd_niccfg(row, instance);
  if (result != QMB_DONE) return result;
  // The items in memory are fresh after each good poll, but the record is written here only when
  // the condition differs from the stored one. Other changes go out with upd_nicstat, which logs
  // this row each time it succeeds.
  if (nic_condition != nic_condition_stored) log_data(row);
  return 1;
}

// Both board reads come before the first item is set, so a failed or refused read leaves the row
// with its previous values throughout.
int upd_niccfg(OBJECT_T* row, int) {
  std::uint8_t cfg[QMB_NIC_CONFIG_SIZE];
  int read = read_block(QMB_CMD_NIC_CONFIG, cfg, sizeof cfg,
                        "tvgrmbd : upd_niccfg : QMB_SENDPKT - Error response received \n");
  if (read != QMB_DONE) return read;
  bool dns = ctlr_model4() || ctlr_model6();
  // Stays zeroed on boards without the second command, whose settings are then not consulted.
  std::uint8_t settings[QMB_DNS_SIZE] = {};
  if (dns) {
    read = read_block(QMB_CMD_DNS, settings, sizeof settings,
                      "tvgrmbd : upd_niccfg : QMB_SENDPKT - Error response received (DNS )\n");
    if (read != QMB_DONE) return read;
  }
  ITEM_T* items = object_items(row);
  set(row, CFG_LOCATION, 2);
  item_set_text(&items[CFG_MODEL], text_at(cfg, QMB_NC_MODEL, model_size - 1));
  set(row, CFG_TYPE, 2);
  // The hardware address is copied byte for byte in the board's order, unlike the IP words, which
  // set_address turns round.
  std::memcpy(item_value(&items[CFG_MAC]), cfg + QMB_NC_MAC, 6);
  set_address(row, CFG_IP, cfg, QMB_NC_IP);
  set_address(row, CFG_MASK, cfg, QMB_NC_MASK);
  set_address(row, CFG_GATEWAY, cfg, QMB_NC_GATEWAY);
  std::uint16_t flags = le_get16(cfg + QMB_NC_FLAGS);
  set(row, CFG_ENABLED, (flags & 0x1) ? 2 : 3);
  // Model 4 and 6 boards tell DHCP in their DNS settings; the others in bit 1 of the
  // configuration flags, read the same way.
  std::uint16_t dhcp = dns ? le_get16(settings + QMB_DNS_FLAGS) & 0x1 : flags & 0x2;
  set(row, CFG_DHCP, dhcp ? 2 : 3);
  // Kept outside the row as well, since do_niccfg compares it with nic_condition_stored after this
  // returns.
  nic_condition = cfg[QMB_NC_CONDITION];
  set(row, CFG_CONDITION, nic_condition);
  set(row, CFG_MTU, le_get16(cfg + QMB_NC_MTU));
  // Host "board" and domain "lab" give "board.lab". On other models the name stays empty, and
  // storing it empties the item.
  std::string name;
  if (dns) {
    name.append(text_at(cfg, QMB_NC_HOST, QMB_NC_MODEL - QMB_NC_HOST));
    name += '.';
    name.append(text_at(settings, QMB_DNS_DOMAIN, QMB_DNS_SIZE - QMB_DNS_DOMAIN));
  }
  item_set_text(&items[CFG_DNS_NAME], name);  // cut to the attribute's 180 characters
  return 1;
}

int do_nicstat() {
  rmb_trace("tvgrmbd : do_nicstat  : BEGIN \n");
  if (!stat_made) {
    if (rmb_create_row("nicstat", instance, stat_size, stat_attributes) == nullptr) return 0;
    stat_made = true;
  }
  OBJECT_T* row = find_row("nicstat");
  if (row == nullptr) return 0;
  int result = upd_nicstat(row, instance);
  if (result != QMB_DONE) return result;
  log_data(row);
  return 1;
}

// The configuration row is looked up only after the statistics were read. Without it the result is
// 0 and the statistics row keeps its old values.
int upd_nicstat(OBJECT_T* row, int) {
  std::uint8_t stats[QMB_NIC_STATS_SIZE];
  int read = qmb_read(QMB_CMD_NIC_STATS, stats, sizeof stats, sizeof stats);
  if (read == QMB_FAILED) {
    write_log(stderr, "tvgrmbd : upd_nicstat: QMB_SENDPKT:Get NIC statistics ioctl faliled\n");
    return 0;
  }
  if (read == QMB_ERROR_RESPONSE) {
    write_log(stderr, "tvgrmbd : upd_nicstat : QMB_SENDPKT - Error response received \n");
    return 2;
  }
  OBJECT_T* cfg = find_row("niccfg");
  if (cfg == nullptr) return 0;
  set(cfg, CFG_DUPLEX, stats[QMB_NS_DUPLEX] != 0 ? 3 : 2);
  set(cfg, CFG_SPEED, static_cast<std::int32_t>(le_get32(stats + QMB_NS_SPEED)));
  // Written here because the caller logs only the statistics row.
  log_data(cfg);
  set(row, 0, 2);
  // Item 0 is the location, so counter n goes to item n + 1. QMB_NS_COUNTERS gives each counter's
  // place in the reply, in the order of stat_attributes.
  for (int n = 0; n < 14; ++n)
    item_set_u32(object_items(row) + 1 + n, le_get32(stats + QMB_NS_COUNTERS[n]));
  return 1;
}

// The rows themselves are not touched. The next do_niccfg also puts nic_condition_stored back to
// 99, because it takes the creation branch again.
void nic_reset() {
  cfg_made = false;
  stat_made = false;
}
