// The daemon's mailbox (mailbox 1 of the package queue): agents connect and disconnect,
// ask for a stop, switch the debug output, ask for a record dump, answer SET checks and
// hand over traps. One message is served per alarm tick; during an answer wait every other
// message is kept aside, in arrival order, for the ticks after it.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "agentlib/list.h"
#include "agentlib/log.h"
#include "agentlib/queue.h"
#include "agentlib/registry.h"
#include "platform/fs.h"
#include "smuxd/cfg.h"
#include "smuxd/daemon.h"
#include "smuxd/reg.h"

namespace {

constexpr int answer_wait_seconds = 10;
constexpr std::size_t agent_name_max = 255;

std::deque<std::string> deferred;  // whole packets, from the type word on

int compare_agent_name(const void* name, const void* entry) {
  return std::strcmp(static_cast<const char*>(name), static_cast<const agent_entry*>(entry)->program);
}

// The NUL-terminated text at the payload of a packet of n bytes, cut to max characters.
std::string payload_text(const std::string& packet, std::size_t max) {
  if (packet.size() <= static_cast<std::size_t>(PKT_PAYLOAD)) return {};
  const char* text = packet.data() + PKT_PAYLOAD;
  std::size_t room = packet.size() - PKT_PAYLOAD;
  std::size_t n = strnlen(text, room < max ? room : max);
  return std::string(text, n);
}

// A header-only packet to a mailbox, without waiting for an answer.
int post_header(int mailbox, int command) {
  char packet[PACKET_HEADER_SIZE + PACKET_PAD] = {};
  return post_mail(mailbox, command, packet, PACKET_HEADER_SIZE, 0);
}

int do_connect(const std::string& packet) {
  std::string name = payload_text(packet, agent_name_max);
  int32_t mailbox = packet_get_i32(packet.data(), PKT_MBOX);
  if (mailbox < 0) {
    write_log(stderr, "%s: do_connect: no available mbox: %s  (SMUX4021)\n", daemon_build.program,
              name.c_str());
    return -1;
  }
  auto* entry = static_cast<agent_entry*>(list_find(&agent_list, name.c_str(), compare_agent_name));
  if (entry == nullptr) {
    entry = new_agent_entry();
    if (entry == nullptr) return -1;
    std::snprintf(entry->program, sizeof entry->program, "%s", name.c_str());
    if (list_insert(&agent_list, entry, LIST_TAIL) == nullptr) {
      free_agent_entry(entry);
      return -1;
    }
  }
  entry->mailbox = mailbox;
  watch_attached_agent(mailbox, name.c_str());
  if (post_header(mailbox, MAIL_ACK) != 0) return -1;
  write_log(stderr, "%s Connect agent:     %15s\n", daemon_build.tag, name.c_str());
  return 0;
}

int do_disconnect(const std::string& packet) {
  std::string name = payload_text(packet, agent_name_max);
  auto* entry = static_cast<agent_entry*>(list_find_remove(&agent_list, name.c_str(), compare_agent_name));
  if (entry != nullptr) {
    write_log(stderr, "%s Disconnect agent:  %15s\n", daemon_build.tag, name.c_str());
    forget_detached_agent(entry->mailbox);
    free_agent_entry(entry);
  }
  return 0;
}

// One message into packet: 1 when one arrived, 0 when none, -1 on a receive failure.
int receive(std::string& packet, int no_wait) {
  char buffer[4 + DAEMON_RECEIVE_SIZE];
  int n = queue_receive(smuxd.queue_id, buffer, DAEMON_RECEIVE_SIZE, no_wait);
  if (n < 0) {
    write_log(stderr, "%s: Receive failed: %s  (SMUX3004)\n", daemon_build.program, errno_text());
    return -1;
  }
  if (n == 0) return 0;
  packet.assign(buffer, 4 + static_cast<std::size_t>(n));
  return 1;
}

// The packet's command; -1 when it is too short to hold one.
int opcode_of(const std::string& packet) {
  return packet.size() >= static_cast<std::size_t>(PACKET_HEADER_SIZE)
             ? packet_get_i32(packet.data(), PKT_OPCODE)
             : -1;
}

int dispatch(const std::string& packet) {
  int command = opcode_of(packet);
  switch (command) {
    case MAIL_TERMINATE:
      return 1;
    case MAIL_CONNECT:
      do_connect(packet);
      return 0;
    case MAIL_DISCONNECT:
      do_disconnect(packet);
      return 0;
    case MAIL_DEBUG:
      smux_debug = smux_debug != 0 ? 0 : 1;
      write_log(stderr, "read_mail: received DEBUG %s\n", smux_debug != 0 ? "on" : "off");
      std::fflush(stderr);
      return 0;
    case MAIL_ACK:
    case MAIL_NAK:
      return command;
    case MAIL_SHUTDOWN:
      notify_agents(MAIL_SHUTDOWN);
      return 1;
    case MAIL_TRAP:
      forward_trap(packet.data(), packet.size());
      return 0;
    case MAIL_DUMP:
      dump_object(payload_text(packet, OBJECT_PATH_SIZE - 1).c_str());
      return 0;
    default:
      write_log(stderr, "%s: Unknown mail command: %d  (SMUX3006)\n", daemon_build.program, command);
      return -1;
  }
}

}  // namespace

int read_mail(int no_wait, int /*expected*/) {
  int kept_interval = smuxd.alarm_interval;
  std::string packet;
  int result = 0;
  bool got = false;
  if (!no_wait) {
    alarm(0);
    smuxd.alarm_interval = answer_wait_seconds;
    alarm(answer_wait_seconds);
    for (;;) {
      int rc = receive(packet, 0);
      if (rc < 0) {
        result = -1;
        break;
      }
      if (rc == 0 || smuxd.stop_signal != 0) break;  // the alarm tick, or a stop
      int command = opcode_of(packet);
      if (command == MAIL_ACK || command == MAIL_NAK) {
        got = true;
        break;
      }
      deferred.push_back(packet);
    }
  } else if (!deferred.empty()) {
    packet = std::move(deferred.front());
    deferred.pop_front();
    got = true;
  } else {
    int rc = receive(packet, 1);
    if (rc < 0) result = -1;
    got = rc > 0;
  }
  if (got) {
    alarm(0);
    result = dispatch(packet);
  }
  if (!no_wait) smuxd.alarm_interval = kept_interval;
  if (smuxd.alarm_installed) alarm(static_cast<unsigned>(smuxd.alarm_interval));
  return result;
}

int dump_object(const char* name) {
  tvk::fs_chdir(mib_registry_dir);
  OBJECT_T* object = read_object(name);
  if (object == nullptr) {
    std::printf("Can't find object: %s\n", name);
    std::fflush(stdout);
    return -1;
  }
  print_object(stdout, object, 1);
  return 0;
}

int notify_agents(int command) {
  while (agent_list != nullptr) {
    auto* entry = static_cast<agent_entry*>(list_remove(&agent_list, LIST_HEAD));
    if (entry == nullptr) break;
    if (entry->mailbox > 0) post_header(entry->mailbox, command);
    free_agent_entry(entry);
  }
  return 0;
}
