// The build's form of the record write and read.
#include "agentlib/build.h"
#include "agentlib/registry.h"

namespace {
// A record rewritten in place can be caught half done, so a reader rereads it; the attempts follow
// one another without a pause.
constexpr int in_place_read_attempts = 21;
}

int log_data(const OBJECT_T* object) {
  if constexpr (tvk::build.record_in_place) return log_data_in_place(object);
  return log_data_truncate(object);
}

OBJECT_T* read_object(const char* path) {
  if constexpr (tvk::build.record_in_place)
    return read_object_attempts(path, in_place_read_attempts);
  return read_object_stream(path);
}

OBJECT_T* read_object_at(int dir_fd, const char* path) {
  // With one attempt, a short or torn file gives nullptr at once.
  return read_object_at_attempts(dir_fd, path, tvk::build.record_in_place ? in_place_read_attempts : 1);
}
