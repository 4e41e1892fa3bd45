// The physical-drive, drive-threshold and error-log classes: status and condition, size,
// functional tests, thresholds and violations, the error-log walk and its descriptions, and
// the drive traps.
#include "agents/array/phys_rows.h"

#include <string>
#include <vector>

#include "agents/array/errlog_rows.h"
#include "platform/dev/le.h"
#include "platform/dev/state.h"
#include "tests/agents/array/array_fixture.h"

namespace {

using namespace array_test;

constexpr int64_t none = 4294967295;  // -1 as an unsigned value

std::string hex(const bytes& b) { return tvk::state_format_bytes(b); }

struct control_word {
  int at = -1;  // offset, -1 none
  uint16_t word = 0;
};

// Healthy monitor data: the controls watch every quantity, nothing is violated.
struct monitor {
  uint16_t control = 0x2000;      // every control word
  control_word controls[3] = {};  // words set last
  uint8_t threshold_status = 0;        // RET_THRESHOLD_STATUS byte of drive 0
  uint8_t pd_flags = 0x04;             // ID_PDRIVE 0x68
  uint8_t failure_code = 0;
};

controller_spec with_monitor(const monitor& m = {}) {
  controller_spec c{.slot = 3};
  bytes controls(128);
  for (int at = 0; at < 128; at += 2) tvk::le_put16(controls.data() + at, m.control);
  for (const control_word& w : m.controls)
    if (w.at >= 0) tvk::le_put16(controls.data() + w.at, w.word);
  c.replies[0xa4] = "data = " + hex(controls) + "\n";
  bytes thresholds(160);
  tvk::le_put32(thresholds.data() + 2, 600);   // reference time, minutes
  tvk::le_put32(thresholds.data() + 6, 7);     // hard read errors
  tvk::le_put16(thresholds.data() + 0x38, 9);  // DRQ timeouts
  c.replies[0xa2] = "data = " + hex(thresholds) + "\n";
  bytes a(256), b(256);
  for (int i = 0; i < 20; ++i) a[static_cast<std::size_t>(i)] = static_cast<uint8_t>('A' + i % 26);
  tvk::le_put32(a.data() + 0x44, 6000);  // 100 hours
  tvk::le_put32(a.data() + 0x48, 1234);  // reads
  tvk::le_put16(a.data() + 0x88, 40);    // functional test 1 reference
  tvk::le_put16(a.data() + 0x96, 0xFFFF);
  b[20] = 'F', b[21] = 'W', b[22] = '0', b[23] = '1';
  tvk::le_put16(b.data() + 0x84, 0xFFFF);
  tvk::le_put16(b.data() + 0x88, 50);    // functional test 1 now
  c.replies[0xa0] = "data = 00\nparameter.0x80000200 = " + hex(a) +
                    "\nparameter.0x80010200 = " + hex(b) + "\n";
  bytes pd(0x4D0);
  tvk::le_put16(pd.data() + 2, 512);
  tvk::le_put32(pd.data() + 4, 2097152);  // 1 GiB
  std::string model = "SIM DISK 1000";
  std::copy(model.begin(), model.end(), pd.begin() + 12);
  pd[0x65] = 1;
  pd[0x66] = m.failure_code;
  pd[0x67] = 0x0C;  // wide, fast
  pd[0x68] = m.pd_flags;
  pd[0x70] = '1', pd[0x71] = 'I';
  pd[0x72] = 1;
  tvk::le_put32(pd.data() + 0x74, 10000);
  c.replies[0x15] = "data = " + hex(pd) + "\n";
  c.replies[0xa3] = "data = " + hex(bytes{m.threshold_status}) + "\n";
  c.replies[0xa6] = "data = 00\n";  // empty error logs
  return c;
}

// A logical drive status reply that fails the drives of bus 0 in the mask.
std::string failed_drives(uint16_t mask) {
  bytes b(1024);
  tvk::le_put16(b.data() + 539, mask);
  return "data = 02\nunit.0 = " + hex(b) + "\n";
}

class phys : public array_fixture {
 protected:
  // Five cycles: the rows are refreshed twice, the second time with the violations the
  // threshold class found in the first.
  void start(const controller_spec& c, int cycle_count = 5) {
    write_adapter(0, adapter(array_family::qra, {c}));
    cycles(cycle_count);
  }
  int64_t value(int drive, const char* attribute) {
    return value_int(row("qra/phys.3." + std::to_string(drive)), attribute);
  }
};

TEST(phys_values, functional_test_percent) {
  struct {
    uint16_t reference, value;
    int32_t percent;
  } cases[] = {
      {0, 50, -1},  {40, 0, 100}, {40, 50, 95}, {40, 40, 100}, {40, 10, 100},
      {60, 70, 90}, {40, 80, 80}, {79, 90, 80}, {80, 90, 80},  {80, 70, 100},
  };
  for (const auto& c : cases)
    EXPECT_EQ(funct_test_percent(c.reference, c.value), c.percent)
        << c.reference << " " << c.value;
}

TEST(phys_values, megabytes_are_64_bit_and_saturate) {
  struct {
    uint64_t blocks;
    uint32_t length;
    uint32_t mb;
  } cases[] = {
      {2097152, 512, 1024},
      {0x100000000ull, 512, 2097152},  // 2 TiB: beyond a 32-bit product
      {0xFFFFFFFFFFFFull, 4096, 0x7FFFFFFF},
      {0xFFFFFFFFFFFFFFFFull, 512, 0x7FFFFFFF},
      {1000, 100, 0},  // a block length below 128 counts no bytes
  };
  for (const auto& c : cases)
    EXPECT_EQ(drive_megabytes(c.blocks, c.length), c.mb) << c.blocks << " x " << c.length;
}

TEST_F(phys, status_and_condition) {
  struct {
    const char* name;
    monitor m;
    std::string status_reply;  // empty: healthy
    int drive;
    int64_t status, condition, thresh_passed, smart;
  } cases[] = {
      {"configured", {}, "", 0, 2, 2, 1, 2},
      {"present in no logical drive", {}, "", 2, 2, 2, 1, 2},
      {"configured and failed", {}, failed_drives(0x0001), 0, 3, 4, 1, 2},
      {"used reallocations violated", {.controls = {{0x28, 0x3000}}}, "", 0, 4, 3, 1, 2},
      {"threshold passed", {.threshold_status = 1}, "", 0, 2, 3, 2, 2},
      {"pre-failure alert", {.pd_flags = 0x06}, "", 0, 4, 3, 1, 3},
      {"second alert bit", {.pd_flags = 0x0C}, "", 0, 4, 3, 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    controller_spec spec = with_monitor(c.m);
    if (!c.status_reply.empty()) spec.replies[0x12] = c.status_reply;
    start(spec);
    EXPECT_EQ(value(c.drive, "tvkDaPhyDrvStatus"), c.status);
    EXPECT_EQ(value(c.drive, "tvkDaPhyDrvCondition"), c.condition);
    EXPECT_EQ(value(c.drive, "tvkDaPhyDrvThreshPassed"), c.thresh_passed);
    EXPECT_EQ(value(c.drive, "tvkDaPhyDrvSmartStatus"), c.smart);
  }
}

TEST_F(phys, identity_counters_and_location) {
  start(with_monitor());
  EXPECT_EQ(value(0, "tvkDaPhyDrvCntlrIndex"), 3);
  EXPECT_EQ(value(0, "tvkDaPhyDrvIndex"), 0);
  EXPECT_EQ(value_text(row("qra/phys.3.0"), "tvkDaPhyDrvModel"), "SIM DISK 1000");
  EXPECT_EQ(value(0, "tvkDaPhyDrvSize"), 1024);
  EXPECT_EQ(value(0, "tvkDaPhyDrvRefHours"), 100);
  EXPECT_EQ(value(0, "tvkDaPhyDrvReads"), 1234);
  EXPECT_EQ(value(0, "tvkDaPhyDrvDrqTimeouts"), none);
  EXPECT_EQ(value(0, "tvkDaPhyDrvSpinupTime"), none);
  EXPECT_EQ(value(0, "tvkDaPhyDrvFunctTest1"), 95);
  EXPECT_EQ(value(0, "tvkDaPhyDrvFunctTest2"), none);  // no reference
  EXPECT_EQ(value(0, "tvkDaPhyDrvCurrentWidth"), 3);
  EXPECT_EQ(value(0, "tvkDaPhyDrvCurrentSpeed"), 3);
  EXPECT_EQ(value(0, "tvkDaPhyDrvRotationalSpeed"), 3);
  EXPECT_EQ(value(0, "tvkDaPhyDrvType"), 2);
  EXPECT_EQ(value(0, "tvkDaPhyDrvPlacement"), 2);
  EXPECT_EQ(value(1, "tvkDaPhyDrvBay"), 1);
  EXPECT_EQ(value(1, "tvkDaPhyDrvBusNumber"), 1);
  EXPECT_EQ(value_text(row("qra/phys.3.1"), "tvkDaPhyDrvLocationString"), "Port 1I Box 1 Bay 1");
  EXPECT_EQ(value(0, "tvkDaPhyDrvHasMonInfo"), 2);
  EXPECT_EQ(value(0, "tvkDaPhyDrvPreFailMonitoring"), 3);
  // Not hot-pluggable on this bus: no blink time.
  EXPECT_EQ(value(0, "tvkDaPhyDrvBlinkTime"), none);
}

TEST_F(phys, a_failed_drive_raises_one_status_trap) {
  capture_traps();
  controller_spec spec = with_monitor();
  start(spec);
  EXPECT_TRUE(traps().empty());
  spec.replies[0x12] = failed_drives(0x0002);
  write_adapter(0, adapter(array_family::qra, {spec}));
  cycles(2);
  std::vector<trap> got = traps();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].number, 3046);
  EXPECT_EQ(got[0].object, "qra/trap3046.0");
  EXPECT_EQ(got[0].indices, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_NE(got[0].text.find("bus number: 1, drive: 1.\nStatus is now Failed."),
            std::string::npos)
      << got[0].text;
  EXPECT_EQ(value(1, "tvkDaPhyDrvStatus"), 3);
  EXPECT_EQ(value_text(row("qra/phys.3.1"), "tvkDaPhyDrvLocationString"), "SCSI Port 1 Drive 1");
}

TEST_F(phys, a_violated_threshold_reports_ok_in_the_trap_text) {
  capture_traps();
  start(with_monitor({.controls = {{0x28, 0x3000}}}));
  // Every drive has the same monitor data: each of the four raises its trap once.
  std::vector<trap> got = traps();
  ASSERT_EQ(got.size(), 4u);
  for (const trap& t : got) {
    EXPECT_EQ(t.number, 3046);
    EXPECT_NE(t.text.find("Status is now OK."), std::string::npos) << t.text;
  }
  EXPECT_EQ(value(3, "tvkDaPhyDrvStatus"), 4);
}

TEST_F(phys, threshold_trap_on_pass_and_reset_shares_the_count) {
  capture_traps();
  controller_spec spec = with_monitor({.threshold_status = 1});
  start(spec);
  spec = with_monitor();
  write_adapter(0, adapter(array_family::qra, {spec}));
  cycles(1);
  std::vector<trap> got = traps();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].number, 3037);
  EXPECT_EQ(got[0].object, "qra/trap3037.0");
  EXPECT_EQ(got[0].indices.size(), 8u);
  EXPECT_NE(got[0].text.find("Threshold passed"), std::string::npos) << got[0].text;
  EXPECT_EQ(got[1].object, "qra/trap3037.1");
  EXPECT_NE(got[1].text.find("Threshold reset"), std::string::npos) << got[1].text;
}

