// The board's communication ports: rows made once, refreshed every cycle from the board's
// parameter block (command 6 on the first generation, 55 on the second).
#include "agents/rmb/comm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "agentlib/agent/runtime.h"
#include "agentlib/log.h"
#include "agents/rmb/comfunc.h"
#include "agents/rmb/rmb.h"
#include "platform/dev/le.h"

namespace {

// set_text relies on this size for its limit, so it has to match the text attributes' size in the
// table below.
constexpr int text_size = 43;    // texts: at most 42 characters and their NUL
constexpr int model_size = 81;
constexpr int data_size = 313;   // 16 numbers of 4 bytes, 4 texts of 43, the model of 81

// Values of the state attributes: set, clear, not on this port.
constexpr std::int32_t yes = 2;
constexpr std::int32_t no = 3;
constexpr std::int32_t absent = 1;

// The order must follow comm_item, whose values are used as indexes into a row's items. Offsets
// are packed without gaps, so resizing one attribute moves those after it.
constexpr rmb_attribute comm_attributes[] = {
    {.name = "tvkRmbCommPort", .size = 4, .type = SIGNED, .access = RD, .offset = 0},
    {.name = "tvkRmbCommType", .size = 4, .type = SIGNED, .access = RD, .offset = 4},
    {.name = "tvkRmbCommBaudRate", .size = 4, .type = SIGNED, .access = RD, .offset = 8},
    {.name = "tvkRmbCommParity", .size = 4, .type = SIGNED, .access = RD, .offset = 12},
    {.name = "tvkRmbCommDataBits", .size = 4, .type = SIGNED, .access = RD, .offset = 16},
    {.name = "tvkRmbCommStopBits", .size = 4, .type = SIGNED, .access = RD, .offset = 20},
    {.name = "tvkRmbCommModemReset", .size = text_size, .type = STRING, .access = RD, .offset = 24},
    {.name = "tvkRmbCommModemInit", .size = text_size, .type = STRING, .access = RD, .offset = 67},
    {.name = "tvkRmbCommModemDialPrefix", .size = text_size, .type = STRING, .access = RD, .offset = 110},
    {.name = "tvkRmbCommPortInit", .size = text_size, .type = STRING, .access = RD, .offset = 153},
    {.name = "tvkRmbCommDialin", .size = 4, .type = SIGNED, .access = RD, .offset = 196},
    {.name = "tvkRmbCommDialbackRequired", .size = 4, .type = SIGNED, .access = RD, .offset = 200},
    {.name = "tvkRmbCommNonPppConnections", .size = 4, .type = SIGNED, .access = RD, .offset = 204},
    {.name = "tvkRmbCommSnmpTrapDelivery", .size = 4, .type = SIGNED, .access = RD, .offset = 208},
    {.name = "tvkRmbCommPageDelivery", .size = 4, .type = SIGNED, .access = RD, .offset = 212},
    {.name = "tvkRmbCommPagerBaudRate", .size = 4, .type = SIGNED, .access = RD, .offset = 216},
    {.name = "tvkRmbCommPagerParity", .size = 4, .type = SIGNED, .access = RD, .offset = 220},
    {.name = "tvkRmbCommPagerDataBits", .size = 4, .type = SIGNED, .access = RD, .offset = 224},
    {.name = "tvkRmbCommPagerStopBits", .size = 4, .type = SIGNED, .access = RD, .offset = 228},
    {.name = "tvkRmbCommPcmciaModel", .size = model_size, .type = STRING, .access = RD, .offset = 232},
};
// 15 numbers take 60 bytes and four texts 172, which puts the model at 232; its 81 bytes end the
// row at 313.
static_assert(232 + model_size == data_size);

bool rows_made = false;      // first generation: rows 1 and 2
// Stays set until comm_reset or a failed row creation, so a card exchanged in between is not
// noticed.
bool card_read = false;      // second generation: the card information, once per run
// Bridges the card read and the first successful block read: a poll that fails in between leaves
// the text waiting for a later one.
bool model_pending = false;  // its model text not yet in the row
// Slots 2 and 3 stand for rows 1 and 2; with any other value, including the initial 0, no row is
// updated.
int card_slot = 0;
char card_model[tvk::QMB_PC_MODEL_SIZE + 1] = {};

void set(OBJECT_T* row, int item, std::int32_t value) { item_set_i32(object_items(row) + item, value); }

// A text of the block: up to its NUL, at most 42 characters.
void set_text(OBJECT_T* row, int item, const std::uint8_t* at) {
  // strnlen stops after 42 bytes, so a field that fills its space without a NUL is cut there
  // instead of running into the next one.
  const char* text = reinterpret_cast<const char*>(at);
  item_set_text(object_items(row) + item, std::string_view(text, strnlen(text, text_size - 1)));
}

// Writes four neighbouring items from first on, so baud rate, parity, data bits and stop bits must
// stay adjacent and in this order in comm_item, for the port and for the pager.
void set_line(OBJECT_T* row, int first, const comm_line& line) {
  set(row, first, line.baud_rate);
  set(row, first + 1, line.parity);
  set(row, first + 2, line.data_bits);
  set(row, first + 3, line.stop_bits);
}

constexpr comm_line no_line = {.baud_rate = 0, .parity = absent, .data_bits = absent, .stop_bits = absent};

std::int32_t flag(std::uint16_t word, std::uint16_t bit, std::int32_t set_value, std::int32_t clear_value) {
  return (word & bit) ? set_value : clear_value;
}

OBJECT_T* find_row(int row) { return rmb_find_row("comm", row); }

// Row 1 or 2 from the first-generation block. Row 1 reads the shared flags set as "no" and
// clear as "yes" where row 2 reads them the other way round, as the board means them.
void first_port(OBJECT_T* row, const std::uint8_t* block, int port) {
  using namespace tvk;
  // The block's offset tables are indexed from 0, ports from 1.
  int p = port - 1;
  std::uint16_t type = le_get16(block + QMB_C1_TYPE[p]);
  set(row, COMM_PORT, port);
  // Port 1 knows types 0 and 1 (codes 2 and 3), port 2 types 0 to 3 (codes 2 to 5); anything else
  // becomes 1.
  if (port == 1) {
    set(row, COMM_TYPE, type == 0 ? 2 : type == 1 ? 3 : 1);
  } else {
    set(row, COMM_TYPE, type <= 3 ? static_cast<std::int32_t>(type) + 2 : 1);
    // The row is reused from poll to poll, so values from a time when the port was present have to
    // be overwritten, not just skipped. The model text is left alone.
    if (type == 0) {  // no port 2: every other field absent
      set_line(row, COMM_BAUD_RATE, no_line);
      for (int item : {COMM_MODEM_RESET, COMM_MODEM_INIT, COMM_DIAL_PREFIX, COMM_PORT_INIT})
        item_set_text(object_items(row) + item, "");
      for (int item = COMM_DIALIN; item <= COMM_PAGE_DELIVERY; ++item) set(row, item, absent);
      set_line(row, COMM_PAGER_BAUD_RATE, no_line);
      return;
    }
  }
  set_line(row, COMM_BAUD_RATE, comm_port_line(le_get16(block + QMB_C1_LINE[p])));
  set_text(row, COMM_MODEM_RESET, block + QMB_C1_RESET[p]);
  set_text(row, COMM_MODEM_INIT, block + QMB_C1_INIT[p]);
  set_text(row, COMM_DIAL_PREFIX, block + QMB_C1_PREFIX[p]);
  // Only port 2 has an initialisation text in the block; row 1 shows the literal word NULL.
  if (port == 1)
    item_set_text(object_items(row) + COMM_PORT_INIT, "NULL");
  else
    set_text(row, COMM_PORT_INIT, block + QMB_C1_PORT_INIT);
  // These three words are shared by both ports. A dial-in word of 0x1 makes row 1 say no (3) and
  // row 2 say yes (2), while bit 0x2, dialback, reads the same for both.
  std::uint16_t dialin = le_get16(block + QMB_C1_DIALIN);
  std::uint16_t traps = le_get16(block + QMB_C1_TRAPS);
  std::uint16_t pages = le_get16(block + QMB_C1_PAGES);
  bool one = port == 1;
  set(row, COMM_DIALIN, one ? flag(dialin, 0x1, no, yes) : flag(dialin, 0x1, yes, no));
  set(row, COMM_DIALBACK, flag(dialin, 0x2, yes, no));
  set(row, COMM_NON_PPP, flag(dialin, one ? 0x8 : 0x4, yes, no));
  set(row, COMM_TRAP_DELIVERY, one ? flag(traps, 0x1, no, yes) : flag(traps, 0x1, yes, no));
  // Kept in a variable because it also decides the pager line: with bit 0x1 clear, row 1 delivers
  // pages and shows the pager's settings, while row 2 does not and gets no_line.
  std::int32_t page = one ? flag(pages, 0x1, no, yes) : flag(pages, 0x1, yes, no);
  set(row, COMM_PAGE_DELIVERY, page);
  set_line(row, COMM_PAGER_BAUD_RATE, page == no ? no_line : comm_pager_line(le_get16(block + QMB_C1_PAGER)));
}

}  // namespace

