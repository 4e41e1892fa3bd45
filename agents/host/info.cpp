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

constexpr int telnet_running = 2;
constexpr int telnet_not_running = 3;

int services_telnet_port() {
  struct servent* service = getservbyname("telnet", "tcp");
  if (service == nullptr) return -1;
  return ntohs(static_cast<uint16_t>(service->s_port));
}

int (*uname_call)(struct utsname*) = ::uname;
int (*telnet_port)() = services_telnet_port;

int create_info() {
  char path[OBJECT_PATH_SIZE];
  std::snprintf(path, sizeof path, "%s/%s", host_directory(), "info");
  OBJECT_T* object =
      create_object(&object_list, next_object_id(), path, 0, sizeof(info_data), 6);
  if (object == nullptr) return -1;
  ITEM_T* items = object_items(object);
  auto* data = reinterpret_cast<info_data*>(object_data(object));
  define_item(0, &items[0], "tvkHoName", text_size, STRING, RD, ENABLED, data->name,
              nullptr);
  define_item(1, &items[1], "tvkHoVersion", text_size, STRING, RD, ENABLED, data->version,
              nullptr);
  define_item(2, &items[2], "tvkHoDesc", text_size, STRING, RD, ENABLED, data->description,
              nullptr);
  define_item(3, &items[3], "tvkHoOsType", 4, SIGNED, RD, ENABLED, &data->os_type, nullptr);
  define_item(4, &items[4], "tvkHoTelnet", 4, SIGNED, RD, ENABLED, &data->telnet, nullptr);
  define_item(5, &items[5], "tvkHoSystemRole", text_size, STRING, RD_WR, ENABLED, data->role,
              nullptr);

  struct utsname names{};
  uname_call(&names);
  char release[sizeof names.release + sizeof names.version + 2];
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
  log_data(object);
  return 0;
}
