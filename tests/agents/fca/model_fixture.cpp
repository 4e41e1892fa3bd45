/*
 * Writes simulated host controllers whose nodes lead to storage systems, builds the configuration
 * list over them and looks systems up in it; a test calls host again to change the wiring, then
 * rebuild.
 */
#include "tests/agents/fca/model_fixture.h"

#include <algorithm>

namespace fca_test {

void model_fixture::TearDown() {
  free_fca_list(&list);
  fixture::TearDown();
}

void model_fixture::host(const std::string& path, const std::vector<std::string>& systems, std::uint32_t slot,
                         const std::vector<int>& slots) {
  tvk::test::state_text h =
      tvk::test::vasa_host(slot, 0x1D7A0C03, static_cast<std::uint32_t>(systems.size()), {0x20, 0, 0, 0xE0, 0x8B, 0, 0, 1});
  for (std::size_t n = 0; n < systems.size(); ++n)
    if (!systems[n].empty())
      tvk::test::vasa_node(h, static_cast<std::uint32_t>(n), systems[n], n < slots.size() ? slots[n] : 0);
  if (std::find(paths.begin(), paths.end(), path) == paths.end()) add_device(path, h);
  else ASSERT_TRUE(write(path, h));
}

int model_fixture::rebuild() {
  // Set before the build, so that paths are enumerated from node 0 again.
  SetFcaRescan();
  restart_box_numbering(&list);
  return build_fca_list(&list);
}

FcaBox* model_fixture::box_of(const std::string& serial) const {
  for (FcaBox* b = list.boxes; b != nullptr; b = b->next)
    if (serial == b->serial) return b;
  return nullptr;
}

}  // namespace fca_test
