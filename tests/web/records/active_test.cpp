// The state stamp of a running request: written by its own thread without a section, read
// whole by others while it changes.
#include "web/records/active.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/web/debug_capture.h"

namespace {

TEST(ActiveStampTest, ReadersSeeEachStampWhole) {
  // Stamp k carries unit k and line k: a torn read shows a unit with another's line.
  std::vector<std::string> units;
  for (int k = 0; k < 64; ++k) units.push_back("unit" + std::to_string(k) + ".cpp");
  krno_active entry{};
  auto request = std::make_unique<HTTPRequestPacket>();
  request->rq_active = &entry;
  TvkKrnoUpdateRequestState(request.get(), units[0].c_str(), 0);
  std::atomic<bool> done{false};
  std::atomic<long> torn{0};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      while (!done.load()) {
        active_stamp_data stamp = active_stamp(&entry);
        if (stamp.line < 0 || stamp.line >= 64 || units[static_cast<size_t>(stamp.line)] != stamp.unit || stamp.time == 0)
          torn.fetch_add(1);
        reads.fetch_add(1);
      }
    });
  for (int i = 0; i < 400000 || reads.load() < 1000; ++i)
    TvkKrnoUpdateRequestState(request.get(), units[static_cast<size_t>(i % 64)].c_str(), i % 64);
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  active_stamp_data last = active_stamp(&entry);
  EXPECT_EQ(last.unit, units[static_cast<size_t>(last.line)].c_str());
}

TEST(ActiveStampTest, ARequestWithoutEntryIsReportedAndNotStamped) {
  tvk::test::test_root root;
  tvk::test::debug_capture capture(root);
  auto request = std::make_unique<HTTPRequestPacket>();
  TvkKrnoUpdateRequestState(request.get(), "x.cpp", 1);
  TvkKrnoUpdateRequestState(nullptr, "y.cpp", 2);
  EXPECT_EQ(request->rq_active, nullptr);
  std::string text = capture.text();
  EXPECT_NE(text.find("TvkKrnoUpdateRequestState[-]: error x.cpp#1"), std::string::npos) << text;
  EXPECT_EQ(text.find("y.cpp#2"), std::string::npos) << text;
}

}  // namespace
