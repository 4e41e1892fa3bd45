// The run-once copy of the "!SIT" records 5 to 8.
#include "agents/stdeq/sit_cache.h"

#include "agentlib/hw/sit.h"

// Copies four records into sit_cache on the first load, taking the table as absent until a lookup
// reports it.
std::uint8_t sit_absent = 0;
sit_cache_t sit_cache;

namespace {

bool loaded = false;

template <int N>
void load(int type, sit_copy<N>& copy) {
  int length = N;
  bool table_found = false;
  copy.length = find_sit_record_nth(type, 1, copy.data, &length, &table_found) == 0 ? length : 0;
  // Clears the 0xFF set by load_sit_cache, whether or not the record itself was found.
  if (table_found) sit_absent = 0;
}

}  // namespace

int load_sit_cache() {
  if (loaded) return 0;
  loaded = true;
  sit_absent = 0xFF;
  load(6, sit_cache.record6);
  load(7, sit_cache.record7);
  load(5, sit_cache.record5);
  load(8, sit_cache.record8);
  return 0;
}

void forget_sit_cache() {
  loaded = false;
  sit_absent = 0;
  sit_cache = {};
}
