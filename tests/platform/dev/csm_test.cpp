// The system-management family's simulators: /dev/tcsm's values, the watchdog of /dev/tasr
// (whose switches change the state file), /dev/tevt's event log flag, and the devices that
// answer from /dev/tcsm's file.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/dev/csm.h"
#include "platform/dev/dev.h"
#include "platform/dev/le.h"
#include "tests/support/test_root.h"

namespace tvk {
namespace {

using test::read_file;
using test::write_file;

struct answer {
  int result;
  int error;
  std::vector<std::uint8_t> bytes;
};

answer ask(const char* device, unsigned long request, std::size_t size) {
  int fd = dev_open(device, O_RDONLY);
  if (fd < 0) return {-2, errno, {}};
  std::vector<std::uint8_t> block(size, 0xEE);
  int r = dev_ioctl(fd, request, size ? block.data() : nullptr, size);
  int error = r < 0 ? errno : 0;
  dev_close(fd);
  return {r, error, block};
}

std::uint32_t word_of(const answer& a) { return a.bytes.size() >= 4 ? le_get32(a.bytes.data()) : 0; }

// A request on a device in a state, and the errno it ends with (0: it succeeds); a failed
// request leaves the state file as it was.
struct request_case {
  const char* what;
  std::string state;
  unsigned long request;
  std::size_t size;
  int error;
};

void expect_requests(const test::test_root& root, const char* device,
                     std::span<const request_case> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(write_file(root / "/dev/tcsm", c.state));
    EXPECT_EQ(ask(device, c.request, c.size).error, c.error);
    if (c.error != 0) {
      EXPECT_EQ(read_file(root / "/dev/tcsm"), c.state) << "a failed request changes nothing";
    }
  }
}

TEST(csm, system_management_values) {
  test::test_root root;
  ASSERT_TRUE(write_file(root / "/dev/tcsm",
                         "[tcsm]\nstatus = 0x1\nextended = 7\nfan-config = 00 00 00 03 07 04\n"));
  answer fans = ask("/dev/tcsm", CSM_GET_FAN_CONFIG, CSM_FAN_CONFIG_SIZE);
  ASSERT_EQ(fans.result, 0);
  std::vector<std::uint8_t> expected(CSM_FAN_CONFIG_SIZE, 0);
  expected[3] = 3, expected[4] = 7, expected[5] = 4;
  EXPECT_EQ(fans.bytes, expected);  // the rest of the block zeroed
  EXPECT_EQ(word_of(ask("/dev/tcsm", CSM_GET_CSM_STATUS, 4)), 1u);
  EXPECT_EQ(word_of(ask("/dev/tcsm", CSM_GET_EXTENDED, 4)), 7u);

  const request_case cases[] = {
      {"a request the state fails", "[tcsm]\nfail = 51 54\n", CSM_GET_CSM_STATUS, 4, EIO},
      {"another one", "[tcsm]\nfail = 51 54\n", CSM_GET_EXTENDED, 4, EIO},
      {"one it does not fail", "[tcsm]\nfail = 51 54\n", CSM_GET_FAN_CONFIG, 16, 0},
      {"a value that does not read", "[tcsm]\nstatus = lots\n", CSM_GET_CSM_STATUS, 4, EIO},
      {"a block of another size", "[tcsm]\n", CSM_GET_CSM_STATUS, 8, EINVAL},
      {"an unknown request", "[tcsm]\n", 53, 4, ENOTTY},
      {"the whole driver refuses", "[device]\nfail = yes\n", CSM_GET_CSM_STATUS, 4, EIO},
  };
  expect_requests(root, "/dev/tcsm", cases);
  // Values the state does not give read as zeros.
  ASSERT_TRUE(write_file(root / "/dev/tcsm", "# nothing\n"));
  answer none = ask("/dev/tcsm", CSM_GET_CSM_STATUS, 4);
  EXPECT_EQ(none.result, 0);
  EXPECT_EQ(word_of(none), 0u);
}

// The family's devices answer from /dev/tcsm's file; "[device NAME]" takes one away, a file
// of its own comes first, and without /dev/tcsm's file none of them is there.
TEST(csm, the_family_shares_one_state_file) {
  test::test_root root;
  ASSERT_TRUE(write_file(root / "/dev/tcsm",
                         "[device vmqn0]\nabsent = yes\n[tasr]\nstate = 1\n[tevt]\npresent = 1\n"));
  for (const char* device : {"/dev/tecc", "/dev/tasr", "/dev/tevt", "/dev/vdt"}) {
    int fd = dev_open(device, O_RDONLY);
    EXPECT_GE(fd, 0) << device;
    if (fd >= 0) dev_close(fd);
  }
  EXPECT_EQ(ask("/dev/vmqn0", VMQN_COMMAND, VMQN_BLOCK_SIZE).error, ENOENT);
  EXPECT_EQ(word_of(ask("/dev/tevt", EVT_PRESENT, 4)), 1u);
  EXPECT_EQ(ask("/dev/tecc", 22, 4).error, ENOTTY);  // not a request of the ECC driver
  ASSERT_TRUE(write_file(root / "/dev/tevt", "[tevt]\npresent = 0\n"));
  EXPECT_EQ(word_of(ask("/dev/tevt", EVT_PRESENT, 4)), 0u);
  std::remove((root / "/dev/tcsm").c_str());
  EXPECT_EQ(ask("/dev/tasr", ASR_GET_STATE, 4).error, ENOENT);
  EXPECT_EQ(ask("/dev/tevt", EVT_PRESENT, 4).error, 0);  // its own file
}

TEST(csm, event_log_flag) {
  test::test_root root;
  struct row {
    const char* what;
    std::string state;
    std::size_t size;
    int error;
    std::uint32_t present;
  } rows[] = {
      {"present", "[tevt]\npresent = 1\n", 4, 0, 1},
      {"not given", "", 4, 0, 0},
      {"refused", "[tevt]\npresent = 1\nfail = 80\n", 4, EIO, 0xEEEEEEEE},
      {"a block of another size", "[tevt]\n", 2, EINVAL, 0xEEEEEEEE},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(write_file(root / "/dev/tevt", r.state));
    answer a = ask("/dev/tevt", EVT_PRESENT, r.size);
    EXPECT_EQ(a.error, r.error);
    if (r.size == 4) {
      EXPECT_EQ(word_of(a), r.present);
    }
  }
}

TEST(csm, watchdog_state_and_information) {
  test::test_root root;
  ASSERT_TRUE(write_file(root / "/dev/tcsm",
                         "[tasr]\nstate = 1\nserviced = 1\n"
                         "[tasr info]\nbytes = 09*12\nmajor = 2\nminor = 10\ntimeout = 30\n"
                         "base-io = 0x0C80\n"));
  answer info = ask("/dev/tasr", ASR_GET_INFO, ASR_INFO_SIZE);
  ASSERT_EQ(info.result, 0);
  EXPECT_EQ(info.bytes, (std::vector<std::uint8_t>{9, 2, 10, 30, 9, 0x80, 0x0C, 9, 9, 9, 9, 9}));
  EXPECT_EQ(word_of(ask("/dev/tasr", ASR_GET_STATE, 4)), 1u);
  EXPECT_EQ(word_of(ask("/dev/tasr", ASR_SERVICED, 4)), 1u);

  // Switching the watchdog is kept in the file, and seen by the next request.
  EXPECT_EQ(ask("/dev/tasr", ASR_DISABLE, 0).result, 0);
  std::string state = read_file(root / "/dev/tcsm");
  EXPECT_NE(state.find("state = 0\nserviced = 0\n"), std::string::npos) << state;
  EXPECT_EQ(word_of(ask("/dev/tasr", ASR_GET_STATE, 4)), 0u);
  EXPECT_EQ(ask("/dev/tasr", ASR_ENABLE, 0).result, 0);
  EXPECT_EQ(word_of(ask("/dev/tasr", ASR_GET_STATE, 4)), 1u);
  EXPECT_EQ(word_of(ask("/dev/tasr", ASR_SERVICED, 4)), 1u);
  EXPECT_NE(read_file(root / "/dev/tcsm").find("[tasr info]"), std::string::npos);

  const request_case cases[] = {
      {"a watchdog that is not usable cannot be switched", "[tasr]\nstate = -1\n", ASR_ENABLE, 0, EIO},
      {"nor switched off", "[tasr]\nstate = -1\n", ASR_DISABLE, 0, EIO},
      {"a failing request", "[tasr]\nstate = 1\nfail = 9\n", ASR_SERVICED, 4, EIO},
      {"an unparsable state", "[tasr]\nstate = armed\n", ASR_GET_STATE, 4, EIO},
      {"nor can it be switched", "[tasr]\nstate = armed\n", ASR_ENABLE, 0, EIO},
      {"an unknown request", "[tasr]\n", 7, 4, ENOTTY},
      {"an information block of another size", "[tasr]\n", ASR_GET_INFO, 8, EINVAL},
  };
  expect_requests(root, "/dev/tasr", cases);
  ASSERT_TRUE(write_file(root / "/dev/tcsm", "[tasr]\nstate = -1\n"));
  EXPECT_EQ(static_cast<std::int32_t>(word_of(ask("/dev/tasr", ASR_GET_STATE, 4))), -1);
  // A watchdog the file does not describe is off, and switching it describes it.
  ASSERT_TRUE(write_file(root / "/dev/tcsm", "# no watchdog section\n"));
  EXPECT_EQ(word_of(ask("/dev/tasr", ASR_GET_STATE, 4)), 0u);
  EXPECT_EQ(ask("/dev/tasr", ASR_ENABLE, 0).result, 0);
  EXPECT_EQ(word_of(ask("/dev/tasr", ASR_SERVICED, 4)), 1u);
}

// The fault-tolerant power supply (36) and the bus utilisation blocks: EISA (50) with the
// same total and busy count in every sample; PCI (52) sized first, then filled bus after bus.
TEST(csm, power_supply_and_utilisation_blocks) {
  test::test_root root;
  ASSERT_TRUE(write_file(root / "/dev/tcsm",
                         "[tcsm]\nftps-status = 4\nftps-condition = 3\n"
                         "[eisa-util]\nunit = 1000\nscale = 2\ntotal = 10\nbusy = 3\n"
                         "[pci-util]\ninterval = 1\nunit = 1000\nsamples = 3\nindex = 2\nidle = 5 6\n"));
  answer ftps = ask("/dev/tcsm", CSM_GET_FTPS, CSM_FTPS_SIZE);
  ASSERT_EQ(ftps.result, 0);
  EXPECT_EQ(le_get32(ftps.bytes.data()), 4u);
  EXPECT_EQ(le_get32(ftps.bytes.data() + 4), 3u);
  answer eisa = ask("/dev/tcsm", CSM_EISA_UTIL, CSM_EISA_WORDS * 4);
  ASSERT_EQ(eisa.result, 0);
  const std::uint8_t* w = eisa.bytes.data();
  EXPECT_EQ(le_get32(w), 1000u);
  EXPECT_EQ(le_get32(w + 4), 2u);
  EXPECT_EQ(le_get32(w + 8), 60u);
  EXPECT_EQ(le_get32(w + 12), 0u);
  EXPECT_EQ(le_get32(w + 4 * 4), 10u);
  EXPECT_EQ(le_get32(w + 4 * 63), 10u);
  EXPECT_EQ(le_get32(w + 4 * 64), 3u);
  EXPECT_EQ(le_get32(w + 4 * 123), 3u);
  // The size query: a word of -1.
  int fd = dev_open("/dev/tcsm", O_RDONLY);
  ASSERT_GE(fd, 0);
  std::uint32_t size = 0xFFFFFFFFu;
  ASSERT_EQ(dev_ioctl(fd, CSM_PCI_UTIL, &size, sizeof size), 0);
  EXPECT_EQ(size, 28u + 2 * 3 * 4);
  std::vector<std::uint8_t> pci(size, 0xEE);
  ASSERT_EQ(dev_ioctl(fd, CSM_PCI_UTIL, pci.data(), pci.size()), 0);
  const std::uint32_t expected[] = {0, 1, 1000, 2, 3, 2, 5, 5, 5, 6, 6, 6, 0};
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(le_get32(pci.data() + 4 * i), expected[i]) << i;
  // A buffer shorter than the block gets what fits.
  std::vector<std::uint8_t> short_buffer(32, 0xEE);
  ASSERT_EQ(dev_ioctl(fd, CSM_PCI_UTIL, short_buffer.data(), short_buffer.size()), 0);
  EXPECT_EQ(le_get32(short_buffer.data() + 28), 5u);
  dev_close(fd);
  const request_case failing[] = {
      {"ftps failing", "[tcsm]\nfail = 36\n", CSM_GET_FTPS, CSM_FTPS_SIZE, EIO},
      {"ftps of the wrong size", "[tcsm]\n", CSM_GET_FTPS, 4, EINVAL},
      {"no EISA samples", "[tcsm]\n", CSM_EISA_UTIL, CSM_EISA_WORDS * 4, EIO},
      {"EISA of the wrong size", "[eisa-util]\n", CSM_EISA_UTIL, 400, EINVAL},
      {"EISA failing", "[tcsm]\nfail = 50\n[eisa-util]\n", CSM_EISA_UTIL, CSM_EISA_WORDS * 4, EIO},
      {"no PCI samples", "[tcsm]\n", CSM_PCI_UTIL, 4, EIO},
      {"PCI failing", "[tcsm]\nfail = 52\n[pci-util]\nidle = 1\n", CSM_PCI_UTIL, 4, EIO},
      {"PCI idle counts that do not read", "[pci-util]\nidle = x\n", CSM_PCI_UTIL, 4, EIO},
  };
  expect_requests(root, "/dev/tcsm", failing);
}

}  // namespace
}  // namespace tvk