// The upper 12 bits count steps of 300 baud, and the low four hold parity, data bits and stop
// bits. For 0x0203 that is 32 * 300 = 9600 baud, parity code 2, data bits code 2 and stop bits
// code 3. Both parity bits set give code 1.
comm_line comm_port_line(std::uint16_t w) {
  std::uint16_t parity = w & 0xC;
  return {.baud_rate = (w >> 4) * 300,
          .parity = parity == 0 ? 2 : parity == 4 ? 3 : parity == 8 ? 4 : 1,
          .data_bits = (w & 0x2) ? 2 : 3,
          .stop_bits = (w & 0x1) ? 3 : 2};
}

// Bits 12 to 15 are masked off: 0x1046 gives 4 * 300 = 1200 baud, where comm_port_line would make
// 78000 of it. Its parity code is 3, data bits 2 and stop bits 2. Both parity bits set give 2
// here, not 1.
comm_line comm_pager_line(std::uint16_t w) {
  std::uint16_t parity = w & 0xC;
  return {.baud_rate = ((w >> 4) & 0xFF) * 300,
          .parity = parity == 4 ? 3 : parity == 8 ? 4 : 2,
          .data_bits = (w & 0x2) ? 2 : 3,
          .stop_bits = (w & 0x1) ? 3 : 2};
}

