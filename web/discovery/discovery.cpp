// Discovery: receiving, the per-adapter step (ageing, election, broadcast), the notifier's
// posts and the three threads.
#include "web/discovery/discovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "web/client/client.h"
#include "web/config/options.h"
#include "web/debug/debug.h"
#include "web/discovery/datagram.h"
#include "web/discovery/discfile.h"
#include "web/discovery/servers.h"
#include "web/os/socket.h"
#include "web/os/thread.h"

namespace {

// Turns UDP datagrams from neighbouring servers into a 256-slot table per adapter and lets one
// server of a subnet report that table over HTTP. The monitor thread receives and fills slots; the
// broadcaster thread runs discovery_step, which ages the slots, decides whether this server is
// master, broadcasts its own record and starts a notifier thread for the posts. The threads meet
// in the working set: slots, master word, sockets and thread ids change under KRNO_CS_WORKING_SET,
// which is let go while a post runs. discovery_start has to create the state and the receive
// socket before the threads, because a step does not broadcast while ws_udp_monitor_socket is -1.
constexpr uint32_t MASTER_BIT = 0x20000000;
constexpr uint32_t ALL_ADAPTERS = 0xFFFFFFFF;
// How often a neighbour still without DevID is sent a full record to make it known.
constexpr uint8_t FULL_RECORD_TRIES = 3;

uint32_t current_time() { return static_cast<uint32_t>(std::time(nullptr)); }

// Addresses are kept in network order, so byte 0 is the first dotted number and byte 3 the last on
// any host.
const uint8_t* bytes_of(const uint32_t& address) { return reinterpret_cast<const uint8_t*>(&address); }

bool same_subnet(uint32_t a, uint32_t b) { return std::memcmp(bytes_of(a), bytes_of(b), 3) == 0; }

uint8_t last_byte(uint32_t address) { return bytes_of(address)[3]; }

// The mask keeps the index inside the 256 slots and also strips MASTER_BIT, so ad_master can be
// passed as it is.
uint8_t* slot_of(krno_adapter& adapter, uint32_t index) { return adapter.ad_slots[index & 0xFF]; }

bool answer_bit(const krno_adapter& adapter, uint32_t i) {
  return (adapter.ad_answer_map[i / 8] >> (i % 8)) & 1;
}

// The limit has to be put back after zeroing, because ageing compares against it and a limit of 0
// would turn a fresh slot offline at once.
void clear_slot(uint8_t* slot) {
  std::memset(slot, 0, SLOT_SIZE);
  slot[SLOT_LIMIT] = static_cast<uint8_t>(SLOT_DEFAULT_LIMIT);
}

// Copies over the front of the slot, so a datagram shorter than the previous one leaves the later
// bytes as they were. Callers hold the section and pass a length that fits the slot.
void store(uint8_t* slot, const uint8_t* bytes, size_t length, uint32_t now) {
  if (length > 0) std::memcpy(slot, bytes, length);
  dg_set_word(slot, SLOT_RECEIVE_TIME, now);
  slot[SLOT_STATE] = SLOT_ONLINE;
}

// Letters, digits and - _ . ~ pass unchanged and other bytes become %XX, so a space (0x20) gives
// %20 and an & inside a name cannot split the form. The loop variable is unsigned because isalnum
// is undefined for negative values.
std::string url_encoded(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A copy: the text of OSInetNameToAddress is the thread's, and one line may name two.
std::string dotted(uint32_t address) { return OSInetNameToAddress(address); }

}  // namespace

krno_discovery* discovery_state(KRNOWorkingSet* ws) {
  if (ws->ws_discovery == nullptr) {
    auto* d = static_cast<krno_discovery*>(ws_alloc(ws, sizeof(krno_discovery)));
    d->form = static_cast<char*>(ws_alloc(ws, DISCOVERY_FORM_SIZE));
    // At least one clock is allocated even without adapters. The array is sized once, here, so the
    // adapter count must not grow afterwards: the broadcaster indexes clocks by adapter.
    uint32_t count = ws->ws_adapter_count ? ws->ws_adapter_count : 1;
    d->clocks = static_cast<discovery_clock*>(ws_alloc(ws, count * sizeof(discovery_clock)));
    // The first step of an adapter announces the full record; the broadcaster switches to presence
    // after it.
    for (uint32_t a = 0; a < count; ++a) d->clocks[a].kind = DISCOVERY_FULL;
    ws->ws_discovery = d;
  }
  return static_cast<krno_discovery*>(ws->ws_discovery);
}

// ws_ports[0] is the well-known port, and a process listening elsewhere stays out. A set
// OPTION_ACTIVE_DISCOVERY bit makes this false. Both thread loops call it again on each round, so
// a change ends them.
bool discovery_enabled(const KRNOWorkingSet* ws) {
  return ws_listen_port(ws) != 0 && ws_listen_port(ws) == ws->ws_ports[0] && !ws_test(ws, OPTION_ACTIVE_DISCOVERY);
}

// The first match wins when two adapters share a subnet; broadcast follows the same rule when it
// decides which table records this server.
int discovery_adapter_of(const KRNOWorkingSet* ws, uint32_t address) {
  for (uint32_t a = 0; ws->ws_adapters && a < ws->ws_adapter_count; ++a)
    if (same_subnet(ws->ws_adapters[a].ad_address, address)) return static_cast<int>(a);
  return -1;
}

// Validates first, then picks the destination by the sender's subnet. A datagram from a known
// subnet goes into the slot table, and a full one may also add a management server to that
// adapter's list, which is how the notifier later gets its targets.
bool discovery_receive(KRNOWorkingSet* ws, uint32_t sender, const uint8_t* bytes, size_t length, uint32_t now) {
  discovery_datagram d;
  if (!discovery_read(bytes, length, &d)) {
    if (DebugCategory(DEBUG_DISCOVERY))
      DebugOutput("KRNOActiveDiscoveryMonitor: %s sent %d bytes, not a discovery record\n", dotted(sender).c_str(),
                  static_cast<int>(length));
    return false;
  }
  int index = discovery_adapter_of(ws, sender);
  if (index < 0) {
    if (!ws_test(ws, OPTION_FULL_DISCOVERY)) return false;
    return discovery_file_update(ws, sender, bytes, length, now);
  }
  krno_adapter& adapter = ws->ws_adapters[index];
  {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    store(slot_of(adapter, last_byte(sender)), bytes, length, now);
    // A full record sets the whole answer map. The next presence step finds its own bit set,
    // clears it and turns into a full answer.
    if (d.kind == DISCOVERY_FULL) std::memset(adapter.ad_answer_map, 0xFF, sizeof adapter.ad_answer_map);
  }
  const uint32_t type = dg_type(bytes);
  // An adapter with group 0 accepts managers from any group, while one with group 5 takes them
  // only from records of group 5. Name, address and port must all be present, since the entry is
  // later used to build a post URL. This runs after the guard's block, as
  // TvkKrnoAddManagementServer takes the section itself.
  if (d.kind == DISCOVERY_FULL && TvkKrnoInterpretType(type) != 3 &&
      (adapter.ad_group == 0 || adapter.ad_group == d.group) && !d.manager_name.empty() && d.manager_address != 0 &&
      d.manager_port != 0)
    TvkKrnoAddManagementServer(ws, static_cast<uint32_t>(index), d.manager_name.c_str(), d.manager_address,
                               d.manager_port, 0);
  return true;
}

uint32_t discovery_broadcast_address(uint32_t adapter_address) {
  uint32_t found = 0;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i && found == 0; i = i->ifa_next) {
      // getifaddrs may list interfaces without an address, so the null test has to come before the
      // family is read.
      if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
      if (reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr != adapter_address) continue;
      // The flag is tested first because on Linux the same field holds the peer's address on
      // point-to-point links.
      if ((i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr)
        found = reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr;
    }
    freeifaddrs(list);
  }
  if (found != 0) return found;
  // Loopback has no broadcast flag; its net's broadcast reaches every server of the host.
  if (bytes_of(adapter_address)[0] == 127) return htonl(0x7FFFFFFF);
  found = adapter_address;
  reinterpret_cast<uint8_t*>(&found)[3] = 255;
  return found;
}

