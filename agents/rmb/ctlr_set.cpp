// The controller group's SETs: the value tests, and the board packets that carry them out
// (status flag writes, the server information written back, the board reset).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "agentlib/log.h"
#include "agentlib/registry.h"
#include "agents/rmb/comfunc.h"
#include "agents/rmb/ctlr.h"
#include "agents/rmb/rmb.h"
#include "platform/dev/le.h"

namespace {

using namespace tvk;

// Carries out SET requests on the controller record in two phases. ctlr_set runs acceptable in
// each phase and stops there unless the operation is SET_SET; it then resets the board itself or
// passes the request to rmb_cntrl_set. That function reads the current status from the board and
// changes one flag through set_flag or set_kfq_sts, or rewrites the server block through
// write_system_id. The record is changed only after the board write, so a failed write leaves the
// old value standing.
constexpr std::uint32_t pending_cleared = 4;
constexpr std::size_t write_reply_length = 12;

// The identifier a SET carries: its text up to the NUL, at most the attribute's 15 bytes.
std::string_view system_id_of(const void* value) {
  const char* text = static_cast<const char*>(value);
  return {text, strnlen(text, QMB_SYSTEM_ID_SIZE)};
}

// The value test of each writable attribute, made in both phases: a value the apply would
// refuse is refused when it is checked, so the station is not told it was set.
bool acceptable(OBJECT_T* object, int index, const void* value) {
  // Four bytes are read before the index is looked at, so the value buffer has to hold at least
  // four, even for a short identifier.
  std::uint32_t v = le_get32(static_cast<const std::uint8_t*>(value));
  switch (index) {
    case CTLR_BATTERY_ENABLED:
    case CTLR_ALERT_STATUS: {
      std::uint32_t current = ctlr_value(object, index);
      // Only a real toggle between 2 and 3 passes; asking for the current value is refused. A
      // model-4 board, whose battery-enabled value is 4, has this SET refused whatever the
      // request.
      return (current == CTLR_OK && v == CTLR_NOT_OK) || (current == CTLR_NOT_OK && v == CTLR_OK);
    }
    case CTLR_PENDING_ALERTS:
      return v == pending_cleared;
    case CTLR_SYSTEM_ID: {
      std::string_view id = system_id_of(value);
      // Digits only: "123" passes and "12a" does not. An empty identifier passes too, and blanks
      // the stored one.
      for (char c : id)
        if (c < '0' || c > '9') return false;
      return true;
    }
    case CTLR_ACTION:
      // The value does not matter; a SET of this attribute is itself the request for a reset.
      return true;
    default:
      return false;
  }
}

// A kind of 3 clears the bit and 2 sets it, the same polarity in which decode_status reads these
// flags. Any other kind returns done without writing to the board or the record. An error reply to
// the write is not treated as a failure.
int set_flag(OBJECT_T* ctlr, int index, std::uint16_t flags, std::uint16_t bit, int kind,
             const char* cleared_text, const char* set_text) {
  std::uint16_t wanted;
  const char* failure;
  if (kind == static_cast<int>(CTLR_NOT_OK)) {
    wanted = static_cast<std::uint16_t>(flags & ~bit);
    failure = cleared_text;
  } else if (kind == static_cast<int>(CTLR_OK)) {
    wanted = static_cast<std::uint16_t>(flags | bit);
    failure = set_text;
  } else {
    return CTLR_DONE;
  }
  if (set_kfq_sts(wanted) == QMB_FAILED) {
    write_log(stderr, "%s", failure);
    return CTLR_FAILED;
  }
  ctlr_set_value(ctlr, index, static_cast<std::uint32_t>(kind));
  return CTLR_DONE;
}

// The server block is read, altered and sent back whole, so fields other than the identifier keep
// the board's values. The id must be at most QMB_SYSTEM_ID_SIZE bytes long, which system_id_of
// ensures.
int write_system_id(OBJECT_T* ctlr, std::string_view id) {
  std::uint8_t block[QMB_SERVER_INFO_MAX];
  int read = qmb_read_server_info(block);
  if (read != QMB_DONE) return read;
  std::size_t length = qmb_server_info_length();
  // The buffer still holds the header of the reply, so length and command are replaced to make it
  // a write request.
  le_put16(block + QMB_HDR_LENGTH, static_cast<std::uint32_t>(length));
  le_put16(block + QMB_HDR_COMMAND, QMB_CMD_SET_SERVER);
  // Cleared first so that no old digits remain: "123" written over "45678" would otherwise read
  // "12378".
  std::memset(block + QMB_SI_SYSTEM_ID, 0, QMB_SYSTEM_ID_SIZE);
  std::memcpy(block + QMB_SI_SYSTEM_ID, id.data(), id.size());
  std::uint8_t reply[write_reply_length];
  qmb_packet packet = qmb_make_packet(block, length, reply, sizeof reply);
  int sent = qmb_send_packet(qmb_fd, QMB_SENDPKT, &packet);
  if (sent == QMB_FAILED) {
    write_log(stderr, "tvgrmbd : rmb_cntrl_set():QMB_SENDPKT ioctl failed\n");
    return CTLR_FAILED;
  }
  // Here an error reply does count against the request, and the attribute keeps its old
  // identifier.
  if (sent == QMB_ERROR_RESPONSE) {
    write_log(stderr, "tvgrmbd : startup():Error Respone Packet received\n");
    return CTLR_ERROR_RESPONSE;
  }
  item_set_text(object_items(ctlr) + CTLR_SYSTEM_ID, id);
  return CTLR_DONE;
}

}  // namespace

