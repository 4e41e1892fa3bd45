// A private working directory for configuration-file tests: made and entered per test,
// left and removed afterwards, so relative names ("config", "../../mailcfg") stay inside it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_root.h"

namespace tvk::test {

class conf_dir : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/tvk-conf-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    top_ = templ;
    // Two levels down, so that "../../mailcfg" is top_/mailcfg.
    dir_ = top_ + "/a/b";
    std::filesystem::create_directories(dir_);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::error_code ec;
    std::filesystem::remove_all(top_, ec);
  }
  // Writes a file relative to the working directory.
  void put(const std::string& name, const std::string& text) {
    ASSERT_TRUE(write_file(dir_ + "/" + name, text));
  }

  std::string top_;
  std::string dir_;
  std::filesystem::path old_;
};

// An extended regular expression matching text literally.
inline std::string literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// Each message found in the error output, in order; none expected means no output.
inline void expect_messages(const std::string& output, const std::vector<std::string>& messages,
                            const char* name) {
  if (messages.empty()) {
    EXPECT_EQ(output, "") << name;
  }
  std::size_t at = 0;
  for (const std::string& m : messages) {
    at = output.find(m, at);
    if (at == std::string::npos) {
      ADD_FAILURE() << name << ": no \"" << m << "\" in " << output;
      return;
    }
  }
}

}  // namespace tvk::test
