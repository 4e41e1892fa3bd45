// Traps handed over by the agents (MAIL_TRAP): the text is mailed to every mail command,
// and the trap goes to the SNMP daemon over SMUX and to the remote management board's
// driver as a packet, with varbinds read from the registry.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "agentlib/build.h"
#include "agentlib/command.h"
#include "agentlib/community.h"
#include "agentlib/list.h"
#include "agentlib/log.h"
#include "agentlib/mail.h"
#include "agentlib/queue.h"
#include "platform/dev/dev.h"
#include "platform/fs.h"
#include "platform/root.h"
#include "smuxd/cfg.h"
#include "smuxd/daemon.h"
#include "smuxd/reg.h"
#include "smuxd/scan.h"

namespace {

// Longest node name kept, without its NUL. build_varbind_sysname sizes its static buffer one byte
// larger for that reason.
constexpr std::size_t node_name_max = 79;
constexpr int getone_output_size = 512;
// The same object in two spellings: this one names the varbind, the dotted one below is getone's
// argument ("enterprises" is 1.3.6.1.4.1). Change both together, or the trap carries one object's
// value under another's name.
constexpr const char* extra_variable = "enterprises.3997711.11.2.11.1.0";
constexpr const char* extra_variable_dotted = "1.3.6.1.4.1.3997711.11.2.11.1.0";
constexpr const char* board_device = "/dev/vrid";

// The board packet: header, then one entry per varbind.
constexpr std::size_t ppp_header_size = 52;
// Three 32-bit words: type, number of name arcs, value length. The arcs and then the value follow
// without padding.
constexpr std::size_t ppp_entry_header_size = 12;
constexpr uint16_t ppp_packet_type = 14;
constexpr uint32_t ppp_type_integer = 2;
// The QMB_SENDPKT argument record and its reply.
constexpr std::size_t qmb_record_size = 16;
constexpr std::size_t qmb_reply_size = 12;
constexpr uint16_t qmb_error_response = 0xFFFF;

// For blocks from the C allocator held in a unique_ptr, such as the calloc'ed board packet.
struct free_deleter {
  void operator()(void* block) const { std::free(block); }
};

// Low byte first whatever the host's byte order: 0x1234 is stored as 0x34, 0x12. The single-byte
// writes also need no alignment.
void put16(unsigned char* at, uint16_t v) {
  at[0] = static_cast<unsigned char>(v);
  at[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint16_t get16(const unsigned char* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

// Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
uint32_t get32(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// Appends the attributes at the indices of the named record; -1 when the record cannot be
// read or an index lies beyond its attributes.
int append_attributes(varbind_list* list, const char* name, const char* indices, int count) {
  // The directory change is not undone on return.
  tvk::fs_chdir(mib_registry_dir);
  OBJECT_T* record = read_object(name);
  if (record == nullptr) return -1;
  for (int i = 0; i < count; ++i) {
    // The indices are 32-bit values in message bytes, so index i is fetched from byte offset 4 *
    // i.
    int32_t index = packet_get_i32(indices, 4 * i);
    // One bad index ends the whole call. Varbinds appended before it stay in the list, so the
    // caller has to drop the list and not send it half filled.
    if (index < 0 || index >= record->item_count) return -1;
    ITEM_T* item = object_items(record) + index;
    if (build_varbind(list, record, item, item_value(item)) != 0) return -1;
  }
  return 0;
}

// The foundation build's second varbind: attribute 8 of the host agent's misc group (the
// other packages' builds discard its one call).
[[maybe_unused]] int append_host_misc(varbind_list* list) {
  // The index is packed as an agent's message would hold it, so that append_attributes can serve
  // both callers.
  int index = 8;
  char bytes[4];
  packet_put_i32(bytes, 0, index);
  return append_attributes(list, "host/misc", bytes, 1);
}

}  // namespace

// Takes the message apart, mails the text, then builds the varbinds and hands the same list to
// both senders. The result is -1 for a malformed message or a varbind that could not be built;
// failures of the mail or of either sender do not show in it.
int forward_trap(const char* packet, std::size_t length) {
  if (length < static_cast<std::size_t>(PKT_OBJ_DATA)) return -1;
  int32_t number = packet_get_i32(packet, PKT_OBJ_ID);
  int32_t count = packet_get_i32(packet, PKT_OBJ_ITEM_COUNT);
  // Bytes after the fixed part: count indices of four bytes, then the text. The check below
  // divides room instead of multiplying count, so a huge count cannot overflow: with room 10 at
  // most 2 indices fit, and a count of 3 is refused.
  std::size_t room = length - PKT_OBJ_DATA;
  // Indices the message does not hold leave no place to find the text either.
  if (count < 0 || static_cast<std::size_t>(count) > room / 4) return -1;
  const char* indices = packet + PKT_OBJ_DATA;
  const char* text_at = indices + 4 * count;
  // The text may lack a NUL, so its length is bounded by what the indices leave: room 20 with 3
  // indices allows at most 8 characters.
  std::string text(text_at, strnlen(text_at, room - 4 * static_cast<std::size_t>(count)));
  char name[OBJECT_NAME_SIZE];
  // A name that fills its whole field has no NUL; it is cut to OBJECT_NAME_SIZE - 1 characters and
  // terminated here.
  std::size_t name_length = strnlen(packet + PKT_OBJ_NAME, OBJECT_NAME_SIZE - 1);
  std::memcpy(name, packet + PKT_OBJ_NAME, name_length);
  name[name_length] = '\0';

  // The mail goes out before any varbind is built, so an unreadable record or a failed command
  // still leaves the text delivered. Without a mail text the trap goes on.
  std::unique_ptr<char, free_deleter> mail(make_mail_text(text.c_str()));
  if (mail) mail_trap_text(mail.get());

  varbind_list list;
  if (build_varbind_sysname(&list) != 0) return -1;
  // sysName comes first in every build; the second varbind depends on the package. Here it is a
  // registry attribute, and the trap is given up when that cannot be read.
  if constexpr (tvk::build.pkg == tvk::package::foundation) {
    if (append_host_misc(&list) != 0) return -1;
    if (count > 0 && append_attributes(&list, name, indices, count) != 0) return -1;
  } else if constexpr (tvk::build.pkg == tvk::package::nic) {
    // In this build a missing extra variable does not stop the trap. When it was built, the record
    // is read even with a count of 0, so an unreadable record ends the trap then too.
    bool extra = build_varbind_getone(&list) == 0;
    if ((extra || count > 0) && append_attributes(&list, name, indices, count) != 0) return -1;
  } else {
    if (build_varbind_getone(&list) != 0) return -1;
    if (count > 0 && append_attributes(&list, name, indices, count) != 0) return -1;
  }
  if (!list.empty()) {
    // The senders only borrow the list and are independent: a failed SMUX trap does not keep the
    // packet from the board. The list is freed after both.
    send_smux_trap(number, list);
    send_ppp_trap(number, list);
    free_varbind_list(&list);
  }
  return 0;
}

// Stops at the first command that fails; the mail entries after it do not get this text.
int mail_trap_text(const char* text) {
  list_node* cursor = alarm_Q;
  while (auto* entry = static_cast<mail_entry*>(list_walk(&alarm_Q, &cursor, WALK_NEXT))) {
    if (entry->kind != KW_MAIL) continue;
    if (send_mail(entry->command, text) != 0) return -1;
  }
  return 0;
}

// Stores a copy, so callers may pass a local. It returns 0 so that the builders can end with its
// result as their own.
int append_varbind(varbind_list* list, const smi_varbind& varbind) {
  list->push_back(varbind);
  return 0;
}

// uname runs until it has succeeded once; the name is then kept for the life of the process, and a
// later change of the node name is not seen. A failed run leaves known false, so the next trap
// tries again.
int build_varbind_sysname(varbind_list* list) {
  static char node[node_name_max + 1];
  static bool known = false;
  std::unique_ptr<oid_value, decltype(&free_oid)> name(make_obj_id_from_dot("sysName.0"), free_oid);
  if (!name) return -1;
  if (!known) {
    char output[256];
    if (run_command("uname -n", output, sizeof output) != 0) {
      write_log(stderr, "Unable to execute uname\n");
      return -1;
    }
    // Takes the first line, cuts it to the buffer, then drops trailing blanks: "host1 \n" gives n
    // = 6, then 5, and "host1" is stored.
    std::size_t n = std::strcspn(output, "\n");
    if (n > node_name_max) n = node_name_max;
    while (n > 0 && (output[n - 1] == ' ' || output[n - 1] == '\t' || output[n - 1] == '\r')) --n;
    std::memcpy(node, output, n);
    node[n] = '\0';
    known = true;
  }
  smi_value octets;
  if (make_octet_from_text(node, &octets) != 0) {
    write_log(stderr, "build_varbind_sysname: make_octet_from_text() failed\n");
    return -1;
  }
  smi_varbind vb;
  if (make_varbind(&vb, name.get(), SMI_OCTET_STRING, 0, 0, &octets, nullptr) != 0) return -1;
  return append_varbind(list, vb);
}

// The varbind's name is the item's MIB name plus an instance suffix. Only the RAW case uses value;
// the other types read the item through its accessors.
int build_varbind(varbind_list* list, const OBJECT_T* record, const ITEM_T* item, const char* value) {
  std::string mib_name(item_name(item));
  std::unique_ptr<oid_value, decltype(&free_oid)> name(make_obj_id_from_dot(mib_name.c_str()), free_oid);
  if (!name) return -1;
  // A table record appends its index values, so an index of {3, 7} makes the name end in .3.7. A
  // record without an index is a scalar and gets the single .0.
  int suffix = record->index_len > 0 ? record->index_len : 0;
  for (int i = 0; i < suffix; ++i)
    if (oid_append(name.get(), static_cast<uint32_t>(record->TableIndex[i])) != 0) return -1;
  if (suffix == 0 && oid_append(name.get(), 0) != 0) return -1;

  smi_varbind vb;
  smi_value octets;
  // Each case fills only the make_varbind argument its type uses: the unsigned number, the signed
  // number, the octets or the OID. The others stay 0 or nullptr.
  int rc = -1;
  switch (item->type) {
    case UNSIGNED:
      rc = make_varbind(&vb, name.get(), SMI_COUNTER, item_get_u32(item), 0, nullptr, nullptr);
      break;
    case SIGNED:
      rc = make_varbind(&vb, name.get(), SMI_INTEGER, 0, item_get_i32(item), nullptr, nullptr);
      break;
    case STRING:
      if (make_octet_from_text(std::string(item_text(item)).c_str(), &octets) != 0) {
        write_log(stderr, "build_varbind: make_octet_from_text() failed (1)\n");
        return -1;
      }
      rc = make_varbind(&vb, name.get(), SMI_OCTET_STRING, 0, 0, &octets, nullptr);
      break;
    case RAW:
      // Raw bytes may contain NULs, so the item's length is passed rather than treating them as
      // text.
      if (make_octetstring(value, static_cast<std::size_t>(item->len), &octets) != 0) {
        write_log(stderr, "build_varbind: make_octetstring() failed (2)\n");
        return -1;
      }
      rc = make_varbind(&vb, name.get(), SMI_OCTET_STRING, 0, 0, &octets, nullptr);
      break;
    case OID: {
      std::unique_ptr<oid_value, decltype(&free_oid)> oid(
          make_obj_id_from_dot(std::string(item_text(item)).c_str()), free_oid);
      if (!oid) return -1;
      rc = make_varbind(&vb, name.get(), SMI_OBJECT_ID, 0, 0, nullptr, oid.get());
      break;
    }
    default:
      // An item of another type is still named in the trap, with a NULL value, so the varbinds
      // keep the order of the indices.
      rc = make_varbind(&vb, name.get(), SMI_NULL, 0, 0, nullptr, nullptr);
      break;
  }
  if (rc != 0) return -1;
  return append_varbind(list, vb);
}

// Queries the local SNMP daemon through getone until one answer was read, then repeats that value
// in every later trap. A failed query does not fail the call: the varbind is sent with 0. Only a
// name or varbind that cannot be made returns -1.
int build_varbind_getone(varbind_list* list) {
  static char* community = nullptr;
  static bool no_community = false;
  static bool fetched = false;
  static long extra = 0;
  std::unique_ptr<oid_value, decltype(&free_oid)> name(make_obj_id_from_dot(extra_variable), free_oid);
  if (!name) return -1;
  long value = extra;
  if (!fetched && !no_community) {
    if (community == nullptr) community = find_community();
    if (community == nullptr) {
      // Remembered for the life of the process: the lookup is not repeated, and the value stays 0.
      no_community = true;
    } else {
      // The community is one argument of its own: no shell sees it.
      std::string getone = tvk::command_path("getone");
      const char* argv[] = {getone.c_str(), "127.0.0.1", community, extra_variable_dotted, nullptr};
      char output[getone_output_size];
      const char* mark = nullptr;
      // The output is searched only after a successful run. The mark is seven characters long,
      // newline included, so mark + 7 is just behind the colon: "\nValue: 42" yields 42, as %ld
      // skips the blank.
      if (run_program(argv, output, sizeof output) == 0 &&
          (mark = std::strstr(output, "\nValue:")) != nullptr &&
          std::sscanf(mark + 7, "%ld", &extra) == 1) {
        fetched = true;
        value = extra;
      } else {
        // fetched stays false, so the next trap runs getone again.
        value = 0;
      }
    }
  }
  smi_varbind vb;
  if (make_varbind(&vb, name.get(), SMI_INTEGER, 0, static_cast<int32_t>(value), nullptr, nullptr) != 0)
    return -1;
  return append_varbind(list, vb);
}

int send_smux_trap(int number, const varbind_list& list) {
  if (smux_trap(SNMP_TRAP_ENTERPRISE_SPECIFIC, number, list) != 0) {
    write_log(stderr, "%s: Can't send snmp trap: %s [%s]  (SMUX4022)\n", daemon_build.program,
              smux_error(smux_errno), smux_info);
    return -1;
  }
  return 0;
}

// Writes the little-endian packet and returns its length, or -1 when it does not fit; the buffer
// may then be partly written.
int ppp_trap_packet(int number, const varbind_list& list, unsigned char* buffer, std::size_t size) {
  // The total length goes into a 16-bit field, so a larger buffer is used only up to 65535 bytes.
  std::size_t limit = size < 0xFFFF ? size : 0xFFFF;
  if (limit < ppp_header_size) return -1;
  std::memset(buffer, 0, ppp_header_size);
  put16(buffer + 4, ppp_packet_type);
  put32(buffer + 8, SNMP_TRAP_ENTERPRISE_SPECIFIC);
  put32(buffer + 12, static_cast<uint32_t>(number));
  put32(buffer + 16, static_cast<uint32_t>(list.size()));
  put32(buffer + 20, static_cast<uint32_t>(std::size(enterprise_arcs)));
  // The arcs start at offset 24, which leaves 28 of the 52 header bytes: seven arcs at most. More
  // would run into the first entry.
  for (std::size_t i = 0; i < std::size(enterprise_arcs); ++i) put32(buffer + 24 + 4 * i, enterprise_arcs[i]);
  std::size_t used = ppp_header_size;
  for (const smi_varbind& vb : list) {
    const smi_value& v = vb.value;
    uint32_t type = v.type;
    std::size_t value_length = 0;
    bool number = false;
    switch (v.type) {
      case SMI_INTEGER:
      case SMI_COUNTER:
      case SMI_GAUGE:
        // The board gets one integer type for all three; TimeTicks below keeps its own type code
        // but is also written as four bytes.
        type = ppp_type_integer;
        number = true;
        value_length = 4;
        break;
      case SMI_TIMETICKS:
        number = true;
        value_length = 4;
        break;
      case SMI_OCTET_STRING:
        value_length = v.octets.size();
        break;
      case SMI_OBJECT_ID:
        // For an OID the length field counts arcs, not bytes; value_bytes below turns it into
        // bytes for the size check.
        value_length = static_cast<std::size_t>(v.oid.count);
        break;
      default:
        break;
    }
    std::size_t name_bytes = 4 * static_cast<std::size_t>(vb.name.count);
    std::size_t value_bytes = v.type == SMI_OBJECT_ID ? 4 * value_length : value_length;
    std::size_t entry = ppp_entry_header_size + name_bytes + value_bytes;
    // used never exceeds limit, so the subtraction cannot wrap. An INTEGER with a nine-arc name
    // needs 12 + 36 + 4 = 52 bytes and moves used from 52 to 104.
    if (entry > limit - used) return -1;
    unsigned char* at = buffer + used;
    put32(at, type);
    put32(at + 4, static_cast<uint32_t>(vb.name.count));
    put32(at + 8, static_cast<uint32_t>(value_length));
    at += ppp_entry_header_size;
    for (int i = 0; i < vb.name.count; ++i, at += 4) put32(at, vb.name.arcs[i]);
    if (number) {
      put32(at, static_cast<uint32_t>(v.number));
    } else if (v.type == SMI_OCTET_STRING) {
      std::memcpy(at, v.octets.data(), value_length);
    } else if (v.type == SMI_OBJECT_ID) {
      for (int i = 0; i < v.oid.count; ++i, at += 4) put32(at, v.oid.arcs[i]);
    }
    used += entry;
  }
  // Written last, because the total is known only after every entry has been placed.
  put16(buffer, static_cast<uint16_t>(used));
  return static_cast<int>(used);
}

int send_ppp_trap(int number, const varbind_list& list) {
  // The open failures are reported once, and again after a send that succeeded.
  static bool report_next = true;
  static bool failed_since_send = false;
  std::unique_ptr<unsigned char, free_deleter> packet(
      static_cast<unsigned char*>(std::calloc(1, PPP_TRAP_PKT_SIZE)));
  if (!packet) {
    write_log(stderr, "Unable to allocate memory for PPP trap pkt\n");
    return -1;
  }
  int length = ppp_trap_packet(number, list, packet.get(), PPP_TRAP_PKT_SIZE);
  if (length < 0) {
    write_log(stderr, "%s: trap %d does not fit the board packet: not sent\n", daemon_build.program, number);
    return -1;
  }
  int fd = tvk::dev_open(board_device, O_RDWR);
  if (fd < 0) {
    // Saved at once, since later library calls may change errno.
    int error = errno;
    bool report = report_next;
    report_next = false;
    failed_since_send = true;
    if (!report) return -1;
    // An absent board is no error: no message, and 0 on this first failure. report_next is already
    // cleared, so further open failures return -1 silently until a send succeeds.
    if (error == ENODEV || error == ENOENT) return 0;
    write_log(stderr, "%s : Traps will not be sent through PPP connection, if any configured. \n",
              daemon_build.program);
    if (error == EPERM)
      write_log(stderr, "        -  Superuser permission required to send traps through PPP connection.\n");
    else if constexpr (tvk::build.pkg == tvk::package::server)
      write_log(stderr, "        -  Initialisation of Remote Vistrel Board failed, check Remote Vistrel Board configuraion. \n");
    else
      write_log(stderr, "        -  Initialisation of Torvek Remote Vistrel Board failed, check Torvek Remote Vistrel Board configuraion. \n");
    return -1;
  }
  unsigned char record[qmb_record_size] = {};
  unsigned char reply[qmb_reply_size] = {};
  // The record itself holds only the two lengths; the packet and the reply area are passed as the
  // buffers of slots 0 and 8.
  put16(record + 4, static_cast<uint16_t>(length));
  put16(record + 12, static_cast<uint16_t>(qmb_reply_size));
  const tvk::dev_buffer buffers[] = {
      {.slot = 0, .data = packet.get(), .size = static_cast<std::size_t>(length)},
      {.slot = 8, .data = reply, .size = qmb_reply_size},
  };
  int rc = tvk::dev_ioctl(fd, QMB_SENDPKT, record, sizeof record, buffers);
  // Closed before the result is looked at, so that every path below leaves no descriptor open.
  tvk::dev_close(fd);
  if (rc < 0) {
    write_log(stderr, "QMB_SENDPKT-send trap failed\n");
    return -1;
  }
  // A successful ioctl only means that a reply came. The reply can still refuse the packet, by the
  // error response at offset 4 or a nonzero code at offset 8.
  if (get16(reply + 4) == qmb_error_response || get32(reply + 8) != 0) {
    write_log(stderr, "%s : Brask Error Response / error code received\n", daemon_build.program);
    return -1;
  }
  // Set only by a failed open, so this message marks the board's return and is not repeated for
  // each trap. It also allows the next open failure to be reported.
  if (failed_since_send) {
    write_log(stderr, "PPP trap is being sent for trap # %d \n", number);
    failed_since_send = false;
    report_next = true;
  }
  return 0;
}