int rmb_cntrl_set(OBJECT_T* ctlr, int item, int kind, const char* value) {
  // The status is read for every item, as the flags go back as one word and the untouched bits
  // need their current values. A failed read ends an identifier SET as well, although that one
  // does not use the flags.
  std::uint8_t block[QMB_STATUS_MAX];
  int read = qmb_read_status(block);
  if (read == QMB_FAILED) {
    write_log(stderr, "tvgrmbd : rmb_cntrl_set():QMB_SENDPKT ioctl failed\n");
    return CTLR_FAILED;
  }
  if (read == QMB_ERROR_RESPONSE) return CTLR_ERROR_RESPONSE;
  std::uint16_t flags = le_get16(block + QMB_ST_FLAGS);
  switch (item) {
    case CTLR_BATTERY_ENABLED:
      return set_flag(ctlr, item, flags, QMB_FLAG_BATTERY, kind,
                      "tvgrmbd : unable to serve the set request for CTLR_BATTERY_ENABLED \n",
                      "tvgrmbd : unable to serve the set request for CTLR_BATTERY_ENABLED\n");
    case CTLR_ALERT_STATUS:
      return set_flag(ctlr, item, flags, QMB_FLAG_ALERTS, kind,
                      "tvgrmbd : unable to serve the set request for CTLR_ALERT_RSTATU\n",
                      "tvgrmbd : unable to serve the set request for CTLR_ALERT_STATUS\n");
    case CTLR_PENDING_ALERTS:
      if (set_kfq_sts(static_cast<std::uint16_t>(flags | QMB_FLAG_PENDING)) == QMB_FAILED) {
        write_log(stderr, "tvgrmbd : unable to serve the set request for tvkRmbCntlr Group\n");
        return CTLR_FAILED;
      }
      // The 4 stands only until the next successful status decoding, which writes 2 or 3 according
      // to the board's bit.
      ctlr_set_value(ctlr, item, pending_cleared);
      return CTLR_DONE;
    case CTLR_SYSTEM_ID:
      return write_system_id(ctlr, system_id_of(value));
    default:
      return CTLR_FAILED;
  }
}

int ctlr_set(int operation, OBJECT_T* object, ITEM_T* item, void* value) {
  int index = item->index;
  std::uint32_t v = le_get32(static_cast<const std::uint8_t*>(value));
  write_log(stderr, "\n Stepped into the Set_action function.....\n");
  write_log(stderr, "\n The value of date here is %d\n", static_cast<int>(v));
  write_log(stderr, "\n The value of Index here is %d\n", index);
  const char* trace = nullptr;
  switch (index) {
    case CTLR_BATTERY_ENABLED: trace = "tvgrmbd : tvkRmbctlrBatteryEnabled set routine is called\n"; break;
    case CTLR_ALERT_STATUS: trace = "tvgrmbd : tvkRmbctlrAlertStatus set routine is called\n"; break;
    case CTLR_PENDING_ALERTS: trace = "tvgrmbd : tvkRmbctlrPendingAlerts set routine is called\n"; break;
    case CTLR_SYSTEM_ID: trace = "tvgrmbd : tvkRmbctlrSystemId set routine is called\n"; break;
    default: break;
  }
  if (operation == SET_SET && trace != nullptr) rmb_trace("%s", trace);
  if (!acceptable(object, index, value)) {
    if (index == CTLR_SYSTEM_ID) write_log(stderr, "tvgrmbd : system Id setting is not valid \n");
    return -1;
  }
  // The checking phase ends here, before any packet is sent to the board.
  if (operation != SET_SET) return 0;
  if (index == CTLR_ACTION) {
    // A reset of the board; the attribute keeps its value.
    if (qmb_send_packet(qmb_fd, QMB_RESET, nullptr) == QMB_FAILED) {
      write_log(stderr, "\nUser Initiated QMB Reset Failed\n");
      return -1;
    }
    write_log(stderr, "\n User Initiated QMB Reset was successfully completed.\n");
    return 0;
  }
  // Only the two flag attributes use kind; the 2 given for the others is ignored by rmb_cntrl_set.
  int kind = index == CTLR_BATTERY_ENABLED || index == CTLR_ALERT_STATUS ? static_cast<int>(v) : 2;
  // An error reply, 2, is refused in the same way as a failure, 0.
  if (rmb_cntrl_set(object, index, kind, static_cast<const char*>(value)) != CTLR_DONE) return -1;
  return 0;  // the runtime writes the record
}

