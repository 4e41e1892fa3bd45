// Waits until the coarse clock is past a directory's stamps, so that a look of it lists it
// and keeps the listing (at most two seconds; at once when the directory is not there).
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "web/file/listing.h"

namespace tvk::test {

inline void settle_listing(const std::string& real_path) {
  struct stat status {};
  for (int i = 0; i < 2000 && ::stat(real_path.c_str(), &status) == 0; ++i) {
    timespec now {};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (directory_listing::settled(status, now)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace tvk::test
