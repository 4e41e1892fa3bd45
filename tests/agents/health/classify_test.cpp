// The platform classification: the family by the system board's key, the fitted memory
// boards of family 2 read from the ports, the decode class and threshold of "!SIT" 12.
#include "agents/health/classify.h"

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "agents/health/segment_wait.h"
#include "tests/agents/health/health_fixture.h"

namespace {

// Runs fn in a forked child (the I/O privilege is process-wide); its result, or -1.
int in_child(const std::function<int()>& fn) {
  // The child works on a copy of the process, so the port privilege and the globals it sets do not
  // reach later tests. _exit skips the exit handlers and the buffered output inherited from the
  // parent.
  pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  // An exit status carries 8 bits, so fn may return 0 to 255. -1 stands apart from all of these
  // and means no fork, no wait or a child ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class health_classify : public health_test::health_fixture {
 protected:
  void identify(std::int32_t eisa, std::int32_t status, unsigned key) {
    eisa_unavailable = eisa;
    system_id_status = status;
    system_board_id[3] = static_cast<std::uint8_t>(key >> 8);
    system_board_id[4] = static_cast<std::uint8_t>(key);
  }
  void TearDown() override {
    identify(0, 0, 0);
    health_fixture::TearDown();
  }
};

TEST_F(health_classify, family_by_the_board_key_in_its_group) {
  struct row {
    unsigned key;
    int family;
  } rows[] = {
      {0x0401, 1}, {0x0403, 1}, {0x0501, 2}, {0x0503, 2}, {0x0601, 3}, {0x0603, 3},
      {0x0701, MEM_FAMILY_NONE}, {0x0802, MEM_FAMILY_NONE}, {0x0903, MEM_FAMILY_NONE},
      {0x0404, MEM_FAMILY_NONE}, {0x0000, MEM_FAMILY_NONE}, {0xFFFF, MEM_FAMILY_NONE},
  };
  for (const auto& r : rows) EXPECT_EQ(board_family(r.key), r.family) << std::hex << r.key;
  int grouped = 0;
  // Going through all 65536 keys catches a match outside the sampled rows: three groups of three
  // keys give 9, and nothing more may have a family.
  for (unsigned key = 0; key <= 0xFFFF; ++key) grouped += board_family(key) != MEM_FAMILY_NONE;
  EXPECT_EQ(grouped, 9);  // groups 1 to 3 of the 18 keys
}

// Only a board whose identification the segment vouches for (both words 0) has a family.
TEST_F(health_classify, family_only_with_a_valid_identification) {
  // The first row sets mem_family to 3. The rows after it must bring it back to none, so a
  // classification that merely skipped an invalid board would fail.
  struct row {
    std::int32_t eisa, status;
    unsigned key;
    int family;
  } rows[] = {
      {0, 0, 0x0601, 3},
      {-1, 0, 0x0601, MEM_FAMILY_NONE},
      {0, -1, 0x0601, MEM_FAMILY_NONE},
      {0, 5, 0x0601, MEM_FAMILY_NONE},
      {0, 0, 0x0901, MEM_FAMILY_NONE},
  };
  for (const auto& r : rows) {
    identify(r.eisa, r.status, r.key);
    classify_platform();
    EXPECT_EQ(mem_family, r.family) << r.eisa << " " << r.status << " " << std::hex << r.key;
  }
}

TEST_F(health_classify, family_2_reads_its_fitted_boards_from_the_ports) {
  // The masks are made of two halves of four bits. 0x55 is there when neither half reads as
  // fitted; the low half adds 0x0A for 0x5F, the high half 0xA0 for 0xF5, and both give 0xFF.
  // Without the privilege the mask is 0.
  struct row {
    const char* what;
    std::string ports;
    int mask;
  } rows[] = {
      {"all eight", "[port 0xC63]\nread = 00 02 00 00 00 02\n", 0xFF},
      {"neither half", "[port 0xC63]\nread = 02 00 02 02 02 00\n", 0x55},
      {"the low four", "[port 0xC63]\nread = 00 02 00 00 00 00\n", 0x5F},
      {"the high four", "[port 0xC63]\nread = 00 00 02 02 02 02\n", 0xF5},
      {"an empty bus", "", 0xFF},
      {"no I/O privilege", "[privilege]\nfail = yes\n", 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(tvk::test::write_file(root_ / "/dev/port", r.ports));
    EXPECT_EQ(in_child([this] {
                identify(0, 0, 0x0502);
                classify_platform();
                // 999 marks a wrong family: the exit status cuts it to 999 - 768 = 231, which is
                // none of the expected masks.
                return mem_family == 2 ? board_mask : 999;
              }),
              r.mask);
  }
  // Port 0xC64's bit 0 was set for the read.
  std::string state = tvk::test::read_file(root_ / "/dev/port");
  EXPECT_EQ(state, "[privilege]\nfail = yes\n");  // refused: nothing was written
  // The port reads 04 and 05 must be written, 04 | 01, so the bits already set are kept.
  ASSERT_TRUE(tvk::test::write_file(root_ / "/dev/port", "[port 0xC64]\nread = 04\n"));
  EXPECT_EQ(in_child([this] {
              identify(0, 0, 0x0502);
              classify_platform();
              return 0;
            }),
            0);
  EXPECT_NE(tvk::test::read_file(root_ / "/dev/port").find("written = 05"), std::string::npos);
  // Other families leave the ports alone.
  ASSERT_TRUE(tvk::test::write_file(root_ / "/dev/port", "[port 0xC64]\nread = 04\n"));
  EXPECT_EQ(in_child([this] {
              identify(0, 0, 0x0402);
              classify_platform();
              return board_mask;
            }),
            0);
  EXPECT_EQ(tvk::test::read_file(root_ / "/dev/port"), "[port 0xC64]\nread = 04\n");
}

TEST_F(health_classify, decode_class_and_threshold_from_sit_record_12) {
  // The fourth data byte holds the class, the 16-bit word after it the threshold. Of 0x87 the low
  // 7 bits are 7. A threshold that is 0 or beyond the end of the record leaves 5.
  struct row {
    const char* what;
    std::string firmware;
    int decode_class;
    int threshold;
  } rows[] = {
      {"class and threshold", "[sit]\n[sit-record]\ntype = 12\ndata = 00 00 00 04 u16:10 00 00\n", 4, 10},
      {"the class's low 7 bits", "[sit]\n[sit-record]\ntype = 12\ndata = 00 00 00 87 00 00\n", 7, 5},
      {"threshold 0 keeps 5", "[sit]\n[sit-record]\ntype = 12\ndata = 00 00 00 02 00 00 00 00\n", 2, 5},
      {"a short record", "[sit]\n[sit-record]\ntype = 12\ndata = 00 00 00 03\n", 3, 5},
      {"no record 12", "[sit]\n[sit-record]\ntype = 15\ndata = 00*11\n", 0, 5},
      {"no table", "[region]\nbase = 0xF0000\nsize = 0x10000\n", 0, 5},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    firmware(r.firmware);
    // The 99s show that a 0 or 5 found afterwards was set by this call and not left from before.
    mem_decode_class = 99;
    corr_threshold = 99;
    identify(-1, -1, 0);
    classify_platform();
    EXPECT_EQ(mem_family, MEM_FAMILY_NONE);
    EXPECT_EQ(mem_decode_class, r.decode_class);
    EXPECT_EQ(corr_threshold, r.threshold);
    EXPECT_EQ(board_mask, 0);
  }
}

}  // namespace
