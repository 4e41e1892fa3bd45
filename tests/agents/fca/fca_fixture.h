// A root with simulated fibre-channel host controllers named in the driver layer's device
// table, the requests they got, and the layer's log.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "agents/fca/fcauwlow.h"
#include "tests/support/fc_state.h"
#include "tests/support/test_root.h"

namespace fca_test {

// One request as a host controller's simulator kept it.
struct request {
  unsigned long code = 0;
  std::vector<std::uint8_t> block, record, data;
};

class fixture : public ::testing::Test {
 protected:
  // Writes the state at the system path and appends the path to the device table.
  void add_device(const std::string& path, const tvk::test::state_text& state);
  // Appends a path without writing anything there.
  void add_path(const std::string& path);
  bool write(const std::string& path, const tvk::test::state_text& state) { return state.write(root, path); }
  // The requests the device at path kept, oldest first.
  std::vector<request> requests(const std::string& path) const;
  // The requests of one code.
  std::vector<request> requests(const std::string& path, unsigned long code) const;
  void TearDown() override;

  tvk::test::test_root root;
  std::vector<std::string> paths;
};

// The first host controller of the table, or nullptr.
FcaHandle* first_host();

// Walks the host controller's paths from the first, expecting every step to succeed; each
// path goes to visit with its key and subsystem information before it is released. The keys.
using path_visit = std::function<void(FcaHandle* path, std::uint32_t key, const std::uint8_t* info)>;
std::vector<std::uint32_t> walk_paths(FcaHandle* host, const path_visit& visit = {});

// Captures the layer's log lines while alive.
class log_capture {
 public:
  log_capture();
  ~log_capture();
  // The captured text; ends the capture.
  std::string text();

 private:
  bool done_ = false;
  std::string text_;
};

// How often needle occurs in text.
int count_of(const std::string& text, const std::string& needle);

}  // namespace fca_test
