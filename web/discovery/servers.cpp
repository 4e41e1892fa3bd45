// The management-server lists and their state texts.
#include "web/discovery/servers.h"

#include <cstring>
#include <ctime>
#include <string>

#include "web/os/text.h"
#include "web/os/thread.h"

namespace {

// Keeps each adapter's linked list of management servers, the targets of the discovery posts, and
// the state word stored in each entry's text. Entries are added or revived when a server is named,
// and change state through registration calls and post results. The extern "C" functions that
// touch a list check the adapter and then take KRNO_CS_WORKING_SET; the helpers take no lock and
// rely on the caller's. The state is a "server=word" entry within a text that may hold other parts
// separated by semicolons, so it is read and replaced by searching.
constexpr const char* MANAGER_PATH = "/ActiveDiscovery";
constexpr const char* STATE_KEY = "server=";

uint32_t now() { return static_cast<uint32_t>(std::time(nullptr)); }

bool valid_adapter(const KRNOWorkingSet* ws, uint32_t adapter) {
  return ws != nullptr && ws->ws_adapters != nullptr && adapter < ws->ws_adapter_count;
}

// Address or host name is enough for a match, so a server that changed one of them is still found,
// but port and path must agree as well. The port is cut to 16 bits because entries store it that
// way.
KRNOManagementServer* find(krno_adapter& adapter, const char* host_name, uint32_t address, uint32_t port) {
  for (KRNOManagementServer* m = adapter_managers(adapter); m; m = m->next) {
    const bool same = m->address == address || (host_name && std::strcmp(m->host_name, host_name) == 0);
    if (same && m->port == (port & 0xFFFF) && std::strcmp(m->path, MANAGER_PATH) == 0) return m;
  }
  return nullptr;
}

// A fresh entry: appended while the list has room, else the one heard from longest ago.
KRNOManagementServer* make_entry(KRNOWorkingSet* ws, krno_adapter& adapter) {
  uint32_t count = 0;
  KRNOManagementServer* oldest = nullptr;
  // Points at the list head first and then at the last next field, so appending to an empty list
  // needs no special case.
  KRNOManagementServer** tail = reinterpret_cast<KRNOManagementServer**>(&adapter.ad_management_servers);
  for (KRNOManagementServer* m = adapter_managers(adapter); m; m = m->next) {
    ++count;
    if (oldest == nullptr || m->time < oldest->time) oldest = m;
    tail = &m->next;
  }
  KRNOManagementServer* entry;
  if (count >= MANAGERS_PER_ADAPTER) {
    entry = oldest;
    // The reused entry keeps its place in the chain, so its link must survive the clearing. The
    // cleared flags make TvkKrnoAddManagementServer report it as new.
    KRNOManagementServer* next = entry->next;
    std::memset(entry, 0, sizeof *entry);
    entry->next = next;
  } else {
    entry = static_cast<KRNOManagementServer*>(ws_alloc(ws, sizeof(KRNOManagementServer)));
    *tail = entry;
  }
  entry->path = MANAGER_PATH;
  os_copy_text(entry->state, sizeof entry->state, "server=pending");
  return entry;
}

}  // namespace

bool manager_state_is(const KRNOManagementServer* entry, const char* word) {
  std::string wanted = std::string(STATE_KEY) + word;
  // The key is part of the search, so "registered" does not match "server=unregistered".
  return std::strstr(entry->state, wanted.c_str()) != nullptr;
}

void manager_set_state(KRNOManagementServer* entry, const char* word) {
  // What remains of the text without its state entry, then the new entry.
  char rest[sizeof entry->state];
  os_copy_text(rest, sizeof rest, entry->state);
  if (char* at = std::strstr(rest, STATE_KEY)) {
    const char* end = std::strchr(at, ';');
    // Closes the gap with memmove as the ranges overlap; the + 1 carries the NUL along.
    std::memmove(at, end ? end : at + std::strlen(at), std::strlen(end ? end : at + std::strlen(at)) + 1);
  }
  // An emptied text starts with ";": "server=pending" set to "approved" gives ";server=approved",
  // and a later change keeps that single semicolon.
  std::string text = std::string(rest[0] ? rest : ";") + STATE_KEY + word;
  os_copy_text(entry->state, sizeof entry->state, text.c_str());
}

extern "C" {

int TvkKrnoAddManagementServer(KRNOWorkingSet* ws, uint32_t adapter, const char* host_name, uint32_t address,
                               uint32_t port, int refresh) {
  if (!valid_adapter(ws, adapter)) return 0;
  const char* name = host_name ? host_name : "";
  os_section_guard hold(KRNO_CS_WORKING_SET);
  krno_adapter& a = ws->ws_adapters[adapter];
  KRNOManagementServer* entry = find(a, name, address, port);
  if (entry == nullptr) {
    entry = make_entry(ws, a);
    os_copy_text(entry->host_name, sizeof entry->host_name, name);
    entry->address = address;
    entry->port = static_cast<uint16_t>(port);
  } else if (refresh) {
    os_copy_text(entry->host_name, sizeof entry->host_name, name);
    if (address != 0) entry->address = address;
    if (manager_state_is(entry, "unregistered")) manager_set_state(entry, "pending");
  }
  entry->time = now();
  entry->status = 0;
  if (manager_state_is(entry, "disabled")) manager_set_state(entry, "pending");
  const bool was_active = (entry->flags & MANAGER_ACTIVE) != 0;
  entry->flags |= MANAGER_ACTIVE;
  // 1 means the entry was not active before, 0 that it was known already or the adapter is
  // invalid.
  return was_active ? 0 : 1;
}

int TvkKrnoUnRegisterManagementServer(KRNOWorkingSet* ws, uint32_t adapter, const char* host_name,
                                      uint32_t address, uint32_t port) {
  if (!valid_adapter(ws, adapter)) return 0;
  os_section_guard hold(KRNO_CS_WORKING_SET);
  KRNOManagementServer* entry = find(ws->ws_adapters[adapter], host_name ? host_name : "", address, port);
  if (entry == nullptr) return 0;
  entry->time = now();
  entry->status = 0;
  // Time and status are renewed in any case, but only a pending entry becomes unregistered and
  // returns 1.
  if (!manager_state_is(entry, "pending")) return 0;
  manager_set_state(entry, "unregistered");
  return 1;
}

void ModifyManagementServer(KRNOWorkingSet* ws, uint32_t adapter, uint32_t address, uint32_t port, const char* word) {
  if (!valid_adapter(ws, adapter) || word == nullptr) return;
  os_section_guard hold(KRNO_CS_WORKING_SET);
  for (KRNOManagementServer* m = adapter_managers(ws->ws_adapters[adapter]); m; m = m->next) {
    if (m->address == address && m->port == (port & 0xFFFF)) {
      manager_set_state(m, word);
      return;
    }
  }
}

int VerifyManagementServer(KRNOWorkingSet*, const char* host_name, uint32_t, uint32_t) {
  return host_name != nullptr && host_name[0] != '\0' ? 1 : 0;
}

// Copies the word after "server=" up to the next semicolon. A word that does not fit with its NUL
// gives an empty text, not a cut one: "pending" needs a size of 8.
char* GetServerEvent(const char* state, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  buffer[0] = '\0';
  const char* at = state ? std::strstr(state, STATE_KEY) : nullptr;
  if (at == nullptr) return buffer;
  at += std::strlen(STATE_KEY);
  size_t n = std::strcspn(at, ";");
  if (n < size) {
    if (n > 0) std::memcpy(buffer, at, n);
    buffer[n] = '\0';
  }
  return buffer;
}

}  // extern "C"
