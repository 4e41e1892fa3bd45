/*
 * Puts simulated devices into the driver layer's global device table and reads back the requests
 * recorded in their state files. Adding a device writes its state first and then rebuilds the
 * table, whose entries point into the fixture's own path strings. The table outlives a single
 * test, so TearDown has to empty it. The free functions search that table for a host controller
 * and step through its paths, closing each path handle once the next step has used it.
 */
#include "tests/agents/fca/fca_fixture.h"

#include <algorithm>
#include <cstring>

#include "platform/dev/state.h"

namespace fca_test {

void fixture::add_path(const std::string& path) {
  paths.push_back(path);
  // The table is rebuilt from the start because push_back may move the strings, which would leave
  // the earlier entries pointing at freed memory.
  host_cntrl_device_count = 0;
  for (const auto& p : paths)
    host_cntrl_devices[host_cntrl_device_count++] = const_cast<char*>(p.c_str());
}

void fixture::add_device(const std::string& path, const tvk::test::state_text& state) {
  // A failed assertion returns from this function only: the path stays out of the table, but the
  // calling test runs on.
  ASSERT_TRUE(state.write(root, path));
  add_path(path);
}

std::vector<request> fixture::requests(const std::string& path) const {
  tvk::dev_state state;
  std::vector<std::pair<std::int64_t, request>> kept;
  // A state that does not parse gives an empty list, which looks the same as a device that got no
  // requests.
  if (tvk::state_parse(tvk::test::read_file(root / path), &state, nullptr) != 0) return {};
  for (int s = tvk::state_next_section(state, "request"); s >= 0;
       s = tvk::state_next_section(state, "request", s)) {
    request r;
    std::int64_t number = 0, code = 0;
    tvk::state_int(tvk::state_get(state, s, "number"), &number);
    tvk::state_int(tvk::state_get(state, s, "code"), &code);
    r.code = static_cast<unsigned long>(code);
    tvk::state_bytes(tvk::state_get(state, s, "block"), &r.block, nullptr);
    tvk::state_bytes(tvk::state_get(state, s, "record"), &r.record, nullptr);
    tvk::state_bytes(tvk::state_get(state, s, "data"), &r.data, nullptr);
    kept.emplace_back(number, r);
  }
  // Order comes from the recorded number, not from the place in the file. A section without a
  // readable number counts as 0 and sorts ahead of positive ones.
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<request> out;
  for (auto& k : kept) out.push_back(k.second);
  return out;
}

std::vector<request> fixture::requests(const std::string& path, unsigned long code) const {
  std::vector<request> all = requests(path), out;
  std::copy_if(all.begin(), all.end(), std::back_inserter(out), [code](const request& r) { return r.code == code; });
  return out;
}

void fixture::TearDown() {
  fca_close_devices();
  // The entries point into paths, which is destroyed with the fixture; left in place they would
  // dangle in the next test.
  std::memset(host_cntrl_devices, 0, sizeof host_cntrl_devices);
  host_cntrl_device_count = 0;
}

FcaHandle* first_host() {
  FcaHandle* host = nullptr;
  std::uint32_t index = 0;
  std::uint8_t slot = 0;
  GetNextFcaHostCntrl(nullptr, &host, &index, &slot);
  return host;
}

std::vector<std::uint32_t> walk_paths(FcaHandle* host, const path_visit& visit) {
  std::vector<std::uint32_t> keys;
  std::vector<std::uint8_t> info(FCA_SUBSYSTEM_INFO_SIZE);
  FcaHandle* previous = nullptr;
  for (;;) {
    FcaHandle* path = nullptr;
    std::uint32_t key = 0;
    std::uint8_t not_ready = 0;
    EXPECT_EQ(GetNextFcaBoxHandle(host, previous, &path, &key, info.data(), &not_ready), 0);
    EXPECT_EQ(not_ready, 0);
    // The previous path marks the position of the search, so it is closed only after the step that
    // starts from it. By the time a null path ends the loop, the last handle has been closed too.
    CloseFcaHandle(previous);
    if (path == nullptr) break;
    keys.push_back(key);
    if (visit) visit(path, key, info.data());
    previous = path;
  }
  return keys;
}

log_capture::log_capture() { testing::internal::CaptureStderr(); }

// Ends a capture the test never read; googletest allows only one stderr capture at a time, so the
// next one would abort.
log_capture::~log_capture() { text(); }

std::string log_capture::text() {
  // The capture can be fetched only once, so the text is kept and later calls return the same
  // string.
  if (!done_) {
    text_ = testing::internal::GetCapturedStderr();
    done_ = true;
  }
  return text_;
}

int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  // Moving on by one character counts overlapping matches: "aa" occurs twice in "aaa".
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace fca_test