// Opens the socket if *socket is -1, otherwise reuses it, and binds it to the well-known port on
// the given adapter's address, or on any address when the adapter is -1 or out of range. When
// setting an option fails, errno is returned and the open socket stays in *socket, so closing it
// is left to the caller.
extern "C" int ConnectUdpPort(KRNOWorkingSet* ws, int* socket, int adapter, uint32_t flags) {
  os_section_guard hold(KRNO_CS_WORKING_SET);
  if (*socket == -1) *socket = OSSocket(AF_INET, SOCK_DGRAM, 0);
  if (*socket == -1) return errno;
  int on = 1;
  // Must be set before the bind: the receive socket and the adapters' sending sockets share one
  // port.
  if ((flags & UDP_REUSE_ADDRESS) && OSSetSocketOptions(*socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    return errno;
  if ((flags & UDP_BROADCAST) && OSSetSocketOptions(*socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
    return errno;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(ws->ws_ports[0]));
  address.sin_addr.s_addr =
      adapter >= 0 && ws->ws_adapters && static_cast<uint32_t>(adapter) < ws->ws_adapter_count
          ? ws->ws_adapters[adapter].ad_address
          : htonl(INADDR_ANY);
  if (OSBind(*socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    DebugOutput("ConnectUdpPort: bind %s:%u failed (%d)\n", dotted(address.sin_addr.s_addr).c_str(),
                static_cast<unsigned>(ws->ws_ports[0]), errno);
  return 0;
}

namespace {

// Ages the slots and finds the master candidate (256 for none); asks for a full record when
// an online neighbour is still without DevID.
uint32_t age_and_elect(krno_adapter& adapter, uint32_t* minimum, uint32_t now, bool* send_full) {
  // 256 lies outside the range of a last address byte, so "none" can never equal this server's own
  // slot.
  uint32_t candidate = 256;
  for (uint32_t i = 0; i < DISCOVERY_SLOTS; ++i) {
    uint8_t* slot = adapter.ad_slots[i];
    const uint32_t type = dg_type(slot);
    if (type == 0) continue;
    const uint32_t interval = dg_word(slot, DG_INTERVAL);
    // Only lowers the minimum or fills it when it is 0. A value from a vanished neighbour
    // therefore stays until discovery_step resets it to 0. Intervals of 0 and 0xFFFFFFFF do not
    // count.
    if (interval != 0 && interval != 0xFFFFFFFF && (*minimum == 0 || interval < *minimum)) *minimum = interval;
    const int limit = static_cast<int8_t>(slot[SLOT_LIMIT]);
    const uint32_t received = dg_word(slot, SLOT_RECEIVE_TIME);
    const uint32_t checked = dg_word(slot, SLOT_CHECK_TIME);
    // A slot without an interval is not aged by it; the reader refuses such datagrams.
    if (interval != 0 && received != 0) {
      // Counts whole missed intervals. With interval 60 and limit 3, a slot goes offline 180
      // seconds after its last datagram (n = 3) and is cleared at 420 (n = 7, more than 6). If the
      // clock was set back, the elapsed time counts as 0 instead of wrapping to a huge number.
      const int64_t n = (now > received ? now - received : 0) / interval;
      if (n >= limit) slot[SLOT_STATE] = SLOT_OFFLINE;
      if (n > 2 * static_cast<int64_t>(limit)) {
        clear_slot(slot);
        // Skips the check-time stamp below, so the cleared slot stays without times and its type
        // of 0 makes later passes ignore it.
        continue;
      }
    } else if (interval != 0 && checked != 0) {
      if (static_cast<int64_t>((now > checked ? now - checked : 0) / interval) >= limit) slot[SLOT_STATE] = SLOT_OFFLINE;
    } else if (received == 0 && checked == 0) {
      slot[SLOT_STATE] = SLOT_NONE;
    }
    const bool online = slot[SLOT_STATE] == SLOT_ONLINE;
    // The loop runs upwards and keeps the first hit, so the lowest eligible last byte wins.
    // Servers that see the same table thus reach the same result without negotiating.
    if (online && (type & 0x10000000) && !(type & 0x40000000) && candidate == 256) candidate = i;
    // An empty DevID is a zero first byte, which leaves the byte after it free; it serves as the
    // counter of attempts for this neighbour.
    if (online && slot[DG_DEVICE_ID] == 0 && slot[DG_DEVICE_ID + 1] <= FULL_RECORD_TRIES) {
      uint8_t count = ++slot[DG_DEVICE_ID + 1];
      if (count < FULL_RECORD_TRIES) *send_full = true;
    }
    dg_set_word(slot, SLOT_CHECK_TIME, now);
  }
  return candidate;
}

// The datagrams of one broadcast: one, and one more for every further management server
// named.
void broadcast(KRNOWorkingSet* ws, uint32_t index, uint32_t kind, uint32_t flags, uint32_t now) {
  krno_adapter& adapter = ws->ws_adapters[index];
  // The sending socket is opened on first use and again after a failed send has set it to -1.
  if (adapter.ad_socket == -1 &&
      ConnectUdpPort(ws, &adapter.ad_socket, static_cast<int>(index), UDP_REUSE_ADDRESS | UDP_BROADCAST) != 0)
    return;
  discovery_datagram d;
  d.kind = kind;
  d.group = adapter.ad_group;
  d.flags = flags;
  d.start_time = ws->ws_start_time;
  // ad_interval is in minutes and the datagram carries seconds: 5 becomes 300.
  d.interval = adapter.ad_interval * 60;
  std::vector<discovery_datagram> datagrams;
  {
    // The manager list is read under the section and copied into datagrams, so the sends below run
    // without holding it.
    os_section_guard hold(KRNO_CS_WORKING_SET);
    if (kind == DISCOVERY_FULL) {
      d.device_id = std::string(ws->ws_device_id, strnlen(ws->ws_device_id, sizeof ws->ws_device_id));
      d.device_name = std::string(ws->ws_system_name, strnlen(ws->ws_system_name, sizeof ws->ws_system_name));
      KRNOManagementServer* first = adapter_managers(adapter);
      for (KRNOManagementServer* m = first; first && (first->flags & MANAGER_ACTIVE) && m; m = m->next) {
        if (!manager_state_is(m, "pending") && !manager_state_is(m, "approved")) continue;
        discovery_datagram named = d;
        named.manager_name = std::string(m->host_name, strnlen(m->host_name, sizeof m->host_name));
        named.manager_address = m->address;
        named.manager_port = m->port;
        datagrams.push_back(named);
      }
    }
  }
  // A presence, or a full record with no manager to name, still goes out as one datagram.
  if (datagrams.empty()) datagrams.push_back(d);
  bool records_own = true;
  // When an earlier adapter lies in the same subnet, received datagrams are filed under that one,
  // so this adapter does not record itself in its own table.
  for (uint32_t a = 0; a < index; ++a)
    if (same_subnet(ws->ws_adapters[a].ad_address, adapter.ad_address)) records_own = false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(ws->ws_ports[0]));
  to.sin_addr.s_addr = discovery_broadcast_address(adapter.ad_address);
  for (const discovery_datagram& one : datagrams) {
    uint8_t bytes[DISCOVERY_FULL_SIZE];
    size_t length = discovery_write(one, bytes, sizeof bytes);
    ssize_t sent = OSSendTo(adapter.ad_socket, bytes, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (DebugCategory(DEBUG_DISCOVERY))
      DebugOutput("TvkKrnoBroadcastAndNotifyServer: %s kind %u to %s:%u sent %d\n",
                  dotted(adapter.ad_address).c_str(), kind, dotted(to.sin_addr.s_addr).c_str(),
                  static_cast<unsigned>(ws->ws_ports[0]), static_cast<int>(sent));
    if (sent < 0) {
      os_section_guard hold(KRNO_CS_WORKING_SET);
      // Closing and resetting to -1 makes the next broadcast open a fresh socket; the remaining
      // datagrams of this round are dropped.
      OSCloseSocket(adapter.ad_socket);
      adapter.ad_socket = -1;
      return;
    }
    if (sent == 0) return;
    if (records_own) {
      os_section_guard hold(KRNO_CS_WORKING_SET);
      // Puts this server into its own table without relying on its broadcast coming back.
      // age_and_elect can choose this server only from that slot.
      store(slot_of(adapter, last_byte(adapter.ad_address)), bytes, length, now);
    }
  }
}

// Lets one notifier run per working set: a step that finds one running starts none. The caller
// must not hold the section, because the new thread needs it to fetch its arguments and to clear
// the mark.
void start_notifier(KRNOWorkingSet* ws, uint32_t index, uint32_t minimum, uint32_t* counter, bool wait) {
  krno_discovery* d = discovery_state(ws);
  {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    if (ws->ws_notifier_thread != 0 || ws_test(ws, WS_STOPPING)) return;
    d->notify_minimum = minimum;
    // The pointer is kept past this call and written by the notifier thread, so it must outlive
    // the run; the broadcaster passes one inside the working set's clocks.
    d->notify_counter = counter;
    d->notify_adapter = index;
    // Set in the same hold as the test above, so two callers cannot both start a notifier. The
    // thread's id is not written afterwards, since a quick notifier may already have put 0 back.
    ws->ws_notifier_thread = ALL_ADAPTERS;  // the mark, until the thread's id is known
  }
  uint32_t id = OSStartThread("KRNONotifier", KRNONotifier, ws->ws_stack_size, ws);
  {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    if (id == 0) ws->ws_notifier_thread = 0;
  }
  if (!wait || id == 0) return;
  // Polls at most 500 times and takes the section anew each time, so the notifier can get in to
  // clear the mark. Running out of rounds just returns; the notifier goes on.
  for (int i = 0; i < 500; ++i) {
    {
      os_section_guard hold(KRNO_CS_WORKING_SET);
      if (ws->ws_notifier_thread == 0) return;
    }
    OSSleep(10);
  }
}

}  // namespace

// Under the section it ages and elects, then chooses the record kind and the role flags; outside
// it broadcasts and starts the notifier. A null countdown means broadcast now, a null counter
// means post now. Election comes before the broadcast so that the role sent matches the table just
// aged.
void discovery_step(KRNOWorkingSet* ws, uint32_t index, uint32_t* tick, uint32_t* counter, uint32_t* countdown,
                    uint32_t* minimum, uint32_t kind, bool wait, uint32_t now) {
  if (ws->ws_adapters == nullptr || index >= ws->ws_adapter_count) return;
  krno_adapter& adapter = ws->ws_adapters[index];
  const uint32_t own = last_byte(adapter.ad_address);
  uint32_t flags = 0;
  bool send_full = false;
  {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    if (adapter.ad_master & MASTER_BIT) {
      const uint8_t* master = slot_of(adapter, adapter.ad_master);
      // If the slot recorded as master is empty or no longer online, the least interval is
      // forgotten and ageing collects it again from the slots left.
      if (dg_type(master) == 0 || master[SLOT_STATE] != SLOT_ONLINE) *minimum = 0;
    }
    const uint32_t candidate = age_and_elect(adapter, minimum, now, &send_full);
    if (send_full) kind = DISCOVERY_FULL;
    if (kind == DISCOVERY_PRESENCE && answer_bit(adapter, own)) {
      adapter.ad_answer_map[own / 8] &= static_cast<uint8_t>(~(1u << (own % 8)));
      // Moves the adapter's clock by its address so that servers answering the same record do not
      // stay in step. For last byte 77 the bit is bit 5 of byte 9 and the tick becomes 17; the
      // next step then comes after 43 rounds of the broadcaster instead of 60.
      if (tick) *tick = own % 60;
      kind = DISCOVERY_FULL;
      flags |= ROLE_ANSWER;
    }
    if (ws_test(ws, OPTION_DISCOVERY_MASTER)) {
      // With the master option bit set the server still announces itself but gives up the role, so
      // discovery_notify returns without posting.
      adapter.ad_master = 0;
      flags |= ROLE_MASTER_DISABLED;
    } else if (own == candidate) {
      adapter.ad_master = candidate | MASTER_BIT;
      flags |= ROLE_SERVER | ROLE_MASTER;
    } else {
      adapter.ad_master = 0;
      flags |= ROLE_SERVER;
    }
  }
  if (ws->ws_udp_monitor_socket != -1 && (countdown == nullptr || *countdown == 0)) {
    // Reloaded before the decrement at the end of the step: with ad_interval 5 it leaves this step
    // as 4 and reaches 0 four steps later, so broadcasts go out every fifth step. 0xFFFFFFFF is
    // not counted down.
    if (countdown) *countdown = adapter.ad_interval;
    broadcast(ws, index, kind, flags, now);
  }
  start_notifier(ws, index, *minimum, counter, wait);
  if (countdown && *countdown != 0 && *countdown != 0xFFFFFFFF) --*countdown;
}

extern "C" void TvkKrnoBroadcastAndNotifyServer(KRNOWorkingSet* ws, uint32_t* tick, uint32_t* counter,
                                                uint32_t* countdown, uint32_t* minimum, uint32_t kind, uint32_t adapter,
                                                const char*, const char*, uint16_t, uint16_t wait) {
  if (ws == nullptr) return;
  // Stands in for a missing minimum; the step dereferences that pointer without testing it, unlike
  // the other three.
  uint32_t none = 0;
  discovery_step(ws, adapter, tick, counter, countdown, minimum ? minimum : &none, kind, wait != 0, current_time());
}

// Writes one group of fields per used slot, in slot order, and ends with CRLF and a NUL. The
// address in field 3 is built from the adapter's first three bytes and the slot number, and field
// 6, the minimum in minutes (300 gives 5), stands only in the first group.
size_t discovery_form(KRNOWorkingSet* ws, uint32_t index, uint32_t minimum, char* out, size_t size) {
  if (out == nullptr || size < 3 || ws->ws_adapters == nullptr || index >= ws->ws_adapter_count) return 0;
  krno_adapter& adapter = ws->ws_adapters[index];
  const uint8_t* net = bytes_of(adapter.ad_address);
  std::string form;
  bool first = true;
  for (uint32_t i = 0; i < DISCOVERY_SLOTS; ++i) {
    const uint8_t* slot = adapter.ad_slots[i];
    const uint32_t type = dg_type(slot);
    if (type == 0) continue;
    char head[96];
    std::snprintf(head, sizeof head, "&1=%08X&2=%d&3=%d.%d.%d.%u", dg_word(slot, DG_START_TIME),
                  static_cast<int8_t>(slot[SLOT_STATE]), net[0], net[1], net[2], i);
    std::string entry = (first ? "" : "&") + std::string("0=") + url_encoded(dg_text(slot, DG_DEVICE_ID)) + head;
    if (type & 0x20000000) entry += "&4=1";
    std::string name = dg_text(slot, DG_DEVICE_NAME);
    if (!name.empty()) entry += "&5=" + url_encoded(name);
    if (first) entry += "&6=" + std::to_string(minimum / 60);
    // Stops before an entry that would not fit with the CRLF and the NUL, so the form ends on a
    // whole entry; later slots are left out.
    if (form.size() + entry.size() + 2 >= size) break;
    form += entry;
    first = false;
  }
  if (form.empty()) return 0;
  form += "\r\n";
  std::memcpy(out, form.data(), form.size());
  out[form.size()] = '\0';
  return form.size();
}

namespace {

// Runs at each state change of the post. The proxy is turned off once the request is opened, and
// the status is copied to the int that discovery_notify passed as user object. A post that does
// not complete leaves its 0 there.
int notify_progress(HTTPClientPacket* client) {
  switch (KRNOClientState(client)) {
    case CLIENT_OPENED:
      KRNOClientDisableProxy(client);
      break;
    case CLIENT_CONNECTED:
      KRNOClientDisableCookie(client);
      break;
    case CLIENT_COMPLETE:
      *static_cast<int*>(KRNOClientGetUserObject(client)) = KRNOClientStatus(client);
      break;
    default:
      break;
  }
  return 1;
}

// The post targets of the adapter, copied so that no section is held while posting.
struct target {
  uint32_t address;
  uint16_t port;
  std::string path;
};

}  // namespace

// Posts the table to the adapter's active pending or approved servers, and only while this server
// is master. Targets are copied first, and list entries are looked up again by address and port
// after each post, because the list can change while the section is free.
void discovery_notify(KRNOWorkingSet* ws, uint32_t index, uint32_t minimum, uint32_t* counter) {
  if (ws->ws_adapters == nullptr || index >= ws->ws_adapter_count) return;
  krno_adapter& adapter = ws->ws_adapters[index];
  krno_discovery* d = discovery_state(ws);
  std::vector<target> targets;
  {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    if (!(adapter.ad_master & MASTER_BIT)) return;
    for (KRNOManagementServer* m = adapter_managers(adapter); m; m = m->next)
      if ((m->flags & MANAGER_ACTIVE) && (manager_state_is(m, "pending") || manager_state_is(m, "approved")))
        targets.push_back({m->address, m->port, m->path});
  }
  if (counter == nullptr || *counter == 0) {
    // The form buffer is shared by the working set; start_notifier's rule of one running notifier
    // keeps it from being overwritten during a post.
    size_t length = discovery_form(ws, index, minimum, d->form, DISCOVERY_FORM_SIZE);
    for (const target& t : targets) {
      if (ws_test(ws, WS_STOPPING) || length == 0) break;
      std::string url = "http://" + dotted(t.address) + ":" + std::to_string(t.port) + t.path;
      int status = 0;
      {
        os_section_guard hold(KRNO_CS_WORKING_SET);
        for (KRNOManagementServer* m = adapter_managers(adapter); m; m = m->next)
          if (m->address == t.address && m->port == t.port) m->status = 0;
      }
      KRNOClientPostUrlEx(ws, url.c_str(), "application/x-www-form-urlencoded", nullptr, d->form,
                          static_cast<uint32_t>(length), notify_progress, &status);
      if (DebugCategory(DEBUG_DISCOVERY)) DebugOutput("KRNONotifier: %s answered %d\n", url.c_str(), status);
      os_section_guard hold(KRNO_CS_WORKING_SET);
      for (KRNOManagementServer* m = adapter_managers(adapter); m; m = m->next) {
        if (m->address != t.address || m->port != t.port) continue;
        m->status = status;
        if (status != 0)
          m->time = current_time();
        else if (manager_state_is(m, "pending") && ws_test(ws, OPTION_AUTO_DISABLE_SERVER))
          manager_set_state(m, "disabled");
      }
    }
  }
  if (counter) {
    // Turns the least interval into runs to skip: 300 seconds gives 5, at once reduced to 4, so
    // the table is posted on every fifth run. Below 60 seconds it stays 0 and each run posts.
    if (*counter == 0) *counter = minimum / 60;
    if (*counter != 0 && *counter != 0xFFFFFFFF) --*counter;
  }
}

extern "C" void* KRNONotifier(void* argument) {
  auto* ws = static_cast<KRNOWorkingSet*>(argument);
  krno_discovery* d = discovery_state(ws);
  uint32_t adapter, minimum;
  uint32_t* counter;
  {
    // Copied before the work starts, because the fields belong to the next notifier once the mark
    // is cleared.
    os_section_guard hold(KRNO_CS_WORKING_SET);
    adapter = d->notify_adapter;
    minimum = d->notify_minimum;
    counter = d->notify_counter;
  }
  discovery_notify(ws, adapter, minimum, counter);
  os_section_guard hold(KRNO_CS_WORKING_SET);
  // Done last: it frees the slot for the next notifier and releases a start_notifier that is
  // waiting.
  ws->ws_notifier_thread = 0;
  return nullptr;
}

extern "C" void* KRNOActiveDiscoveryMonitor(void* argument) {
  auto* ws = static_cast<KRNOWorkingSet*>(argument);
  int s;
  {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    s = ws->ws_udp_monitor_socket;
  }
  // discovery_start normally has the socket ready; this opens one if it could not.
  if (s == -1) {
    ConnectUdpPort(ws, &s, -1, UDP_REUSE_ADDRESS);
    os_section_guard hold(KRNO_CS_WORKING_SET);
    ws->ws_udp_monitor_socket = s;
  }
  // A receive that waits at most a second: the loop sees a shutdown or the option going off.
  timeval wait{.tv_sec = 1, .tv_usec = 0};
  if (s != -1) OSSetSocketOptions(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  while (discovery_enabled(ws) && !ws_test(ws, WS_STOPPING) && ws->ws_udp_monitor_socket != -1) {
    uint8_t buffer[DISCOVERY_RECEIVE_SIZE] = {};
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    ssize_t n = OSReceiveFrom(s, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    // Covers the timeout, an error and an empty datagram alike; going round again rechecks the
    // loop's conditions.
    if (n <= 0) {
      OSSleep(0);
      continue;
    }
    discovery_receive(ws, from.sin_addr.s_addr, buffer, static_cast<size_t>(n), current_time());
  }
  os_section_guard hold(KRNO_CS_WORKING_SET);
  // Closes the socket only if it is still the one this thread used, so a descriptor already closed
  // or replaced elsewhere is left alone.
  if (ws->ws_udp_monitor_socket == s && s != -1) {
    OSCloseSocket(s);
    ws->ws_udp_monitor_socket = -1;
  }
  ws->ws_monitor_thread = 0;
  return nullptr;
}

extern "C" void* KRNOBroadcaster(void* argument) {
  auto* ws = static_cast<KRNOWorkingSet*>(argument);
  krno_discovery* d = discovery_state(ws);
  while (discovery_enabled(ws) && !ws_test(ws, WS_STOPPING)) {
    for (uint32_t a = 0; a < ws->ws_adapter_count && ws->ws_adapters; ++a) {
      discovery_clock& c = d->clocks[a];
      // A clock at 0 steps on the first round, then once per 60 ticks. The step may set the tick
      // itself, and the increment below then counts on from that value.
      if (c.tick % 60 == 0) {
        discovery_step(ws, a, &c.tick, &c.counter, &c.countdown, &c.minimum, c.kind, false, current_time());
        c.kind = DISCOVERY_PRESENCE;
      }
      ++c.tick;
    }
    OSSleep(1000);
  }
  os_section_guard hold(KRNO_CS_WORKING_SET);
  ws->ws_broadcaster_thread = 0;
  return nullptr;
}

void discovery_start(KRNOWorkingSet* ws) {
  if (!discovery_enabled(ws) || ws->ws_adapter_count == 0 || ws->ws_adapters == nullptr) return;
  discovery_state(ws);
  // The receive socket is there before the first step, so that the first broadcast goes out.
  int s = -1;
  bool open;
  {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    open = ws->ws_udp_monitor_socket != -1 || ws->ws_monitor_thread != 0;
  }
  if (!open && ConnectUdpPort(ws, &s, -1, UDP_REUSE_ADDRESS) != 0 && s != -1) {
    OSCloseSocket(s);
    s = -1;
  }
  os_section_guard hold(KRNO_CS_WORKING_SET);
  // Tested again because the section was free while the socket was opened; a shutdown begun
  // meanwhile must not gain new threads.
  if (ws_test(ws, WS_STOPPING)) {
    if (s != -1) OSCloseSocket(s);
    return;
  }
  if (s != -1) ws->ws_udp_monitor_socket = s;
  // Started while the section is held: the thread has to take it before clearing its id, so the id
  // stored here cannot overwrite that 0.
  if (ws->ws_monitor_thread == 0)
    ws->ws_monitor_thread = OSStartThread("KRNOActiveDiscoveryMonitor", KRNOActiveDiscoveryMonitor, ws->ws_stack_size, ws);
  if (ws->ws_broadcaster_thread == 0)
    ws->ws_broadcaster_thread = OSStartThread("KRNOBroadcaster", KRNOBroadcaster, ws->ws_stack_size, ws);
}

namespace {

char* gmt_text(uint32_t time, char* buffer, uint32_t size, const char* format, const char* none) {
  if (buffer == nullptr || size == 0) return buffer;
  if (time == 0) {
    std::snprintf(buffer, size, "%s", none);
    return buffer;
  }
  time_t t = time;
  tm parts{};
  gmtime_r(&t, &parts);
  // strftime returns 0 when the text does not fit and leaves the buffer undefined, so it is
  // emptied. "%H:%M" needs 6 bytes; a time of 3660 gives 01:01.
  if (std::strftime(buffer, size, format, &parts) == 0) buffer[0] = '\0';
  return buffer;
}

}  // namespace

extern "C" char* DiscoveryTime(uint32_t time, char* buffer, uint32_t size) {
  return gmt_text(time, buffer, size, "%H:%M", "--:--");
}

extern "C" char* UpdateDateTime(uint32_t time, char* buffer, uint32_t size) {
  return gmt_text(time, buffer, size, "%m/%d/%Y %H:%M", "--/--/---- --:--");
}
