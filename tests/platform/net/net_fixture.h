// Fixtures of the network tests: a directory tree standing for this machine's /sys and
// /proc, adapters described field by field, and a model without this machine's adapters.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/net/adapter.h"
#include "tests/support/test_root.h"

namespace tvk::test {

// A temporary directory standing for "/", removed when the object goes.
class machine_tree {
 public:
  machine_tree();
  ~machine_tree();
  machine_tree(const machine_tree&) = delete;
  machine_tree& operator=(const machine_tree&) = delete;

  const std::string& top() const { return top_; }
  net_machine machine() const { return {.top = top_, .live = false}; }
  // Writes the file (parent directories made) under the tree.
  void file(const std::string& path, const std::string& text) const;
  // A symbolic link at path (under the tree) to target, as written.
  void link(const std::string& path, const std::string& target) const;

 private:
  std::string top_;
};

// Sets TVK_NET_MACHINE to an empty tree while it lives: the model holds the simulated
// adapters only.
class no_machine_adapters {
 public:
  no_machine_adapters();
  ~no_machine_adapters();

 private:
  machine_tree tree_;
};

// Every field of an adapter as "key=value" lines, for whole comparisons.
std::string describe(const net_adapter& a);

}  // namespace tvk::test
