// The page search in this process: a request thread that searched before sees every change
// to the home-page tree at its next search, also right after it, and threads searching
// while the tree changes find what is there before or after each change.
#include "web/file/search.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/web/file/listing_settle.h"
#include "tests/web/file/page_fixture.h"
#include "tests/web/file/zip_builder.h"
#include "web/file/archive.h"
#include "web/file/listing.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KRNORegisterArchive(page_.server.ws, "/", "homepage.zip");
    page_.write(page_.base("step.txt"), "base");
    fs::create_directories(directory());
  }
  std::string real(const std::string& name) const { return page_.root / page_.home(name); }
  std::string directory() const { return page_.root / (std::string(tvk::test::TEST_WBEM) + "/homepage"); }
  void home(const std::string& name, const std::string& text) const { page_.write(page_.home(name), text); }
  // The file the search chooses for /step.txt, in this thread or a new one.
  std::string search(HTTPRequestPacket* request, bool new_thread = false) const {
    page_search found;
    auto run = [&] {
      found.path = page_.base("step.txt");
      TvkKrnoSearchHtmlForm(http_control_block(request), nullptr, &found, nullptr, 0);
    };
    if (new_thread)
      std::thread(run).join();
    else
      run();
    return found.path;
  }
  void settle() const { tvk::test::settle_listing(directory()); }

  tvk::test::page_fixture page_;
};

TEST_F(SearchTest, EachChangeToTheHomePageTreeIsSeenByTheNextSearchOfTheThread) {
  const struct {
    const char* what;
    std::function<void()> change;
    const char* text;  // what the chosen file holds
  } steps[] = {
      {"the home page's file made", [&] { home("step.txt", "home"); }, "home"},
      {"its English directory made", [&] { home("ENG/step.txt", "home english"); }, "home english"},
      {"that directory replaced by a file",
       [&] {
         fs::remove_all(real("ENG"));
         home("ENG", "not a directory");
       },
       "home"},
      {"the home page's file removed", [&] { fs::remove(real("step.txt")); }, "base"},
      {"the archive made", [&] { home("homepage.zip", tvk::test::zip_archive({tvk::test::zip_stored("step.txt", "zipped")})); },
       "zipped"},
      {"the archive removed", [&] { fs::remove(real("homepage.zip")); }, "base"},
      {"the file in the directory's place removed, the directory made again",
       [&] {
         fs::remove(real("ENG"));
         home("ENG/step.txt", "english again");
       },
       "english again"},
      {"the English file renamed away", [&] { fs::rename(real("ENG/step.txt"), real("ENG/other.txt")); }, "base"},
      {"the home page's directory removed", [&] { fs::remove_all(directory()); }, "base"},
      {"made again with the file", [&] { home("step.txt", "home again"); }, "home again"},
      {"replaced by a file",
       [&] {
         fs::remove_all(directory());
         tvk::test::write_file(directory(), "a file");
       },
       "base"},
      {"made again, empty",
       [&] {
         fs::remove(directory());
         fs::create_directories(directory());
       },
       "base"},
  };
  const char* before = "base";
  for (const auto& step : steps) {
    // The thread's listing is taken of the state before, then the change comes at once.
    settle();
    EXPECT_EQ(page_.read(search(page_.request)), before) << step.what << ", before";
    step.change();
    const std::string chosen = search(page_.request);
    EXPECT_EQ(page_.read(chosen), step.text) << step.what;
    EXPECT_EQ(search(page_.request, true), chosen) << step.what << ": a fresh thread's search";
    EXPECT_EQ(search(page_.request), chosen) << step.what << ": the next search";
    before = step.text;
  }
}

std::string report;

int capture(void*, const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  report += buffer;
  return 0;
}

// The search-path report names every candidate of the home page's tree, though the
// thread's listing rules them out.
TEST_F(SearchTest, TheReportListsEveryCandidateWhateverTheListingHolds) {
  settle();
  EXPECT_EQ(search(page_.request), page_.base("step.txt"));
  page_search found;
  found.path = page_.base("step.txt");
  report.clear();
  TvkKrnoSearchHtmlForm(page_.ecb, &page_.extension, &found, capture, 0);
  for (const std::string& candidate : {page_.home("ENG/step.txt"), page_.home("step.txt"), page_.home("homepage.zip")})
    EXPECT_NE(report.find("<td>" + candidate + " </td>"), std::string::npos) << candidate << "\n" << report;
  EXPECT_EQ(found.path, page_.base("step.txt"));
}

// Threads search while another changes the home page's tree, pausing at times so that the
// searchers' listings are kept: a search that ran wholly between two changes finds what was
// there then, any other one what was there before or after.
TEST_F(SearchTest, ThreadsSearchingWhileTheTreeChangesFindWhatIsThere) {
  const std::string base = page_.base("step.txt");
  const std::string plain = page_.home("step.txt");
  const std::string english = page_.home("ENG/step.txt");
  const struct {
    std::function<void()> change;  // into this state, from the one before (the last leads to the first)
    std::string chosen;
  } states[] = {
      {[&] {
         fs::remove(real("ENG"));
         fs::remove(real("step.txt"));
       },
       base},
      {[&] { home("step.txt", "home"); }, plain},
      {[&] { home("ENG/step.txt", "english"); }, english},
      {[&] {
         fs::remove_all(real("ENG"));
         home("ENG", "a file");
       },
       plain},
  };
  constexpr int STATES = sizeof states / sizeof states[0];
  constexpr int SEARCHERS = 4;
  constexpr int CHANGES = 400;
  std::atomic<int> phase{0};  // odd while a change is being made; state (phase / 2) % STATES
  std::atomic<bool> done{false};
  std::vector<HTTPRequestPacket*> requests;
  for (int i = 0; i < SEARCHERS; ++i) requests.push_back(page_.another_request());
  std::vector<int> stable(SEARCHERS, 0);
  std::vector<std::string> wrong[SEARCHERS];
  std::vector<std::thread> searchers;
  for (int i = 0; i < SEARCHERS; ++i)
    searchers.emplace_back([&, i] {
      while (!done.load()) {
        int first = phase.load();
        std::string chosen = search(requests[i]);
        int last = phase.load();
        bool found = false;
        for (int p = first / 2; p <= (last + 1) / 2 && !found; ++p) found = chosen == states[p % STATES].chosen;
        if (first == last && first % 2 == 0) ++stable[i];
        if (!found || (first == last && first % 2 == 0 && chosen != states[(first / 2) % STATES].chosen))
          wrong[i].push_back(chosen + " in phases " + std::to_string(first) + ".." + std::to_string(last));
      }
    });
  std::mt19937 random(17);
  for (int c = 1; c <= CHANGES; ++c) {
    phase.fetch_add(1);
    states[c % STATES].change();
    phase.fetch_add(1);
    if (random() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(random() % 5000));
  }
  std::this_thread::sleep_for(10ms);
  done.store(true);
  for (std::thread& t : searchers) t.join();
  for (int i = 0; i < SEARCHERS; ++i) {
    EXPECT_GT(stable[i], 0) << "searcher " << i;
    EXPECT_EQ(wrong[i], std::vector<std::string>{}) << "searcher " << i;
  }
}

}  // namespace