TEST_F(phys, a_drive_that_goes_is_missing) {
  controller_spec spec = with_monitor();
  start(spec);
  spec.presence = 0x000B;  // drive 2, in no logical drive, is gone
  write_adapter(0, adapter(array_family::qra, {spec}));
  cycles(1);
  EXPECT_EQ(value(2, "tvkDaPhyDrvStatus"), 3);
  EXPECT_EQ(value(2, "tvkDaPhyDrvCondition"), 4);
}

TEST_F(phys, size_from_read_capacity_on_a_board_without_identification) {
  struct {
    const char* name;
    std::string reply;  // the pass-through's reply lines, empty: it fails
    std::string targets;  // [scsi] sections of the drives, which answer the CDB themselves
    int64_t size, status;
  } cases[] = {
      {"read", "data = 00 1F FF FF 00 00 02 00\n", "", 1024, 2},
      {"fails: the drive counts failed", "", "", none, 3},
      {"the targets answer READ CAPACITY", "",
       "[scsi 0:0:0]\nread-capacity = 00 3F FF FF 00 00 02 00\n"
       "[scsi 0:0:1]\nread-capacity = 00 3F FF FF 00 00 02 00\n",
       2048, 2},
      {"a target without the key fails it", "data = 00 1F FF FF 00 00 02 00\n",
       "[scsi 0:0:0]\ninquiry = 00\n", none, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    controller_spec spec{.slot = 3, .device = 0x0010, .flags = 0, .small_presence = 0x3};
    spec.replies[0x91] = c.reply;
    if (c.reply.empty()) spec.failing.push_back(0x91);
    write_adapter(0, adapter(array_family::qra, {spec}) + c.targets);
    std::string log = cycles(5);
    EXPECT_EQ(value(0, "tvkDaPhyDrvStatus"), c.status);
    if (c.status == 2) {
      EXPECT_EQ(value(0, "tvkDaPhyDrvSize"), c.size);
    } else {
      EXPECT_NE(log.find("Read drive capacity cmd failed. (QRA3016)"), std::string::npos);
    }
  }
}

TEST_F(phys, threshold_values_and_violations) {
  start(with_monitor({.controls = {{0x0A, 0x0000}, {0x1C, 0x3000}, {0x22, 0x0000}}}));
  OBJECT_T* r = row("qra/threshold.3.0");
  ASSERT_NE(r, nullptr);
  struct {
    const char* attribute;
    int64_t value;
  } cases[] = {
      {"tvkDaPhyDrvThrCntlrIndex", 3},      {"tvkDaPhyDrvThrIndex", 0},
      {"tvkDaPhyDrvThrRefHours", 10},       {"tvkDaPhyDrvThrHardReadErrs", none},
      {"tvkDaPhyDrvThrDrqTimeouts", 9},     {"tvkDaPhyDrvThrViSpinupTime", 2},
      {"tvkDaPhyDrvThrViUsedReallocs", 1},  {"tvkDaPhyDrvThrViFunctTest2", 1},
      {"tvkDaPhyDrvThrFunctTest2", -1},   {"tvkDaPhyDrvThrSpinupTime", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(value_int(r, c.attribute), c.value) << c.attribute;
  // The spin-up violation makes the drive's status 4.
  EXPECT_EQ(value(0, "tvkDaPhyDrvStatus"), 4);
}

TEST(error_log, walk_orders) {
  auto reply = [](uint8_t length, uint16_t capacity, uint8_t next, uint32_t logged) {
    bytes b(1024);
    b[0] = length;
    tvk::le_put16(b.data() + 1, capacity);
    b[3] = next;
    tvk::le_put32(b.data() + 4, logged);
    return b;
  };
  struct {
    const char* name;
    bytes r;
    std::vector<int> order;
  } cases[] = {
      {"not wrapped", reply(16, 16, 5, 5), {4, 3, 2, 1, 0}},
      {"wrapped", reply(16, 16, 3, 20),
       {2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3}},
      {"nothing logged", reply(16, 16, 0, 0), {}},
      {"beyond the reply", reply(16, 64, 0, 3), {}},
      {"next position beyond the capacity", reply(16, 4, 9, 20), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(error_log_order(c.r.data()), c.order) << c.name;
}

TEST(error_log, descriptions) {
  struct {
    uint8_t code;
    int sense, cam;
  } cases[] = {
      {0x00, -1, -1}, {0x01, 0, -1}, {0x05, 1, -1}, {0x10, 2, 1},  {0x21, 4, -1},
      {0x27, 5, -1},  {0x62, 10, -1}, {0x63, -1, -1}, {0x0B, -1, 0}, {0x06, 0, 6},
      {0x1F, -1, 9},  {0x13, 2, 10}, {0x84, -1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sense_description(c.code), c.sense) << int(c.code);
    EXPECT_EQ(cam_description(c.code), c.cam) << int(c.code);
  }
  EXPECT_STREQ(error_description(10), "Internal Drive Failure");
}

TEST_F(phys, error_log_rows_newest_first_with_descriptions) {
  controller_spec spec = with_monitor();
  bytes log(1024);
  log[0] = 16;
  tvk::le_put16(log.data() + 1, 4);
  log[3] = 1;
  tvk::le_put32(log.data() + 4, 6);  // wrapped: positions 0, 3, 2, 1
  auto entry = [&log](int p, uint8_t type, uint8_t cam, uint8_t sense, uint32_t seconds) {
    uint8_t* e = log.data() + 8 + 16 * p;
    e[0] = type, e[3] = cam, e[6] = sense, e[7] = 1;
    tvk::le_put32(e + 12, seconds);
  };
  entry(0, 1, 0, 0x11, 600);    // newest: SCSI, drive I/O error
  entry(3, 2, 0x0B, 0, 120);    // CAM, drive failure
  entry(2, 2, 0x84, 0x70, 60);  // CAM decoded by an unknown sense code
  entry(1, 2, 0x99, 0, 0);      // unknown CAM status
  spec.replies[0xa6] = "data = 00\nparameter.0x81000000 = " + hex(log) + "\n";
  start(spec);
  struct {
    int k;
    const char* text;
    int64_t desc, type;
  } cases[] = {
      {0, "Drive I/O Error", 3, 3},
      {1, "Drive Failure", 1, 4},
      {2, "SCSI Error, Sense Code =0x70", 12, 4},
      {3, "CAM Error, CAM status =99h", 13, 4},
  };
  for (const auto& c : cases) {
    OBJECT_T* r = row("qra/phys_err.3.1." + std::to_string(c.k));
    ASSERT_NE(r, nullptr) << c.k;
    EXPECT_EQ(value_text(r, "tvkDaPhyDrvUserDesc"), c.text) << c.k;
    EXPECT_EQ(value_int(r, "tvkDaPhyDrvErrDesc"), c.desc) << c.k;
    EXPECT_EQ(value_int(r, "tvkDaPhyDrvErrType"), c.type) << c.k;
    EXPECT_EQ(value_int(r, "tvkDaPhyDrvErrIDIndex"), 1);
  }
  EXPECT_EQ(value_int(row("qra/phys_err.3.1.0"), "tvkDaPhyDrvTime"), 10);
  EXPECT_EQ(value_int(row("qra/phys_err.3.1.0"), "tvkDaPhyDrvBlockValid"), 2);
  EXPECT_EQ(row("qra/phys_err.3.0.0"), nullptr);
}

}  // namespace
