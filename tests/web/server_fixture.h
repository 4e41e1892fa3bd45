// A working set made as start-up makes one, in its own memory root, without threads or a
// port: for tests of the units that parse and answer requests. And a request on one end of
// a socket pair, the test holding the other.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "tests/support/test_root.h"
#include "web/pool/pool.h"
#include "web/pool/strings.h"
#include "web/records/request.h"
#include "web/records/workingset.h"

namespace tvk::test {

// A loopback address of 127/8 of this test's own, and a port in 20000 to 39999: servers of
// parallel tests do not meet.
inline std::string random_loopback() {
  std::random_device seed;
  std::uniform_int_distribution<int> byte(1, 254);
  return "127." + std::to_string(byte(seed)) + "." + std::to_string(byte(seed)) + "." +
         std::to_string(byte(seed) == 1 ? 2 : byte(seed));
}
inline uint16_t random_port() {
  std::random_device seed;
  return static_cast<uint16_t>(std::uniform_int_distribution<int>(20000, 39999)(seed));
}

// A connection to a server of a test, or -1.
inline int connect_to(const std::string& address, uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = inet_addr(address.c_str());
  a.sin_port = htons(port);
  if (s != -1 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
  if (s != -1) close(s);
  return -1;
}

inline void send_all(int s, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t n = write(s, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// What the server sends until it closes (closed then says so), the wait runs out, or
// enough bytes have come.
inline std::string receive_for(int s, std::chrono::milliseconds wait, bool* closed = nullptr,
                               size_t enough = SIZE_MAX) {
  std::string answer;
  auto deadline = std::chrono::steady_clock::now() + wait;
  if (closed) *closed = false;
  while (answer.size() < enough) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{.fd = s, .events = POLLIN, .revents = 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char chunk[4096];
    ssize_t n = read(s, chunk, sizeof chunk);
    if (n <= 0) {
      if (closed) *closed = true;
      break;
    }
    answer.append(chunk, static_cast<size_t>(n));
  }
  return answer;
}

// One request on a connection of its own and everything answered to it.
inline std::string exchange_with(const std::string& address, uint16_t port, const std::string& text,
                                 std::chrono::milliseconds wait = std::chrono::seconds(10)) {
  int s = connect_to(address, port);
  if (s == -1) return "";
  send_all(s, text);
  std::string answer = receive_for(s, wait);
  close(s);
  return answer;
}

constexpr const char* TEST_WBEM = "/var/spool/torvek/wbem";
constexpr const char* TEST_BASE = "/opt/torvek/web";

class server_fixture {
 public:
  explicit server_fixture(const test_root& root) : root_(root) {
    uint32_t pool_root = 0;
    uint32_t group = POOL_NEW_GROUP;
    ws = static_cast<KRNOWorkingSet*>(
        TvkKrnoCallocMemory(&pool_root, &group, 1, sizeof(KRNOWorkingSet), __FILE__, __LINE__));
    ws->ws_size = sizeof(KRNOWorkingSet);
    ws->ws_root = pool_root;
    ws->ws_group = group;
    std::snprintf(ws->ws_server_name, sizeof ws->ws_server_name, "TorvekHTTPServer");
    ws->ws_version[0] = 3;
    ws->ws_version[1] = 92;
    ws->ws_version[3] = 1;
    ws->ws_realm = "TorvekKRNDRealm";
    std::snprintf(ws->ws_system_name, sizeof ws->ws_system_name, "testhost");
    std::snprintf(ws->ws_default_language, sizeof ws->ws_default_language, "ENG");
    ws->ws_address = htonl(0x7F000001);
    ws->ws_listen_socket = -1;
    ws->ws_configuration_fd = -1;
    ws->ws_listen_closing = -1;
    ws->ws_udp_monitor_socket = -1;
    record = static_cast<KRNOStartupRecord*>(ws_alloc(ws, sizeof(KRNOStartupRecord), __FILE__, __LINE__));
    record->sr_size = sizeof(KRNOStartupRecord);
    std::snprintf(record->sr_server_name, sizeof record->sr_server_name, "fixture");
    std::snprintf(record->sr_wbem_directory, sizeof record->sr_wbem_directory, "%s", TEST_WBEM);
    std::snprintf(record->sr_extension_base, sizeof record->sr_extension_base, "%s", TEST_BASE);
    ws->ws_startup = record;
    std::string cache = std::string(TEST_WBEM) + "/cache";
    ws->ws_client_cache = ws_strdup(ws, cache.c_str(), __FILE__, __LINE__);
    write_file(root_ / (cache + "/.keep"), "");
  }
  ~server_fixture() {
    close_peer();
    TvkKrnoFreePools(ws->ws_root, __FILE__, __LINE__);
  }
  server_fixture(const server_fixture&) = delete;
  server_fixture& operator=(const server_fixture&) = delete;

  // A request on a fresh socket pair; the test's end is peer.
  HTTPRequestPacket* new_request() {
    close_peer();
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
    uint32_t group = POOL_NEW_GROUP;
    auto* request = static_cast<HTTPRequestPacket*>(
        TvkKrnoCallocMemory(&ws->ws_root, &group, 1, sizeof(HTTPRequestPacket), __FILE__, __LINE__));
    request->rq_size = sizeof(HTTPRequestPacket);
    request->rq_group = group;
    request->rq_socket = pair[0];
    request->rq_connection = pair[0];
    request->rq_ws = ws;
    request->rq_spool_fd = -1;
    request->rq_status = 200;
    request->rq_peer_address[0] = 127;
    request->rq_peer_address[3] = 1;
    peer = pair[1];
    return request;
  }
  void close_peer() {
    if (peer != -1) ::close(peer);
    peer = -1;
  }
  // Everything the request sent, up to the close of its end.
  std::string answer() {
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(peer, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
    return text;
  }
  void send(const std::string& text) const {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(peer, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  std::string real(const std::string& system_path) const { return root_ / system_path; }

  KRNOWorkingSet* ws = nullptr;
  KRNOStartupRecord* record = nullptr;
  int peer = -1;

 private:
  const test_root& root_;
};

}  // namespace tvk::test
