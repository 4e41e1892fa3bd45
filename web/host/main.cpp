// tvkwebhost: a host daemon for libtvkkrno. It loads the library, checks the interface
// version of every function it calls, starts one server from its options, registers the
// extensions named on the command line, prints the server's URL, waits for SIGTERM or
// SIGINT (or a shutdown request the server receives) and shuts the server down.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <malloc.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "web/host/extensions.h"
#include "web/isapi.h"
#include "web/startup.h"

namespace {

const char* const PROGRAM = "tvkwebhost";
constexpr uint32_t INTERFACE_MAJOR = 1;  // the interface version this host is written for
constexpr uint32_t INTERFACE_MINOR = 3;
// malloc arenas the request threads share. One per thread (glibc's default, up to eight a
// core) keeps each thread's pools and strings apart, some 100 kB a thread; one for all
// makes the threads queue for it. An arena count set in the environment still decides.
constexpr int MALLOC_ARENAS = 2;

// The limit must be set while the process still has one thread: lowering it later does not remove
// arenas that threads already made.
void limit_arenas() {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr || (tunables && std::strstr(tunables, "malloc.arena_max")))
    return;
  mallopt(M_ARENA_MAX, MALLOC_ARENAS);
}

struct KRNOWorkingSet;

// Filled by load() through dlsym. Once load() succeeds the first five pointers have been looked up
// and the first four are known to be non-null; register_extension and export_tags may be null and
// are tested before each use.
struct library {
  int (*verify)(uint32_t*, uint32_t*, const char*);
  int (*startup)(const KRNOStartupRecord*, KRNOWorkingSet**);
  int (*shutdown)(KRNOWorkingSet*);
  int (*wait)(KRNOWorkingSet*);
  int (*signal)(KRNOWorkingSet*);
  int (*register_extension)(KRNOWorkingSet*, KRNOIsapiExtension*);
  int (*export_tags)(KRNOWorkingSet*, const char*, const KRNOHtmlTags*);
};

struct options {
  std::string library = TVK_KRNO_LIBRARY;
  std::string address = "127.0.0.1";
  std::string host_name;
  std::string name = PROGRAM;
  std::string wbem;
  std::string base = "/opt/torvek/web";
  std::string debug;
  std::string url_file;
  uint16_t port = 0;
  uint16_t first = 0;
  uint16_t last = 0;
  uint32_t flags = 0;
  std::vector<std::string> extensions;
};

// The extension list goes out only with -h, which prints to stdout; a usage error prints the short
// form to stderr.
void usage(FILE* out) {
  std::fprintf(out,
               "usage: %s [-a ADDRESS|any] [-p PORT] [-r FIRST-LAST] [-P] [-W] [-n NAME]\n"
               "          [-H HOSTNAME] [-w WBEM-DIR] [-e EXTENSION-BASE] [-d DEBUG]\n"
               "          [-u URL-FILE] [-l LIBRARY] [-x EXTENSION]...\n",
               PROGRAM);
  if (out != stdout) return;
  std::fprintf(out, "extensions:");
  if (host_extensions().empty()) std::fprintf(out, " none");
  std::fprintf(out, "\n");
  for (const auto& row : host_extensions()) std::fprintf(out, "  %-16s %s\n", row.name, row.description);
}

// Takes a whole decimal number from 0 to 65535 and leaves *port alone on failure. Empty text stops
// at end == text, "80x" at the trailing character, and a number too large for long is clamped by
// strtol and so fails the upper bound.
bool read_port(const char* text, uint16_t* port) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

