// The private root of the agent's fuzz targets.
#include "tests/agents/stdeq/fuzz_root.h"

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "agentlib/agent/runtime.h"
#include "agentlib/files.h"
#include "agentlib/list.h"
#include "agents/stdeq/sinfo.h"
#include "agents/stdeq/stdeq.h"

namespace {

// Also marks that the root exists: once it is non-empty, later calls return it unchanged, whatever
// name they pass.
std::string root_dir;

// Runs as an exit handler, so it takes the error_code overload: a failed removal must not throw
// there.
void remove_root() {
  std::error_code ignored;
  std::filesystem::remove_all(root_dir, ignored);
}

}  // namespace

const std::string& fuzz_prepare_root(const char* name) {
  if (!root_dir.empty()) return root_dir;
  std::string pattern = std::string("/tmp/") + name + ".XXXXXX";
  // mkdtemp replaces the six X's in place, so it needs a writable, terminated buffer.
  std::vector<char> root(pattern.begin(), pattern.end());
  root.push_back('\0');
  if (mkdtemp(root.data()) == nullptr) std::abort();
  setenv("TVK_ROOT", root.data(), 1);
  root_dir = root.data();
  std::atexit(remove_root);
  prog_name = name;
  stdeq_format_dir();
  make_dirs(stdeq_dir, 1);
  if (sinfo_object(ROW_CREATE) == nullptr) std::abort();
  return root_dir;
}

void fuzz_drop_rows() {
  // The ids are collected first, so that no row is deleted while the cursor is still walking the
  // list.
  std::vector<std::uint32_t> ids;
  list_node* cursor = object_list;
  while (auto* object = static_cast<OBJECT_T*>(list_walk(&object_list, &cursor, WALK_NEXT)))
    if (object != sinfo) ids.push_back(object->id);
  for (std::uint32_t id : ids) delete_object(&object_list, nullptr, id);
}
