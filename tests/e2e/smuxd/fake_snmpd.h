// A stand-in SNMP daemon for SMUX sequences the real one cannot be made to send: a
// listening socket on a loopback address of its own, read and written PDU by PDU.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <random>
#include <string>

#include "platform/smux/smux.h"

namespace tvk::test {

class fake_snmpd {
 public:
  // On a random loopback address and a free port, or on the address and port given.
  explicit fake_snmpd(const std::string& at = "") {
    char addr[32];
    int port = 0;
    if (at.empty()) {
      std::random_device rd;
      std::snprintf(addr, sizeof addr, "127.%u.%u.%u", 1 + rd() % 250, rd() % 250, 1 + rd() % 250);
    } else {
      std::snprintf(addr, sizeof addr, "%.*s", static_cast<int>(at.find(':')), at.c_str());
      port = std::stoi(at.substr(at.find(':') + 1));
    }
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, addr, &sa.sin_addr);
    bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(listener_, 4);
    socklen_t len = sizeof sa;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len);
    address_ = std::string(addr) + ":" + std::to_string(ntohs(sa.sin_port));
  }
  fake_snmpd(const fake_snmpd&) = delete;
  fake_snmpd& operator=(const fake_snmpd&) = delete;
  ~fake_snmpd() {
    if (peer_ >= 0) close(peer_);
    close(listener_);
  }
  const std::string& address() const { return address_; }

  // Waits for the daemon's connection (dropping any earlier one).
  bool accept_peer(int timeout_ms) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    if (peer_ >= 0) close(peer_);
    peer_ = accept(listener_, nullptr, nullptr);
    buffer_.clear();
    return peer_ >= 0;
  }
  bool connection_waiting(int timeout_ms) {
    pollfd p{listener_, POLLIN, 0};
    return poll(&p, 1, timeout_ms) > 0;
  }

  // The next PDU within the time, or nothing (timeout, or the connection ended: then
  // closed() is true).
  std::optional<smux_pdu> receive(int timeout_ms) {
    for (;;) {
      std::size_t total = 0;
      const char* reason = nullptr;
      if (ber_frame(buffer_.data(), buffer_.size(), SMUX_MAX_PDU, &total, &reason) == BER_OK) {
        smux_pdu pdu;
        smux_decode(buffer_.data(), total, &pdu, &reason);
        buffer_.erase(0, total);
        return pdu;
      }
      pollfd p{peer_, POLLIN, 0};
      if (peer_ < 0 || poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = recv(peer_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        closed_ = true;
        return std::nullopt;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  bool closed() const { return closed_; }

  // Ends the connection: in order (its end arrives after what was sent), or at once with a
  // reset, after which nothing the daemon sends can be delivered.
  void close_peer() { drop_peer(false); }
  void reset_peer() { drop_peer(true); }

  void send_pdu(const smux_pdu& pdu) {
    std::string bytes;
    smux_encode(pdu, bytes);
    send_bytes(bytes);
  }
  void send_bytes(const std::string& bytes) { send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  void send_value(int kind, int value) {
    smux_pdu pdu;
    pdu.kind = kind;
    pdu.value = value;
    send_pdu(pdu);
  }

 private:
  void drop_peer(bool reset) {
    if (peer_ < 0) return;
    if (reset) {
      linger now{1, 0};
      setsockopt(peer_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    close(peer_);
    peer_ = -1;
    buffer_.clear();
  }

  int listener_ = -1;
  int peer_ = -1;
  bool closed_ = false;
  std::string address_;
  std::string buffer_;
};

}  // namespace tvk::test