// Returns 0 to go on, 1 when help was printed and 2 for bad usage; main turns these into exit
// codes 0 and 2.
int parse(int argc, char** argv, options* o) {
  int c;
  while ((c = getopt(argc, argv, "a:p:r:PWn:H:w:e:d:u:l:x:h")) != -1) {
    switch (c) {
      case 'a': o->address = optarg; break;
      case 'p':
        if (!read_port(optarg, &o->port)) return 2;
        break;
      case 'r': {
        std::string range = optarg;
        // "8000-8010" gives first 8000 and last 8010. "8000" has no dash, and "8000-" leaves an
        // empty second part that read_port refuses. The order of the two numbers is not checked
        // here.
        size_t dash = range.find('-');
        if (dash == std::string::npos || !read_port(range.substr(0, dash).c_str(), &o->first) ||
            !read_port(range.substr(dash + 1).c_str(), &o->last))
          return 2;
        break;
      }
      case 'P': o->flags |= STARTUP_PRIVATE; break;
      case 'W': o->flags |= STARTUP_WELL_KNOWN_FIRST; break;
      case 'n': o->name = optarg; break;
      case 'H': o->host_name = optarg; break;
      case 'w': o->wbem = optarg; break;
      case 'e': o->base = optarg; break;
      case 'd': o->debug = optarg; break;
      case 'u': o->url_file = optarg; break;
      case 'l': o->library = optarg; break;
      case 'x': o->extensions.push_back(optarg); break;
      case 'h': usage(stdout); return 1;
      default: return 2;
    }
  }
  if (optind != argc) return 2;
  return 0;
}

// Refuses a value that does not fit instead of cutting it. The >= keeps room for the NUL: a field
// of 16 bytes takes at most 15 characters.
bool copy_field(char* field, size_t size, const std::string& value, const char* what) {
  if (value.size() >= size) {
    std::fprintf(stderr, "%s: %s too long (at most %zu characters)\n", PROGRAM, what, size - 1);
    return false;
  }
  std::memcpy(field, value.c_str(), value.size() + 1);
  return true;
}

bool build_record(const options& o, KRNOStartupRecord* record) {
  *record = KRNOStartupRecord{};
  record->sr_size = sizeof *record;
  record->sr_flags = o.flags;
  record->sr_preferred_port = o.port;
  record->sr_first_port = o.first;
  record->sr_last_port = o.last;
  // The && chain stops at the first field that is too long, so one message is printed.
  bool ok = copy_field(record->sr_server_name, sizeof record->sr_server_name, o.name, "name") &&
            copy_field(record->sr_wbem_directory, sizeof record->sr_wbem_directory, o.wbem, "WBEM directory") &&
            copy_field(record->sr_extension_base, sizeof record->sr_extension_base, o.base, "extension base") &&
            copy_field(record->sr_debug, sizeof record->sr_debug, o.debug, "debug text") &&
            copy_field(record->sr_host_version, sizeof record->sr_host_version, "1.0", "version");
  if (!ok) return false;
  // "any": the machine's own name and every address; otherwise the given address only.
  if (o.address != "any") {
    in_addr parsed{};
    // Only a dotted IPv4 address passes, not a host name. The parsed form serves this check alone;
    // the record gets the text.
    if (inet_pton(AF_INET, o.address.c_str(), &parsed) != 1) {
      std::fprintf(stderr, "%s: not an IPv4 address: %s\n", PROGRAM, o.address.c_str());
      return false;
    }
    record->sr_flags |= STARTUP_GIVEN_HOST;
    ok = copy_field(record->sr_host_address, sizeof record->sr_host_address, o.address, "address") &&
         copy_field(record->sr_host_name, sizeof record->sr_host_name, o.host_name, "host name");
  }
  return ok;
}

// F is deduced from the struct field, so dlsym's untyped result takes whatever signature the field
// declares. Nothing here can check that signature against the library. A missing symbol leaves
// null in the field.
template <typename F>
bool bind_function(void* handle, const char* name, F* out) {
  *out = reinterpret_cast<F>(dlsym(handle, name));
  return *out != nullptr;
}