OBJECT_T* init_comm(int row) { return rmb_create_row("comm", row, data_size, comm_attributes); }

// Each poll sends the same command once per port and decodes that port's part of the reply. An
// error ends the poll at once, so row 1 may already be updated and logged when row 2 is not.
int do_comm() {
  rmb_trace("tvgrmbd : Updating Comunication parameter group\n");
  if (!rows_made) {
    // rows_made is set only after both rows exist; if either fails, the next poll goes through
    // both again.
    if (init_comm(1) == nullptr || init_comm(2) == nullptr) return 0;
    rows_made = true;
  }
  for (int port = 1; port <= 2; ++port) {
    OBJECT_T* row = find_row(port);
    if (row == nullptr) return 0;
    std::uint8_t block[tvk::QMB_COMM1_SIZE];
    // The whole block is demanded, since the decoder reads fields and texts from it without
    // checking lengths itself.
    int read = qmb_read(tvk::QMB_CMD_COMM_FIRST, block, sizeof block, sizeof block);
    if (read == QMB_FAILED) {
      write_log(stderr, "tvgrmbd : QMB_SENDPKT-Get Communication parameters ioctl failed\n");
      return 0;
    }
    if (read == QMB_ERROR_RESPONSE) {
      write_log(stderr, "tvgrmbd : QMB_SENDPKT - Error response received \n");
      return 2;
    }
    first_port(row, block, port);
    log_data(row);
  }
  return 1;
}

// The first successful poll learns the card's slot and model and creates the single row. Later
// polls skip that and go straight to upd_zud_comm, whose result is returned.
int do_zudcomm() {
  rmb_trace("tvgrmbd : do_zudcomm : Updating Comunication parameter group\n");
  if (!card_read) {
    std::uint8_t info[tvk::QMB_PCMCIA_SIZE];
    // The reply need only reach the model text's first bytes; a shorter model reads empty.
    int read = qmb_read(tvk::QMB_CMD_PCMCIA, info, sizeof info, tvk::QMB_PC_SLOT + 2);
    if (read == QMB_FAILED) {
      write_log(stderr, "tvgrmbd : QMB_SENDPKT-Get PCMCIA_INFO  ioctl failed\n");
      return 0;
    }
    if (read == QMB_ERROR_RESPONSE) {
      write_log(stderr, "tvgrmbd : do_zudcomm : QMB_SENDPKT - Error response received \n");
      return 2;
    }
    // Set before the slot is judged, so an unusable slot is logged once and later polls return 1
    // without asking the board again.
    card_read = true;
    card_slot = tvk::le_get16(info + tvk::QMB_PC_SLOT);
    const char* model = reinterpret_cast<const char*>(info + tvk::QMB_PC_MODEL);
    // The model may fill its field without a NUL; card_model has one byte more, so the terminator
    // fits.
    std::size_t n = strnlen(model, tvk::QMB_PC_MODEL_SIZE);
    std::memcpy(card_model, model, n);
    card_model[n] = '\0';
    model_pending = true;
    if (card_slot != 2 && card_slot != 3) {
      write_log(stderr, "tvgrmbd : do_zudcomm : inst<%d>, not calling init_comm\n", card_slot);
      return 1;
    }
    // Clearing card_read makes the next poll read the card information again, which also renews
    // the slot and the pending model.
    if (init_comm(card_slot - 1) == nullptr) {
      card_read = false;  // tried again next cycle
      return 0;
    }
  }
  if (card_slot != 2 && card_slot != 3) return 1;
  OBJECT_T* row = find_row(card_slot - 1);
  if (row == nullptr) return 0;
  return upd_zud_comm(row, card_slot - 1);
}

