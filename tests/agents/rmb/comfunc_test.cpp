// The board device protocol against the simulated board: the record and packet bytes, the
// parameter block, the packed time and date octets, the send's busy retry, error replies
// and recovery, the interface flags by generation, the clock and the flag writes.
#include "agents/rmb/comfunc.h"

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "agents/rmb/rmb.h"
#include "platform/dev/le.h"
#include "tests/agents/rmb/rmb_fixture.h"
#include "tests/support/stderr_capture.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using rmb_test::model3_board;

class comfunc : public rmb_test::rmb_fixture {};

TEST(comfunc_layout, record_and_header_bytes) {
  qmb_pkt_arg arg{.pkt = 0, .pkt_len = 0x0164, .rsvd0 = 0, .resp = 0, .resp_len = 0x000C, .rsvd1 = 0};
  std::uint8_t record[16];
  std::memcpy(record, &arg, sizeof record);
  EXPECT_EQ(bytes(record, record + 16),
            (bytes{0, 0, 0, 0, 0x64, 0x01, 0, 0, 0, 0, 0, 0, 0x0C, 0, 0, 0}));
  std::uint8_t packet[12] = {};
  qmb_put_header(packet, {.length = 8, .seq_id = 0, .type = 0x37, .zero = 0, .status = 0});
  EXPECT_EQ(bytes(packet, packet + 8), (bytes{8, 0, 0, 0, 0x37, 0, 0, 0}));
  std::uint8_t reply[12] = {0x0C, 0, 7, 0, 0x34, 0x80, 0, 0, 62, 0, 0, 0};
  qmb_pkt_hdr h = qmb_get_header(reply);
  EXPECT_EQ(h.length, 12);
  EXPECT_EQ(h.seq_id, 7);
  EXPECT_EQ(h.type, 0x8034);
  EXPECT_EQ(h.status, 62u);
}

TEST(comfunc_time, packed_time_across_field_boundaries) {
  struct {
    int year, month, day, hour, minute, second;
    std::uint32_t word;
  } cases[] = {
      {2005, 12, 31, 23, 59, 58, 15u << 26 | 12u << 22 | 31u << 17 | 23u << 12 | 59u << 6 | 58u},
      {1990, 1, 1, 0, 0, 0, 1u << 22 | 1u << 17},
      {1999, 9, 9, 9, 9, 9, 9u << 26 | 9u << 22 | 9u << 17 | 9u << 12 | 9u << 6 | 9u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.year);
    std::tm t{};
    t.tm_year = c.year - 1900;
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    t.tm_sec = c.second;
    std::uint32_t word = qmb_time_word(t);
    tvk::qmb_time back = tvk::qmb_unpack_time(word);
    EXPECT_EQ(back.year_offset + 1990, static_cast<unsigned>(c.year));
    EXPECT_EQ(back.month, static_cast<unsigned>(c.month));
    EXPECT_EQ(back.day, static_cast<unsigned>(c.day));
    EXPECT_EQ(back.hour, static_cast<unsigned>(c.hour));
    EXPECT_EQ(back.minute, static_cast<unsigned>(c.minute));
    EXPECT_EQ(back.second, static_cast<unsigned>(c.second));
    EXPECT_EQ(word, c.word);
  }
  // Every field at its largest: the word is all ones but for what months and days cannot be.
  std::tm top{};
  top.tm_year = 153;
  top.tm_mon = 11;
  top.tm_mday = 31;
  top.tm_hour = 23;
  top.tm_min = 59;
  top.tm_sec = 59;
  EXPECT_EQ(qmb_time_word(top), 63u << 26 | 12u << 22 | 31u << 17 | 23u << 12 | 59u << 6 | 59u);
}

