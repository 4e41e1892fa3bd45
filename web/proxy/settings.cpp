// The settings of the login, options and device pages.
#include "web/proxy/settings.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "web/config/configuration.h"
#include "web/config/inifile.h"
#include "web/config/options.h"
#include "web/debug/debug.h"
#include "web/discovery/discovery.h"
#include "web/discovery/servers.h"
#include "web/http/arguments.h"
#include "web/os/text.h"
#include "web/os/thread.h"
#include "web/proxy/proxy.h"
#include "web/security/session.h"

namespace {

// Applies posted form arguments to the working set one at a time, then acts on what they add up
// to. An argument is handled on the spot, gathered into a registration, or handed on as a user
// option. After the loop a complete registration is verified and recorded, and changed options are
// saved and discovery is restarted. The step that applies a single argument runs under section 2,
// which is left again before the option, server table and discovery calls are made.
constexpr size_t NAME_LIMIT = 63;

bool trace() { return DebugCategory(DEBUG_ISAPI | DEBUG_DISCOVERY) != 0; }

bool starts(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// What the walk found for a management server's registration.
struct registration {
  // Stays -1 until an IPAddress argument matches one of this host's adapters; while it is negative
  // nothing is registered.
  int adapter = -1;
  // Kept apart from the number, so that "Port=0" still counts as a port given.
  bool port_named = false;
  uint32_t port = 0;
  std::string host_name;
  bool device_changed = false;
  bool options_changed = false;
};

// Takes the address in network byte order and gives its index in ws_adapters, or -1 when none
// matches or there is no table.
int adapter_of(const KRNOWorkingSet* ws, uint32_t address) {
  for (uint32_t i = 0; i < ws->ws_adapter_count && ws->ws_adapters; ++i)
    if (ws->ws_adapters[i].ad_address == address) return static_cast<int>(i);
  return -1;
}

void login_page(EXTENSION_CONTROL_BLOCK* ecb, std::string* redirect) {
  const HTTPRequestPacket* request = ecb->ConnID;
  // Without an extension the base is empty and the target is plain "/tvklogin.htm".
  if (redirect) *redirect = std::string(request->rq_extension ? request->rq_extension->UrlBase : "") + "/tvklogin.htm";
}

// One argument under section 2; false when it is an option, applied after the section is left.
bool apply(EXTENSION_CONTROL_BLOCK* ecb, const char* argument, bool administrator, registration* found,
           std::string* redirect, uint32_t* result) {
  HTTPRequestPacket* request = ecb->ConnID;
  KRNOWorkingSet* ws = request->rq_ws;
  int id = request->rq_connection;
  // The host-wide login rule is the administrator's to change.
  if (std::strcmp(argument, "LoginRequired=yes") == 0) {
    // True drops the argument without effect; false would pass it on as a user option.
    if (!administrator) return true;
    ws_set(ws, PROXY_LOGIN_REQUIRED);
    TvkKrnoSetLoginInProgress(request);
    login_page(ecb, redirect);
    *result = KRNO_LOGIN_REQUIRED;
  } else if (std::strcmp(argument, "LoginRequired=no") == 0) {
    if (!administrator) return true;
    ws_clear(ws, PROXY_LOGIN_REQUIRED);
    login_page(ecb, redirect);
  } else if (std::strcmp(argument, "Login=yes") == 0) {
    *result = KRNO_LOGIN_REQUIRED;
  } else if (starts(argument, "RedirectUrl=") || starts(argument, "RedirectQueryString=")) {
    // The status redirection's URL and query are the request's own (see StringRedirectUrl).
  } else if (starts(argument, "DeviceId=")) {
    const char* value = argument + 9;
    // The id can be set only while it still equals the system name. With both "HOSTA",
    // "DeviceId=NODE1" takes effect, and a following "DeviceId=NODE2" is ignored because the id no
    // longer matches.
    if (!administrator || stricmp(ws->ws_device_id, ws->ws_system_name) != 0) return true;
    // A value that differs from the present id only in letter case is no change.
    bool changed = std::strlen(value) != std::strlen(ws->ws_device_id) || stricmp(value, ws->ws_device_id) != 0;
    if (changed) {
      char copy[NAME_LIMIT + 1];
      os_copy_text(copy, sizeof copy, value);
      os_copy_text(ws->ws_device_id, sizeof ws->ws_device_id, copy);
      found->device_changed = true;
    }
    if (trace()) DebugOutput("SetObjectWorkingSet[%08X]: DeviceId '%s'%s\n", id, ws->ws_device_id, changed ? " new" : "");
  } else if (starts(argument, "IPAddress=")) {
    int a[4] = {0, 0, 0, 0};
    if (std::sscanf(argument + 10, "%d.%d.%d.%d", &a[0], &a[1], &a[2], &a[3]) == 4 && (a[0] | a[1] | a[2] | a[3]) != 0) {
      uint8_t bytes[4] = {static_cast<uint8_t>(a[0]), static_cast<uint8_t>(a[1]), static_cast<uint8_t>(a[2]),
                          static_cast<uint8_t>(a[3])};
      uint32_t address = 0;
      std::memcpy(&address, bytes, sizeof address);
      found->adapter = adapter_of(ws, address);
      if (trace())
        DebugOutput("SetObjectWorkingSet[%08X]: ipAddress '%08X' useAdapter %d\n", id, ntohl(address), found->adapter);
    }
  } else if (starts(argument, "Port=")) {
    int port = 0;
    if (std::sscanf(argument + 5, "%d", &port) == 1) {
      found->port_named = true;
      found->port = static_cast<uint32_t>(port);
      if (trace()) DebugOutput("SetObjectWorkingSet[%08X]: port '%d'\n", id, port);
    }
  } else if (starts(argument, "Certificate=")) {
    if (trace()) DebugOutput("SetObjectWorkingSet[%08X]: certificate '%s'\n", id, argument + 12);
  } else if (starts(argument, "HostName=")) {
    // Cut to 63 characters; an empty name later keeps the registration from being made.
    found->host_name = std::string(argument + 9).substr(0, NAME_LIMIT);
    if (trace()) DebugOutput("SetObjectWorkingSet[%08X]: hostname '%s'\n", id, found->host_name.c_str());
  } else {
    // Only an administrator's argument with a '=' is reported as an option. The caller relies on
    // this when it splits the text at that '=' without looking for null.
    return !(administrator && std::strchr(argument, '=') != nullptr);
  }
  return true;
}

// "Server:adapter:address:port=state": an administrator's change of a management server's
// state. Outside section 2: the table takes it itself.
void modify_server(HTTPRequestPacket* request, const char* argument) {
  unsigned adapter = 0;
  unsigned address = 0;
  unsigned port = 0;
  int used = 0;
  // The count from %n is stored only once the '=' has matched, so a zero means it was missing even
  // though three numbers were read. For "Server:0:16777343:8080=on" it is 16, and the word starts
  // at offset 23, at "on".
  if (std::sscanf(argument + 7, "%u:%u:%u=%n", &adapter, &address, &port, &used) != 3 || used == 0) return;
  const char* word = argument + 7 + used;
  if (trace())
    DebugOutput("SetObjectWorkingSet[%08X]: serverAddress '%08X' serverPort %d %s\n", request->rq_connection,
                ntohl(address), static_cast<int>(port), word);
  ModifyManagementServer(request->rq_ws, adapter, address, port, word);
}

// A management server's registration (or, for "/Proxy/UnRegisterKRNA", its end) from the
// request's peer, and the servers of its adapter told of it.
void register_server(EXTENSION_CONTROL_BLOCK* ecb, const registration& found) {
  // The server's address is taken from the connection's peer; the posted IPAddress only selects
  // the local adapter. Nothing below runs unless the verification accepts name, address and port
  // together.
  HTTPRequestPacket* request = ecb->ConnID;
  KRNOWorkingSet* ws = request->rq_ws;
  uint32_t peer = 0;
  std::memcpy(&peer, request->rq_peer_address, sizeof peer);
  if (!VerifyManagementServer(ws, found.host_name.c_str(), peer, found.port)) return;
  if (found.device_changed) {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    TvkKrnoUpdateConfiguration(ws, 0);
  }
  // The cast keeps the value because the caller has already ruled out a negative adapter.
  const auto adapter = static_cast<uint32_t>(found.adapter);
  const char* url = request->rq_url ? request->rq_url : "";
  // The 21 characters are the whole literal, so a longer URL, or one in other letter case, also
  // ends the registration.
  if (strnicmp(url, "/Proxy/UnRegisterKRNA", 21) == 0) {
    TvkKrnoUnRegisterManagementServer(ws, adapter, found.host_name.c_str(), peer, found.port);
    return;
  }
  bool made_active = TvkKrnoAddManagementServer(ws, adapter, found.host_name.c_str(), peer, found.port, 1) != 0;
  for (uint32_t i = 0; i < ws->ws_adapter_count; ++i) {
    // A new active server concerns its own adapter only, a new device id concerns them all. With
    // three adapters and a registration on adapter 1, only 1 is told; if the id changed too, 0, 1
    // and 2 are told.
    bool tell = i == adapter ? made_active || found.device_changed : found.device_changed;
    if (tell) TvkKrnoBroadcastAndNotifyServer(ws, nullptr, nullptr, nullptr, nullptr, 2, i, "", "", 0, 0);
  }
}

}  // namespace

uint32_t SetObjectWorkingSet(EXTENSION_CONTROL_BLOCK* ecb, std::string* redirect) {
  HTTPRequestPacket* request = ecb->ConnID;
  KRNOWorkingSet* ws = request->rq_ws;
  if (redirect) redirect->clear();
  // Asked once, before the first argument, so that one answer governs the whole request.
  bool administrator = TvkKrnoIsAdministratorGroup(request) != 0;
  uint32_t result = HSE_STATUS_SUCCESS;
  registration found;
  int32_t count = 0;
  const char* const* arguments = form_arguments(ecb, &count);
  for (int32_t i = 0; i < count; ++i) {
    if (starts(arguments[i], "Server:")) {
      if (administrator) modify_server(request, arguments[i]);
      // Also reached without administrator rights, which drops the argument before it can be taken
      // for an option.
      continue;
    }
    bool done;
    {
      // Held for one argument at a time and released at the closing brace, so the option call
      // below runs without it.
      os_section_guard hold(KRNO_CS_WORKING_SET);
      done = apply(ecb, arguments[i], administrator, &found, redirect, &result);
    }
    if (done) continue;
    // Split at the first '=', so "A=b=c" gives the name "A" and the value "b=c".
    std::string name(arguments[i], std::strchr(arguments[i], '='));
    TvkKrnoConfigureUserOptions(ws, name.c_str(), std::strchr(arguments[i], '=') + 1);
    found.options_changed = true;
  }
  // A management server's registration: an adapter, a port and a name.
  if (found.adapter >= 0 && found.port_named && !found.host_name.empty()) register_server(ecb, found);
  // Saved once after the loop, however many options were posted, and before discovery restarts.
  if (found.options_changed) {
    TvkKrnoSaveTvkkrndIniFile(ws);
    if (proxy_server().configure_discovery) proxy_server().configure_discovery(ws);
  }
  return result;
}
