// Host information: fixed texts from uname at creation, the telnet probe on every pass.
#include "agents/host/info.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "agentlib/registry.h"
#include "agents/host/host.h"
#include "agentlib/agent/runtime.h"

namespace {

// Keeps the single object host/info. At start create_info fills in the texts that do not change,
// and do_info updates the telnet state then and on each poll. The port comes from the services
// database and is tested by trying to bind it. The uname call and the port lookup sit behind
// pointers that can be replaced.
constexpr int text_size = 256;

struct info_data {
  char name[text_size];
  char version[text_size];
  char description[text_size];
  int32_t os_type;
  int32_t telnet;
  char role[text_size];
};
static_assert(sizeof(info_data) == 1032);

constexpr host_attribute info_attributes[] = {
    {.name = "tvkHoName", .size = text_size, .type = STRING, .access = RD,
     .offset = offsetof(info_data, name)},
    {.name = "tvkHoVersion", .size = text_size, .type = STRING, .access = RD,
     .offset = offsetof(info_data, version)},
    {.name = "tvkHoDesc", .size = text_size, .type = STRING, .access = RD,
     .offset = offsetof(info_data, description)},
    {.name = "tvkHoOsType", .size = 4, .type = SIGNED, .access = RD,
     .offset = offsetof(info_data, os_type)},
    {.name = "tvkHoTelnet", .size = 4, .type = SIGNED, .access = RD,
     .offset = offsetof(info_data, telnet)},
    // Written by stations; the runtime stores the value (no handler).
    {.name = "tvkHoSystemRole", .size = text_size, .type = STRING, .access = RD_WR,
     .offset = offsetof(info_data, role)},
};

constexpr int telnet_running = 2;
constexpr int telnet_not_running = 3;

// s_port holds the port in network byte order, so it is converted before being returned; -1 means
// there is no telnet entry.
int services_telnet_port() {
  struct servent* service = getservbyname("telnet", "tcp");
  if (service == nullptr) return -1;
  return ntohs(static_cast<uint16_t>(service->s_port));
}

int (*uname_call)(struct utsname*) = ::uname;
int (*telnet_port)() = services_telnet_port;

int create_info() {
  OBJECT_T* object = host_create_object("info", 0, sizeof(info_data), info_attributes);
  if (object == nullptr) return -1;
  auto* data = reinterpret_cast<info_data*>(object_data(object));

  struct utsname names{};
  // names is zeroed, so a failed call leaves empty texts rather than stray bytes.
  uname_call(&names);
  char release[sizeof names.release + sizeof names.version + 2];
  // Release 5 with version 6.0.0 gives "5v6.0.0", which contains "6.0.0" and so selects SCO_SV;
  // the version text becomes "Release: 5v6.0.0".
  std::snprintf(release, sizeof release, "%sv%s", names.release, names.version);
  std::snprintf(data->name, text_size, "%s",
                std::strstr(release, "6.0.0") != nullptr ? "SCO_SV" : "UnixWare");
  std::snprintf(data->version, text_size, "Release: %s", release);
  std::snprintf(data->description, text_size, "Host Name: %s", names.nodename);
  data->os_type = 5;
  return 0;
}

}  // namespace

void info_set_uname(int (*call)(struct utsname*)) { uname_call = call ? call : ::uname; }

void info_set_telnet_port(int (*lookup)()) {
  telnet_port = lookup ? lookup : services_telnet_port;
}

// Nothing is listened on or connected to: the bind alone decides, and close gives the port back at
// once. A bind that fails for any reason counts as running, a socket that cannot be made as not
// running.
int info_probe_port(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return telnet_not_running;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  int result = telnet_not_running;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    result = telnet_running;
  close(fd);
  return result;
}

int do_info(int create) {
  if (create && create_info() != 0) return -1;
  char name[OBJECT_NAME_SIZE];
  std::snprintf(name, sizeof name, "%s/%s", "host", "info");
  OBJECT_T* object = find_object(&object_list, 0, name);
  if (object == nullptr) return -1;
  auto* data = reinterpret_cast<info_data*>(object_data(object));
  int port = telnet_port();
  data->telnet = port >= 0 ? info_probe_port(port) : telnet_not_running;
  // Also the first write of the fixed texts, as create_info does not log the object itself. role
  // is not touched here, so a station's value stays.
  log_data(object);
  return 0;
}