bool load(const std::string& path, library* api) {
  // RTLD_NOW makes an unresolved symbol fail here, with a message, rather than at a later call.
  // The handle is not closed, which keeps the bound pointers valid until the process ends.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "%s: %s\n", PROGRAM, dlerror());
    return false;
  }
  if (!bind_function(handle, "KRNOVerifyVersion", &api->verify)) {
    std::fprintf(stderr, "%s: %s is no web server library\n", PROGRAM, path.c_str());
    return false;
  }
  struct need {
    const char* name;
    bool bound;
  };
  // Every lookup runs while this array is built; the loop below then reports the first function
  // that is absent or fails its version check.
  need needs[] = {
      {"KRNOStartupHTTPServer", bind_function(handle, "KRNOStartupHTTPServer", &api->startup)},
      {"KRNOShutdownHTTPServer", bind_function(handle, "KRNOShutdownHTTPServer", &api->shutdown)},
      {"KRNOWaitForShutdown", bind_function(handle, "KRNOWaitForShutdown", &api->wait)},
      {"KRNOSignalShutdown", bind_function(handle, "KRNOSignalShutdown", &api->signal)},
  };
  // Optional: a null pointer matters only when -x names an extension, and register_extensions
  // reports it then.
  bind_function(handle, "KRNORegisterIsapiExtension", &api->register_extension);
  uint32_t major = INTERFACE_MAJOR;
  uint32_t minor = INTERFACE_MINOR;
  // When the version check fails, export_tags keeps the null that main's zeroed struct gave it, so
  // an unsuitable function is treated like an absent one.
  if (api->verify(&major, &minor, "KRNOExportHtmlTags") == 0) bind_function(handle, "KRNOExportHtmlTags", &api->export_tags);
  for (const auto& n : needs) {
    // Set afresh for each function, because verify takes them by pointer and may change them.
    uint32_t major = INTERFACE_MAJOR;
    uint32_t minor = INTERFACE_MINOR;
    int result = api->verify(&major, &minor, n.name);
    if (!n.bound || result != 0) {
      std::fprintf(stderr, "%s: the library lacks %s (version check %d, needs %u.%u)\n", PROGRAM, n.name,
                   result, major, minor);
      return false;
    }
  }
  return true;
}

// The listening socket the server made in this process: its address and port.
bool find_listening(sockaddr_in* address) {
  // Startup hands back no port, so the descriptors are searched in ascending order and the first
  // IPv4 listener wins. A soft limit of 1024 means descriptors 0 to 1023 are tried; an unlimited
  // or very large one is capped at 65536.
  rlimit limit{};
  int highest = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? static_cast<int>(limit.rlim_cur) : 65536;
  for (int fd = 0; fd < highest; ++fd) {
    int listening = 0;
    socklen_t length = sizeof listening;
    // Closed descriptors and files that are not sockets fail the call; connected sockets report 0.
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening) continue;
    socklen_t size = sizeof *address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(address), &size) == 0 && address->sin_family == AF_INET)
      return true;
  }
  return false;
}

// Shared by main and the signal thread. The lock covers ws from the moment the thread starts, so
// that a signal cannot reach a handle main is shutting down. It lives on main's stack, which lasts
// as long as the process needs it.
struct signal_waiter {
  library* api;
  KRNOWorkingSet* ws;  // null once the shutdown began: the handle is not to be used then
  sigset_t set;
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
};

// Signals are taken here, in an ordinary thread: the shutdown request is no signal handler's work.
void* wait_for_signal(void* argument) {
  auto* waiter = static_cast<signal_waiter*>(argument);
  int signal_number = 0;
  // sigwait returns an error number on failure and 0 once a signal was taken.
  while (sigwait(&waiter->set, &signal_number) != 0) {
  }
  std::fprintf(stderr, "%s: signal %d, shutting down\n", PROGRAM, signal_number);
  pthread_mutex_lock(&waiter->lock);
  // Called with the lock held: main cannot clear ws and go on to the final shutdown until this
  // call has returned.
  if (waiter->ws != nullptr) waiter->api->signal(waiter->ws);
  pthread_mutex_unlock(&waiter->lock);
  return nullptr;
}

