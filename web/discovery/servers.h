// The management servers of each adapter: announced by neighbours' full records and
// registered through the proxy extension; the master posts its adapter's table to them.
#pragma once

#include <cstdint>

#include "web/records/workingset.h"

enum : uint32_t { MANAGER_ACTIVE = 0x1 };

// No adapter keeps more entries than this: a sender on the subnet cannot grow the list
// without end. A new entry then takes the place of the one heard from longest ago.
constexpr uint32_t MANAGERS_PER_ADAPTER = 16;

struct KRNOManagementServer {
  KRNOManagementServer* next;
  char host_name[64];
  uint32_t address;  // network order
  uint16_t port;
  const char* path;  // "/ActiveDiscovery"
  uint32_t flags;
  char state[64];  // "server=pending", later ";server=<word>"
  uint32_t time;   // last registration or answered notification
  int32_t status;  // HTTP status of the last notification, 0 when none
};

inline KRNOManagementServer* adapter_managers(const krno_adapter& adapter) {
  return static_cast<KRNOManagementServer*>(adapter.ad_management_servers);
}

// The state entry changed to the word, kept in the field's size.
void manager_set_state(KRNOManagementServer* entry, const char* word);
// True when the state text names the word ("server=pending" for "pending").
bool manager_state_is(const KRNOManagementServer* entry, const char* word);

extern "C" {

// Each takes critical section 2; the adapter index is checked.
int TvkKrnoAddManagementServer(KRNOWorkingSet* ws, uint32_t adapter, const char* host_name, uint32_t address,
                               uint32_t port, int refresh);
int TvkKrnoUnRegisterManagementServer(KRNOWorkingSet* ws, uint32_t adapter, const char* host_name,
                                      uint32_t address, uint32_t port);
void ModifyManagementServer(KRNOWorkingSet* ws, uint32_t adapter, uint32_t address, uint32_t port, const char* word);
int VerifyManagementServer(KRNOWorkingSet* ws, const char* host_name, uint32_t address, uint32_t port);

// The text after "server=" into the buffer; empty when absent or when it does not fit.
char* GetServerEvent(const char* state, char* buffer, uint32_t size);

}