TEST(comfunc_time, date_octets) {
  struct {
    std::uint32_t word;
    unsigned base;
    bytes octets;
  } cases[] = {
      {15u << 26 | 12u << 22 | 31u << 17 | 23u << 12 | 59u << 6 | 58u, 1990,
       {0x07, 0xD5, 12, 31, 23, 59, 58}},
      {5u << 26 | 2u << 22 | 29u << 17, 2000, {0x07, 0xD5, 2, 29, 0, 0, 0}},
      {63u << 26 | 1u << 22 | 1u << 17 | 1u << 12 | 1u << 6 | 1u, 1990, {0x08, 0x05, 1, 1, 1, 1, 1}},
      // The year field as a plain number.
      {8u << 26 | 3u << 22 | 4u << 17, 0, {0x00, 0x08, 3, 4, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    bytes out(7, 0xEE);
    qmb_date_octets(c.word, c.base, out.data());
    EXPECT_EQ(out, c.octets) << c.word;
  }
}

TEST_F(comfunc, send_retry_error_reply_and_recovery) {
  struct {
    const char* faults;     // sections added to a healthy board
    int result;
    const char* left;       // what is left of the status read's errno sequence
    const char* smif;       // interface flag words written
    const char* resets;
  } cases[] = {
      // Busy four times: done on the fifth attempt, no recovery.
      {"[errors command-2]\nnext = EBUSY*4\n", QMB_DONE, "", "", ""},
      // Busy five times: the interface is re-enabled and the request tried once more.
      {"[errors command-2]\nnext = EBUSY*5 ok ok\n", QMB_DONE, "ok", "0x51", ""},
      // Any other error is not retried for busy; a recovery that works is followed by one try.
      {"[errors command-2]\nnext = EIO ok ok\n", QMB_DONE, "ok", "0x51", ""},
      // Still failing after the recovery: failed, not done with a cleared block.
      {"[errors command-2]\nnext = EIO EIO ok\n", QMB_FAILED, "ok", "0x51", ""},
      // The interface cannot be re-enabled: the board is reset.
      {"[errors command-2]\nnext = EIO ok\n[errors getsmif]\nnext = EIO*5\n", QMB_DONE, "", "", "1"},
      // Neither works: failed without another try.
      {"[errors command-2]\nnext = EIO ok\n[errors getsmif]\nnext = EIO*5\n[errors reset]\nnext = EIO\n",
       QMB_FAILED, "ok", "", ""},
      // 0x8034 with status 62 counts as done, even from a request that failed.
      {"[errors command-2]\nnext = EIO\n[reply 2]\ntype = 0x8034\nstatus = 62\nfailed = yes\n", QMB_DONE,
       "", "", ""},
      {"[reply 2]\ntype = 0x8034\nstatus = 62\n", QMB_DONE, "", "", ""},
      // Error replies: no recovery.
      {"[reply 2]\ntype = 0xFFFF\n", QMB_ERROR_RESPONSE, "", "", ""},
      {"[reply 2]\nstatus = 5\n", QMB_ERROR_RESPONSE, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    std::string text = model3_board;
    text.replace(text.find("generation = 2\n"), 15, "generation = 2\nsmif = 0x11\n");
    board(text + c.faults);
    qmb_generation = QMB_GEN_SECOND;
    tvk::test::stderr_capture err;
    std::uint8_t block[100];
    EXPECT_EQ(qmb_read_status(block), c.result);
    EXPECT_EQ(value("errors", "command-2", "next"), c.left);
    EXPECT_EQ(value("board", "", "smif-written"), c.smif);
    EXPECT_EQ(value("board", "", "resets"), c.resets);
  }
}

TEST_F(comfunc, a_failed_send_leaves_no_block_to_decode) {
  // The recovery works but the board still does not answer: the caller gets a failure, not
  // the zeros of a block it never received.
  board(std::string(model3_board) + "[errors command-2]\nnext = EBUSY*5 EIO\n");
  qmb_generation = QMB_GEN_SECOND;
  tvk::test::stderr_capture err;
  std::uint8_t block[100];
  std::memset(block, 0xEE, sizeof block);
  EXPECT_EQ(qmb_read_status(block), QMB_FAILED);
}

TEST_F(comfunc, set_smif_by_generation_word) {
  struct {
    const char* generation;
    int mode;
    int result;
    int found;
    const char* written;
    const char* message;
  } cases[] = {
      {"1", SMIF_START, QMB_DONE, QMB_GEN_FIRST, "0x31", ""},
      {"2", SMIF_START, QMB_DONE, QMB_GEN_SECOND, "0x31", ""},
      {"2", SMIF_REENABLE, QMB_DONE, QMB_GEN_SECOND, "0x60", ""},
      {"2", 7, QMB_DONE, QMB_GEN_SECOND, "", ""},
      {"9", SMIF_START, QMB_UNSUPPORTED, QMB_GEN_UNKNOWN, "", "tvgrmbd : set_smif : invalid f/w version\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.generation) + " mode " + std::to_string(c.mode));
    board(std::string("[board]\nsmif = 0x20\ngeneration = ") + c.generation + "\n");
    qmb_generation = QMB_GEN_UNKNOWN;
    tvk::test::stderr_capture err;
    EXPECT_EQ(set_smif(c.mode), c.result);
    EXPECT_EQ(qmb_generation, c.found);
    EXPECT_EQ(value("board", "", "smif-written"), c.written);
    if (*c.message) {
      EXPECT_NE(err.text().find(c.message), std::string::npos) << err.text();
    }
  }
  // Every failure is tried again, five times in all.
  struct {
    const char* faults;
    int result;
    const char* message;
  } failing[] = {
      {"[errors getsmif]\nnext = EIO*4\n", QMB_DONE, ""},
      {"[errors getsmif]\nnext = EIO*5\n", QMB_FAILED, "tvgrmbd : QMB_GETSMIF ioctl failed \n"},
      {"[errors setsmif]\nnext = EBUSY*5\n", QMB_FAILED, "tvgrmbd : QMB_SETSMIF ioctl failed\n"},
  };
  for (const auto& c : failing) {
    SCOPED_TRACE(c.faults);
    board(std::string("[board]\ngeneration = 2\n") + c.faults);
    tvk::test::stderr_capture err;
    EXPECT_EQ(set_smif(SMIF_START), c.result);
    if (*c.message) {
      EXPECT_NE(err.text().find(c.message), std::string::npos) << err.text();
    }
  }
}

// The parameter block the board was handed, against the status block it came from.
void expect_parameter_block(const bytes& p, std::size_t length, std::uint16_t flags, bool with_time) {
  ASSERT_EQ(p.size(), length);
  EXPECT_EQ(tvk::le_get16(p.data()), length);
  EXPECT_EQ(tvk::le_get16(p.data() + 2), 0);
  EXPECT_EQ(tvk::le_get16(p.data() + 4), 3);
  EXPECT_EQ(tvk::le_get16(p.data() + 12), flags);
  EXPECT_EQ(tvk::le_get16(p.data() + 14), 0x1234);
  EXPECT_EQ(p[16], 0x05);  // the revision's low byte
  EXPECT_EQ(tvk::le_get32(p.data() + 17), 0x11223344u);
  EXPECT_EQ(tvk::le_get32(p.data() + 21), 0x00000007u);
  EXPECT_EQ(p[25], 0);
  EXPECT_EQ(tvk::le_get32(p.data() + 26) != 0, with_time);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 33), 6), "VQ0042");
  EXPECT_EQ(tvk::le_get16(p.data() + 54), 0x8064);
  EXPECT_EQ(tvk::le_get32(p.data() + 56), 0xA5A5A5A5u);
  if (length == 100) {
    EXPECT_EQ(tvk::le_get32(p.data() + 60), 0x0BADF00Du);
    EXPECT_EQ(tvk::le_get32(p.data() + 64), 0x1FFu);
    EXPECT_EQ(p[68], 0x01);
    EXPECT_EQ(p[69], 0x7E);
    EXPECT_EQ(p[98], 0x7E);
    EXPECT_EQ(p[99], 0);
  }
}

constexpr const char* copied_board =
    "[status]\nflags = 0x0013\nword14 = 0x1234\nrom-revision = 0x0305\nrom-date = 0x11223344\n"
    "self-test = 7\nhardware = 0x00020003\nserial = \"VQ0042\"\nbattery = 0x8064\n"
    "word56 = 0xA5A5A5A5\nword60 = 0x0BADF00D\nmask = 0x1FF\nmodel = 01 00\nbytes70 = 7E*30\n";

TEST_F(comfunc, flag_and_clock_writes_by_generation) {
  for (int generation : {1, 2}) {
    SCOPED_TRACE(generation);
    std::size_t length = generation == 2 ? 100 : 60;
    board(std::string(copied_board) + "[board]\ngeneration = " + std::to_string(generation) + "\n");
    qmb_generation = generation;
    EXPECT_EQ(set_kfq_sts(0x0053), QMB_DONE);
    expect_parameter_block(sent("3"), length, 0x0053, false);
    EXPECT_EQ(value("status", "", "flags"), "0x53");
    EXPECT_EQ(value("status", "", "clock"), "");

    std::time_t before = std::time(nullptr);
    EXPECT_EQ(set_smif_time(), QMB_DONE);
    expect_parameter_block(sent("3"), length, 0x0053, true);
    std::tm local{};
    localtime_r(&before, &local);
    tvk::qmb_time clock = tvk::qmb_unpack_time(tvk::le_get32(sent("3").data() + 26));
    EXPECT_EQ(clock.year_offset + 1990, static_cast<unsigned>(local.tm_year + 1900));
    EXPECT_EQ(clock.month, static_cast<unsigned>(local.tm_mon + 1));
    EXPECT_NE(value("status", "", "clock"), "");
  }
}

TEST_F(comfunc, flag_and_clock_write_failures) {
  struct {
    const char* faults;
    int kfq;
    int clock;
    const char* kfq_message;
    const char* clock_message;
  } cases[] = {
      {"[reply 2]\ntype = 0xFFFF\n", QMB_ERROR_RESPONSE, QMB_ERROR_RESPONSE,
       "tvgrmbd : QMB_SENDPKT Error Respone Packet received\n",
       "tvgrmbd : set_smif_time :Error Respone Packet received\n"},
      // A short status block is not written back.
      {"[reply 2]\nlength = 40\n", QMB_ERROR_RESPONSE, QMB_ERROR_RESPONSE,
       "tvgrmbd : QMB_SENDPKT Error Respone Packet received\n",
       "tvgrmbd : set_smif_time :Error Respone Packet received\n"},
      {"[reply 3]\ntype = 0xFFFF\n", QMB_ERROR_RESPONSE, QMB_ERROR_RESPONSE,
       "tvgrmbd : QMB_SENDPKT Error Respone Packet received\n",
       "tvgrmbd : set_smif_time : Error Respone Packet received\n"},
      {"[errors command-2]\nnext = EIO*4\n[errors getsmif]\nnext = EIO*10\n[errors reset]\nnext = EIO*2\n",
       QMB_FAILED, QMB_FAILED, "tvgrmbd : rmb_cntrl_set():QMB_SENDPKT ioctl failed\n",
       "tvgrmbd : set_smif_time failed\n"},
      {"[errors command-3]\nnext = EIO*4\n[errors getsmif]\nnext = EIO*10\n[errors reset]\nnext = EIO*2\n",
       QMB_FAILED, QMB_FAILED, "tvgrmbd : rmb_cntrl_set():QMB_SENDPKT ioctl failed\n",
       "tvgrmbd : set_smif_time() ioctl failed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    board(std::string(copied_board) + c.faults);
    qmb_generation = QMB_GEN_SECOND;
    tvk::test::stderr_capture err;
    EXPECT_EQ(set_kfq_sts(0x0001), c.kfq);
    EXPECT_EQ(set_smif_time(), c.clock);
    std::string log = err.text();
    EXPECT_NE(log.find(c.kfq_message), std::string::npos) << log;
    EXPECT_NE(log.find(c.clock_message), std::string::npos) << log;
    EXPECT_EQ(value("status", "", "flags"), "0x0013");
  }
}

TEST_F(comfunc, reset) {
  board("[errors reset]\nnext = ok EIO\n");
  rmb_debug = 1;
  tvk::test::stderr_capture err;
  EXPECT_EQ(reset_vqmb(), 1);
  EXPECT_EQ(reset_vqmb(), 0);
  EXPECT_EQ(value("board", "", "resets"), "1");
  EXPECT_NE(err.text().find("tvgrmbd : Reset VQMB ioctl issued \n"), std::string::npos);
}

}  // namespace
