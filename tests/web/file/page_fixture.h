// A request of the fixture's server to the home-page extension ("/", its pages in the
// extension base), with its control block and the page language English: for tests of the
// page engine's units in this process.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/web/server_fixture.h"
#include "web/http/pageengine.h"
#include "web/isapi.h"
#include "web/pool/pool.h"
#include "web/records/request.h"
#include "web/records/usercache.h"

namespace tvk::test {

class page_fixture {
 public:
  explicit page_fixture(bool with_commands = true) : root(with_commands) {
    std::snprintf(extension.Name, sizeof extension.Name, "/");
    std::snprintf(extension.UrlBase, sizeof extension.UrlBase, "%s", TEST_BASE);
    request = server.new_request();
    begin(request);
  }
  ~page_fixture() { http_release_pages(request); }
  page_fixture(const page_fixture&) = delete;
  page_fixture& operator=(const page_fixture&) = delete;

  // A further request of the same user on the same server.
  HTTPRequestPacket* another_request() {
    HTTPRequestPacket* other = server.new_request();
    begin(other);
    return other;
  }
  // A request without a connection, in a memory group of its own, and its end: its pages
  // released and its memory cleared (for fuzz targets, one request per input).
  HTTPRequestPacket* bare_request() {
    KRNOWorkingSet* ws = server.ws;
    uint32_t group = POOL_NEW_GROUP;
    auto* r = static_cast<HTTPRequestPacket*>(
        TvkKrnoCallocMemory(&ws->ws_root, &group, 1, sizeof(HTTPRequestPacket), __FILE__, __LINE__));
    r->rq_size = sizeof(HTTPRequestPacket);
    r->rq_group = group;
    r->rq_socket = -1;
    r->rq_spool_fd = -1;
    r->rq_ws = ws;
    r->rq_status = 200;
    begin(r);
    return r;
  }
  void end_request(HTTPRequestPacket* r) {
    http_release_pages(r);
    TvkKrnoClearPool(server.ws->ws_root, r->rq_group, __FILE__, __LINE__);
  }
  void write(const std::string& system_path, const std::string& text) const {
    write_file(root / system_path, text);
  }
  std::string read(const std::string& system_path) const { return read_file(root / system_path); }
  std::string base(const std::string& name) const { return std::string(TEST_BASE) + "/" + name; }
  std::string home(const std::string& name) const { return std::string(TEST_WBEM) + "/homepage/" + name; }
  std::string cache() const {
    char directory[1024];
    TvkKrnoGetUserXXXXPath(request, directory, sizeof directory);
    return directory;
  }
  // The files of the user's cache, by their system paths.
  std::vector<std::string> cached_files() const {
    std::vector<std::string> files;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(root / cache(), error), end; !error && it != end;
         it.increment(error))
      if (it->is_regular_file()) files.push_back(it->path().string().substr(root.path().size()));
    return files;
  }

  test_root root;
  server_fixture server{root};
  KRNOIsapiReference extension{};
  HTTPRequestPacket* request = nullptr;
  EXTENSION_CONTROL_BLOCK* ecb = nullptr;

 private:
  void begin(HTTPRequestPacket* r) {
    r->rq_extension = &extension;
    r->rq_language = rq_strdup(r, "ENG", __FILE__, __LINE__);
    EXTENSION_CONTROL_BLOCK* block = http_control_block(r);
    block->lpszMethod = rq_strdup(r, "GET", __FILE__, __LINE__);
    if (r == request || ecb == nullptr) ecb = block;
  }
};

// The fixture of a fuzz target: made once, without the commands, and kept to the end of the
// process; only its directory is removed then.
inline page_fixture& fuzz_page_fixture() {
  static page_fixture* made = [] {
    auto* page = new page_fixture(false);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(fuzz_page_fixture().root.path(), ignored);
    });
    return page;
  }();
  return *made;
}

}  // namespace tvk::test