// The row is touched and logged only after a complete block has arrived; on failure or an error
// reply it keeps the previous poll's values.
int upd_zud_comm(OBJECT_T* row, int port) {
  std::uint8_t block[tvk::QMB_COMM2_SIZE];
  int read = qmb_read(tvk::QMB_CMD_COMM_SECOND, block, sizeof block, sizeof block);
  if (read == QMB_FAILED) {
    write_log(stderr, "tvgrmbd : upd_zud_comm : QMB_SENDPKT parameters ioctl failed\n");
    return 0;
  }
  if (read == QMB_ERROR_RESPONSE) {
    write_log(stderr, "tvgrmbd : upd_zud_comm : QMB_SENDPKT - Error response received\n");
    return 2;
  }
  zud_comm_det(row, block, port);
  log_data(row);
  return 1;
}

void zud_comm_det(OBJECT_T* row, const std::uint8_t* block, int port) {
  using namespace tvk;
  // Checked before the first write, so a wrong port leaves the row unchanged.
  if (port != 1 && port != 2) {
    write_log(stderr, "tvgrmbd : zud_comm_det : unknown card type\n");
    return;
  }
  set(row, COMM_PORT, port);
  std::uint16_t type = le_get16(block + QMB_C2_TYPE);
  // The codes are not a plain shift: types 0, 1 and 2 become 2, 3 and 4, type 4 becomes 5, and
  // type 3 falls to 1 with the unknown ones. The other fields are still decoded in that case.
  std::int32_t code = type == 0 ? 2 : type == 1 ? 3 : type == 2 ? 4 : type == 4 ? 5 : 1;
  if (code == 1) write_log(stderr, "tvgrmbd : zud_comm_det : unable to det comm_type\n");
  set(row, COMM_TYPE, code);
  set_line(row, COMM_BAUD_RATE, comm_port_line(le_get16(block + QMB_C2_LINE)));
  set_text(row, COMM_MODEM_RESET, block + QMB_C2_RESET);
  set_text(row, COMM_MODEM_INIT, block + QMB_C2_INIT);
  set_text(row, COMM_DIAL_PREFIX, block + QMB_C2_PREFIX);
  set_text(row, COMM_PORT_INIT, block + QMB_C2_PORT_INIT);
  set(row, COMM_DIALIN, yes);
  set(row, COMM_DIALBACK, flag(le_get16(block + QMB_C2_DIALBACK), 0x2, yes, no));
  set(row, COMM_NON_PPP, absent);
  set(row, COMM_TRAP_DELIVERY, absent);
  set(row, COMM_PAGE_DELIVERY, absent);
  // Decoded whatever the paging state, unlike the first generation, because page delivery is
  // reported as absent here.
  set_line(row, COMM_PAGER_BAUD_RATE, comm_pager_line(le_get16(block + QMB_C2_PAGER)));
  // Written once per card read; later polls leave the text in the row as it is.
  if (model_pending) {
    item_set_text(object_items(row) + COMM_PCMCIA_MODEL, card_model);
    model_pending = false;
  }
}

// Clears only these variables and removes no rows. The next poll calls init_comm again and, on a
// second-generation board, rereads the card first.
void comm_reset() {
  rows_made = false;
  card_read = false;
  model_pending = false;
  card_slot = 0;
  card_model[0] = '\0';
}