// Works in command line order and stops at the first failure. Extensions registered before it stay
// registered; main then shuts the whole server down.
bool register_extensions(const options& o, library* api, KRNOWorkingSet* ws) {
  for (const auto& name : o.extensions) {
    const host_extension* row = find_host_extension(name.c_str());
    if (row == nullptr) {
      std::fprintf(stderr, "%s: no extension %s\n", PROGRAM, name.c_str());
      return false;
    }
    if (api->register_extension == nullptr) {
      std::fprintf(stderr, "%s: the library cannot register extensions\n", PROGRAM);
      return false;
    }
    KRNOIsapiExtension record{};
    record.Size = sizeof record;
    row->fill(&record);
    int result = api->register_extension(ws, &record);
    if (result != 0) {
      std::fprintf(stderr, "%s: extension %s not registered (%d)\n", PROGRAM, name.c_str(), result);
      return false;
    }
    if (row->exported == nullptr) continue;
    // Tags are exported under the name fill() put in the record, such as "/tags", not the -x name
    // "tags". A library without the export function gives -1 and takes the same error path.
    result = api->export_tags ? api->export_tags(ws, record.Name, row->exported) : -1;
    if (result != 0) {
      std::fprintf(stderr, "%s: the tags of extension %s not exported (%d)\n", PROGRAM, name.c_str(), result);
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  if (int rc = parse(argc, argv, &o); rc != 0) {
    if (rc == 2) usage(stderr);
    return rc == 1 ? 0 : 2;
  }
  KRNOStartupRecord record;
  if (!build_record(o, &record)) return 2;
  limit_arenas();

  // Blocked before the library starts its threads, which inherit the mask.
  signal_waiter waiter{};
  sigemptyset(&waiter.set);
  sigaddset(&waiter.set, SIGTERM);
  sigaddset(&waiter.set, SIGINT);
  // sigwait needs both signals blocked in every thread; in a thread that left one open, its
  // default action would end the process without a shutdown. A signal that arrives during startup
  // stays pending until the waiting thread takes it.
  pthread_sigmask(SIG_BLOCK, &waiter.set, nullptr);

  library api{};
  if (!load(o.library, &api)) return 1;
  KRNOWorkingSet* ws = nullptr;
  int code = api.startup(&record, &ws);
  if (code != 0 || ws == nullptr) {
    // Codes above 9 are printed with their errno text, smaller ones as the bare number: on Linux
    // 98 adds ": Address already in use", while 5 prints just "(5)".
    std::fprintf(stderr, "%s: the server did not start (%d%s%s)\n", PROGRAM, code, code > 9 ? ": " : "",
                 code > 9 ? std::strerror(code) : "");
    return 1;
  }
  if (!register_extensions(o, &api, ws)) {
    // The server is already running here, so it has to be shut down before leaving.
    api.shutdown(ws);
    return 1;
  }

  sockaddr_in address{};
  if (find_listening(&address)) {
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    std::string url = "http://" + std::string(text) + ":" + std::to_string(ntohs(address.sin_port)) + "/";
    std::printf("%s: listening on %s\n", PROGRAM, url.c_str());
    // Into a pipe or file stdout is fully buffered, and a reader waiting for the URL would
    // otherwise not see it while the server runs.
    std::fflush(stdout);
    if (!o.url_file.empty()) {
      // The URL is written beside the target and renamed over it, so a program polling the file
      // finds the old content or the complete new line, never a part.
      std::string temporary = o.url_file + ".new";
      if (FILE* f = std::fopen(temporary.c_str(), "w")) {
        std::fprintf(f, "%s\n", url.c_str());
        std::fclose(f);
        std::rename(temporary.c_str(), o.url_file.c_str());
      }
    }
  } else {
    // Only reported: the server keeps running and the wait below goes ahead.
    std::fprintf(stderr, "%s: the server has no listening port\n", PROGRAM);
  }

  // Both fields must be set before the thread exists, since it may take a pending signal at once.
  waiter.api = &api;
  waiter.ws = ws;
  pthread_t thread;
  if (pthread_create(&thread, nullptr, wait_for_signal, &waiter) != 0) {
    api.shutdown(ws);
    return 1;
  }
  // Never joined: when the shutdown request comes through the server, this thread is still in
  // sigwait and ends with the process.
  pthread_detach(thread);
  api.wait(ws);
  pthread_mutex_lock(&waiter.lock);
  // Clearing ws under the lock waits for a signal call in progress and turns a later one into a
  // no-op, so the handle is free for the shutdown below.
  waiter.ws = nullptr;
  pthread_mutex_unlock(&waiter.lock);
  api.shutdown(ws);
  std::printf("%s: stopped\n", PROGRAM);
  return 0;
}
