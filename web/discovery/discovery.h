// Discovery: the servers of a subnet announce themselves by UDP to the HTTP port, keep a
// table of 256 slots per adapter (one per last address byte), age the slots, elect one
// master per subnet, and the master posts the adapter's table to the management servers
// the neighbours named. Runs only in the process that owns the well-known port and only
// with ActiveDiscovery on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "web/records/workingset.h"

// Flags of ConnectUdpPort.
enum : uint32_t { UDP_REUSE_ADDRESS = 0x4, UDP_BROADCAST = 0x20 };

// The notification form buffer's size.
constexpr size_t DISCOVERY_FORM_SIZE = 0xBC00;

// One adapter's clock: the broadcaster's tick, the next step's kind, the notifier's
// counter, the broadcast countdown and the least interval of the neighbours (seconds).
struct discovery_clock {
  uint32_t tick;
  uint32_t kind;
  uint32_t counter;
  uint32_t countdown;
  uint32_t minimum;
};

// What discovery keeps per working set beside the adapters' tables.
struct krno_discovery {
  char* form;  // DISCOVERY_FORM_SIZE bytes
  discovery_clock* clocks;  // one per adapter
  // The running notifier's arguments.
  uint32_t notify_minimum;
  uint32_t* notify_counter;
  uint32_t notify_adapter;
};

// The discovery state, made on first use (under section 2 or before threads run).
krno_discovery* discovery_state(KRNOWorkingSet* ws);

// True while this process owns the well-known port and ActiveDiscovery is on.
bool discovery_enabled(const KRNOWorkingSet* ws);

// The adapter whose /24 subnet holds the address (network order), -1 for none.
int discovery_adapter_of(const KRNOWorkingSet* ws, uint32_t address);

// One received datagram from the sender (network order) at the time: stored in the slot of
// the sender's last address byte when it is a whole datagram from an adapter's subnet,
// recorded in discover.dat when it comes from elsewhere and FullDiscovery is on. True when
// it was kept somewhere.
bool discovery_receive(KRNOWorkingSet* ws, uint32_t sender, const uint8_t* bytes, size_t length, uint32_t now);

// Where an adapter's broadcasts go: its interface's broadcast address; 127.255.255.255 for
// a loopback address; else its address with the last byte 255. Never 255.255.255.255: a
// server's announcements stay on its own subnets.
uint32_t discovery_broadcast_address(uint32_t adapter_address);

// One ageing, election, broadcast and notification step for an adapter at the time.
void discovery_step(KRNOWorkingSet* ws, uint32_t adapter, uint32_t* tick, uint32_t* counter, uint32_t* countdown,
                    uint32_t* minimum, uint32_t kind, bool wait, uint32_t now);

// Starts the monitor and the broadcaster when they do not run and discovery is enabled.
void discovery_start(KRNOWorkingSet* ws);

// The notification form of the adapter's table; empty when there is nothing to send.
// Texts are URL-encoded; the form never grows beyond DISCOVERY_FORM_SIZE.
size_t discovery_form(KRNOWorkingSet* ws, uint32_t adapter, uint32_t minimum, char* out, size_t size);

// The posts of one notifier run for the adapter, on the calling thread.
void discovery_notify(KRNOWorkingSet* ws, uint32_t adapter, uint32_t minimum, uint32_t* counter);

extern "C" {

int ConnectUdpPort(KRNOWorkingSet* ws, int* socket, int adapter, uint32_t flags);
// The step as the proxy extension's registration query calls it (null counter and countdown
// there); the texts are not used.
void TvkKrnoBroadcastAndNotifyServer(KRNOWorkingSet* ws, uint32_t* tick, uint32_t* counter, uint32_t* countdown,
                                     uint32_t* minimum, uint32_t kind, uint32_t adapter, const char* text1,
                                     const char* text2, uint16_t word, uint16_t wait);

void* KRNOActiveDiscoveryMonitor(void* ws);
void* KRNOBroadcaster(void* ws);
void* KRNONotifier(void* ws);

// "%H:%M" of the GMT time, "--:--" for 0; "%m/%d/%Y %H:%M", "--/--/---- --:--" for 0.
char* DiscoveryTime(uint32_t time, char* buffer, uint32_t size);
char* UpdateDateTime(uint32_t time, char* buffer, uint32_t size);

}
