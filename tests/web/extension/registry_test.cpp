// The extension registry on a working set without threads: registration and its refusals,
// the matching rules, scripts that are only looked up, module files never loaded, the
// extension file saved and reloaded with its host and port checks, and status updates.
#include "web/extension/registry.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/web/extension/extension_builder.h"
#include "tests/web/server_fixture.h"
#include "web/config/configuration.h"
#include "web/extension/exfile.h"
#include "web/extension/status.h"
#include "web/os/thread.h"
#include "web/proxy/proxy.h"
#include "web/records/probe.h"

namespace fs = std::filesystem;

namespace {

// Registers extensions on a fixture's working set and looks at the chain of references hanging
// from ws_extensions, at URL lookups and at the saved extension file. RegistryTest works on one
// working set; ReloadTest adds a second one over the same test root, so that what the first saves
// on registering, the second reloads by the first one's extension id. The handlers exist to be
// told apart by address: the tests compare HttpExtensionProc and do not call them. Direct calls
// that register a reference or save the file are made inside KRNO_CS_WORKING_SET.
uint32_t handler_a(EXTENSION_CONTROL_BLOCK*) { return 1; }
uint32_t handler_b(EXTENSION_CONTROL_BLOCK*) { return 1; }
uint32_t handler_root(EXTENSION_CONTROL_BLOCK*) { return 1; }

int versions_asked = 0;
// Registering with this callback must call it, since 7 appears nowhere in the host's record but is
// expected in the stored VersionInfo.
int count_version(HSE_VERSION_INFO* version) {
  ++versions_asked;
  version->dwExtensionVersion = 7;
  return 1;
}

// The id picks the extension file's name, and the host name and port are what a reload checks that
// file against, so the two working sets of the reload tests share the host name but differ in id
// and port.
void set_up(KRNOWorkingSet* ws, uint32_t extension_id, uint16_t port) {
  std::snprintf(ws->ws_host_name, sizeof ws->ws_host_name, "testhost");
  std::snprintf(ws->ws_device_id, sizeof ws->ws_device_id, "testhost");
  ws->ws_extension_id = extension_id;
  ws_set_port_word(ws, port);
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { set_up(fixture_.ws, 0x123456, 49400); }

  // more fills in what a test needs beyond name and handler. It is a plain function pointer, so
  // the lambdas passed here can't capture and reach test data through static pointers.
  int host_register(const char* name, KRNOHttpExtensionProc handler, void (*more)(KRNOIsapiExtension*) = nullptr) {
    KRNOIsapiExtension e{};
    e.Size = sizeof e;
    std::snprintf(e.Name, sizeof e.Name, "%s", name);
    e.HttpExtensionProc = handler;
    if (more) more(&e);
    return KRNORegisterIsapiExtension(fixture_.ws, &e);
  }
  // A reference as another process's extension file would give it.
  void register_remote(const char* name, uint16_t port) {
    // Carries no handler and no Redirect: with only a name and a port, registering has to work out
    // the forwarding prefix itself.
    KRNOIsapiReference r{};
    r.Size = sizeof r;
    std::snprintf(r.Name, sizeof r.Name, "%s", name);
    std::snprintf(r.HostInetPort, sizeof r.HostInetPort, "%u", port);
    OSCriticalSection(KRNO_CS_WORKING_SET, __FILE__, __LINE__);
    ASSERT_EQ(TvkKrnoRegisterIsapiReference(fixture_.ws, &r, nullptr), REGISTER_DONE);
    OSEndCriticalSection(KRNO_CS_WORKING_SET, __FILE__, __LINE__);
  }
  std::vector<const KRNOIsapiReference*> references() const {
    std::vector<const KRNOIsapiReference*> all;
    for (const KRNOIsapiReference* r = fixture_.ws->ws_extensions; r; r = r->Next) all.push_back(r);
    return all;
  }
  const KRNOIsapiReference* named(const char* name) const {
    for (const KRNOIsapiReference* r : references())
      if (std::strcmp(r->Name, name) == 0) return r;
    return nullptr;
  }
  std::string extension_file(uint32_t id) const { return fixture_.real(cfg_extension_file(fixture_.ws, id)); }

  tvk::test::test_root root_;
  tvk::test::server_fixture fixture_{root_};
};

TEST_F(RegistryTest, AUrlMapsToTheExtensionWhoseNameBeginsIt) {
  // "/" begins every URL with a leading slash, so it takes whatever no other name claims, even
  // though it is registered first.
  ASSERT_EQ(host_register("/", handler_root), REGISTER_DONE);
  ASSERT_EQ(host_register("/abc", handler_a), REGISTER_DONE);
  ASSERT_EQ(host_register("/tools", handler_b), REGISTER_DONE);
  struct row {
    const char* url;
    KRNOHttpExtensionProc expected;
  };
  // A name matches only up to a slash or the end of the URL: "/abcd" starts with "/abc" but goes
  // to "/". Letter case is ignored.
  const row cases[] = {
      {"/abc/page", handler_a},
      {"/abc", handler_a},
      {"/ABC/page.htm", handler_a},
      {"/abcd", handler_root},
      {"/tools/x/y", handler_b},
      {"/toolsx", handler_root},
      {"/index.htm", handler_root},
      {"/Proxy/127_0_0_1/49400/abc/page", handler_a},  // this process's own forwarding prefix
  };
  for (const auto& c : cases) {
    KRNOIsapiReference* found = TvkKrnoMapUrlToExtension(fixture_.ws, c.url);
    ASSERT_NE(found, nullptr) << c.url;
    EXPECT_EQ(found->HttpExtensionProc, c.expected) << c.url;
  }
  EXPECT_EQ(TvkKrnoMapUrlToExtension(fixture_.ws, ""), nullptr);
}

TEST_F(RegistryTest, TheHostsRecordIsCheckedAndCompleted) {
  KRNOIsapiExtension e{};
  e.Size = sizeof e;
  std::snprintf(e.Name, sizeof e.Name, "tool");
  EXPECT_EQ(KRNORegisterIsapiExtension(nullptr, &e), REGISTER_REFUSED);
  e.Size = sizeof e - 1;
  EXPECT_EQ(KRNORegisterIsapiExtension(fixture_.ws, &e), REGISTER_REFUSED);
  e.Size = sizeof e;
  e.Name[0] = '\0';
  EXPECT_EQ(KRNORegisterIsapiExtension(fixture_.ws, &e), REGISTER_REFUSED);
  EXPECT_TRUE(references().empty());

  // This start-up flag has to come out as ISAPI_HIDDEN in the reference, though the host does not
  // ask for it.
  fixture_.record->sr_flags |= STARTUP_HIDE_EXTENSIONS;
  fixture_.ws->ws_registered = 1;  // as start-up leaves it
  ASSERT_EQ(host_register("tool", handler_a, [](KRNOIsapiExtension* x) {
              // Backslashes are turned into slashes and the two at the end dropped, giving
              // "/opt/torvek/tool".
              std::snprintf(x->UrlBase, sizeof x->UrlBase, "\\opt\\torvek\\tool\\\\");
              std::memset(x->File, 'F', sizeof x->File);  // a text filling its field
              x->GetExtensionVersion = count_version;
            }),
            REGISTER_DONE);
  const KRNOIsapiReference* r = named("/tool");
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->UrlBase, "/opt/torvek/tool");
  // The field held no NUL, so the stored copy gives up its last character to have one.
  EXPECT_EQ(std::strlen(r->File), sizeof r->File - 1);
  EXPECT_EQ(r->Flags & ISAPI_HIDDEN, ISAPI_HIDDEN);
  EXPECT_EQ(r->Size, sizeof(KRNOIsapiReference));
  EXPECT_STREQ(r->HostName, "testhost");
  EXPECT_STREQ(r->HostInetAddress, "127.0.0.1");
  EXPECT_STREQ(r->HostInetPort, "49400");
  EXPECT_STREQ(r->Redirect, "/Proxy/127_0_0_1/49400");
  EXPECT_EQ(std::string(r->ExtensionId).rfind("testhost:", 0), 0u) << r->ExtensionId;
  EXPECT_EQ(r->VersionInfo.dwExtensionVersion, 7u);
  EXPECT_EQ(fixture_.ws->ws_registered, 0u);  // the registration is to be announced
}

TEST_F(RegistryTest, RegisteringANameAgainReplacesItsListsAndAddsNoReference) {
  tvk::test::sample_lists lists;
  // Static so that the lambdas can reach it without a capture; it points at a local, so it is set
  // anew on each run.
  static tvk::test::sample_lists* shared = nullptr;
  shared = &lists;
  ASSERT_EQ(host_register("/tool", handler_a, [](KRNOIsapiExtension* x) {
              x->DescriptionCount = 2;
              x->Description = shared->description;
              x->StatusCount = 2;
              x->Status = shared->status;
            }),
            REGISTER_DONE);
  lists.description[0].Content = const_cast<char*>("Tool, second version");
  ASSERT_EQ(host_register("/tool", handler_b, [](KRNOIsapiExtension* x) {
              x->DescriptionCount = 2;
              x->Description = shared->description;
              x->Flags = ISAPI_SERIAL_EXTENSION;
            }),
            REGISTER_DONE);
  ASSERT_EQ(references().size(), 1u);
  const KRNOIsapiReference* r = named("/tool");
  EXPECT_STREQ(r->Description[0].Content, "Tool, second version");
  EXPECT_NE(r->Description, lists.description);  // a copy of the library's own
  ASSERT_NE(r->Status, nullptr);                 // not given again: kept
  EXPECT_STREQ(r->Status[0].Name, "State");
  EXPECT_EQ(r->Flags, ISAPI_SERIAL_EXTENSION);
  EXPECT_EQ(r->HttpExtensionProc, handler_a);  // the bound entry point stays
}

TEST_F(RegistryTest, AnotherProcesssExtensionIsForwardedUntilOneOfItsNameIsRegisteredHere) {
  ASSERT_EQ(host_register("/", handler_root), REGISTER_DONE);
  register_remote("/remote", 49500);
  const KRNOIsapiReference* remote = named("/remote");
  ASSERT_NE(remote, nullptr);
  EXPECT_STREQ(remote->Redirect, "/Proxy/127_0_0_1/49500");
  EXPECT_EQ(remote->HttpExtensionProc, nullptr);
  KRNOIsapiReference* found = TvkKrnoMapUrlToExtension(fixture_.ws, "/remote/page");
  ASSERT_EQ(found, remote);
  // Null until now: the lookup itself binds the proxy handler, on the same reference it returns.
  EXPECT_EQ(found->HttpExtensionProc, TvkKrnoGenericProxyServer);
  // A URL already carrying the other process's prefix finds the same reference once the prefix is
  // taken off.
  EXPECT_EQ(TvkKrnoMapUrlToExtension(fixture_.ws, "/Proxy/127_0_0_1/49500/remote/page"), remote);

  ASSERT_EQ(host_register("/remote", handler_a), REGISTER_DONE);
  // "/" and "/remote": the local registration took over the forwarded reference's name instead of
  // adding a third.
  EXPECT_EQ(references().size(), 2u);
  // Here the new handler wins, while a handler the host bound earlier stays when its name is
  // registered again.
  EXPECT_EQ(TvkKrnoMapUrlToExtension(fixture_.ws, "/remote/page")->HttpExtensionProc, handler_a);
}

TEST_F(RegistryTest, AModuleFileIsNeverLoaded) {
  ASSERT_EQ(host_register("/", handler_root), REGISTER_DONE);
  ASSERT_EQ(host_register("/module", nullptr, [](KRNOIsapiExtension* x) {
              std::snprintf(x->File, sizeof x->File, "/tmp/module.so");
            }),
            REGISTER_DONE);
  // The name still matches, so the URL does not fall back to "/" although the reference has
  // nothing to run.
  KRNOIsapiReference* found = TvkKrnoMapUrlToExtension(fixture_.ws, "/module/x");
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->Name, "/module");
  EXPECT_EQ(found->HttpExtensionProc, nullptr);  // answered 404 by the dispatcher
  EXPECT_EQ(found->Handle, 0u);
}

TEST_F(RegistryTest, AScriptIsLookedUpAndNeverRegistered) {
  ASSERT_EQ(host_register("/tool", handler_a, [](KRNOIsapiExtension* x) {
              std::snprintf(x->Script, sizeof x->Script, "/tool.dll");
            }),
            REGISTER_DONE);
  std::string file = extension_file(0x123456);
  std::string saved = tvk::test::read_file(file);
  ASSERT_FALSE(saved.empty());
  HTTPRequestPacket* request = fixture_.new_request();
  request->rq_script = rq_strdup(request, "/TOOL.DLL", __FILE__, __LINE__);
  EXPECT_STREQ(TvkKrnoRegisterIsapi(request)->Name, "/tool");
  request->rq_script = rq_strdup(request, "/nothing.dll", __FILE__, __LINE__);
  EXPECT_EQ(TvkKrnoRegisterIsapi(request), nullptr);
  // A path with parent steps gets null like any unknown script, and no reference is made for it.
  request->rq_script = rq_strdup(request, "/../../tmp/x.dll", __FILE__, __LINE__);
  EXPECT_EQ(TvkKrnoRegisterIsapi(request), nullptr);
  EXPECT_EQ(references().size(), 1u);
  EXPECT_EQ(tvk::test::read_file(file), saved);
}

class ReloadTest : public RegistryTest {
 protected:
  void SetUp() override {
    // The first working set needs its id and port before anything is registered, because
    // registering saves the file under that id.
    RegistryTest::SetUp();
    set_up(other_.ws, 0x654321, 49401);
    tvk::test::sample_lists* lists = &lists_;
    shared() = lists;
    ASSERT_EQ(host_register("/tool", handler_a, [](KRNOIsapiExtension* x) {
                x->DescriptionCount = 2;
                x->Description = shared()->description;
                x->PropertiesCount = 2;
                x->Properties = shared()->properties;
                x->StatusCount = 2;
                x->Status = shared()->status;
              }),
              REGISTER_DONE);
    // Has no lists, so its image is a bare 2036 bytes behind the first one; the damage test counts
    // on that.
    ASSERT_EQ(host_register("/second", handler_b), REGISTER_DONE);
    file_ = extension_file(0x123456);
  }
  // Global state: reset here so that a test stopped halfway by an ASSERT does not leave it on for
  // the next.
  void TearDown() override { TvkKrnoAlwaysLoadKRNO = 0; }
  static tvk::test::sample_lists*& shared() {
    static tvk::test::sample_lists* lists = nullptr;
    return lists;
  }
  std::vector<const KRNOIsapiReference*> reloaded() const {
    std::vector<const KRNOIsapiReference*> all;
    for (const KRNOIsapiReference* r = other_.ws->ws_extensions; r; r = r->Next) all.push_back(r);
    return all;
  }
  uint16_t free_port() {
    for (;;) {
      uint16_t port = tvk::test::random_port();
      if (!TvkKrnoIsPortBound(port, other_.ws)) return port;
    }
  }

  tvk::test::sample_lists lists_;
  // Built on the same root_ as fixture_, so the file one working set saves is where the other
  // looks.
  tvk::test::server_fixture other_{root_};
  std::string file_;
};

TEST_F(ReloadTest, ASavedFileGivesAnotherWorkingSetTheExtensionsOfARemovedProcess) {
  ASSERT_TRUE(fs::exists(file_));
  // The id is the saving process's, not other_'s own 0x654321. A port of -1 stands for a process
  // that holds none, and becomes the references' HostInetPort.
  TvkKrnoReloadIsapiExtension(other_.ws, 0x123456, -1);
  auto all = reloaded();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_STREQ(all[0]->Name, "/tool");
  EXPECT_STREQ(all[0]->HostInetPort, "-1");
  // A handler's address means nothing in another process, so the reference comes back without one.
  EXPECT_EQ(all[0]->HttpExtensionProc, nullptr);
  ASSERT_EQ(all[0]->PropertiesCount, 2u);
  EXPECT_STREQ(all[0]->Properties[0].Description[0].Content, "Run it");
  EXPECT_EQ(all[0]->Status[0].Status, 3u);
  EXPECT_STREQ(all[1]->Name, "/second");
  EXPECT_EQ(TvkKrnoMatchIsapiName(other_.ws, 0x123456, named("/tool")), 1);
  KRNOIsapiReference probe{};
  std::snprintf(probe.Name, sizeof probe.Name, "/TOOL");
  std::snprintf(probe.HostInetPort, sizeof probe.HostInetPort, "49401");
  EXPECT_EQ(TvkKrnoMatchIsapiName(other_.ws, 0x123456, &probe), 0);
}

// A port word carrying its flags (a port being taken over) still names the extensions' own
// prefix: the file keeps every one of them.
TEST_F(ReloadTest, APortWordWithItsFlagsStillSavesEveryExtension) {
  fs::remove(file_);
  ws_set_port_word(fixture_.ws, ws_port_word(fixture_.ws) | PORT_LOST);
  OSCriticalSection(KRNO_CS_WORKING_SET, __FILE__, __LINE__);
  TvkKrnoSaveIsapiExtension(fixture_.ws);
  OSEndCriticalSection(KRNO_CS_WORKING_SET, __FILE__, __LINE__);
  ASSERT_TRUE(fs::exists(file_));
  TvkKrnoReloadIsapiExtension(other_.ws, 0x123456, -1);
  EXPECT_EQ(reloaded().size(), 2u);
}

TEST_F(ReloadTest, AFileOfAPortNobodyHoldsOrOfAnotherHostIsRemoved) {
  // Two references were saved, yet none is taken over: with a port given that nobody holds, the
  // file counts as left behind and is deleted.
  TvkKrnoReloadIsapiExtension(other_.ws, 0x123456, static_cast<int32_t>(free_port()));
  EXPECT_TRUE(reloaded().empty());
  EXPECT_FALSE(fs::exists(file_));

  // The reload above deleted the file, so it is saved once more for the host check.
  OSCriticalSection(KRNO_CS_WORKING_SET, __FILE__, __LINE__);
  TvkKrnoSaveIsapiExtension(fixture_.ws);
  OSEndCriticalSection(KRNO_CS_WORKING_SET, __FILE__, __LINE__);
  ASSERT_TRUE(fs::exists(file_));
  std::snprintf(other_.ws->ws_host_name, sizeof other_.ws->ws_host_name, "elsewhere");
  // With the switch on, a file from "testhost" loads even though the working set is now
  // "elsewhere"; off again, the same call deletes the file.
  TvkKrnoAlwaysLoadKRNO = 1;
  TvkKrnoReloadIsapiExtension(other_.ws, 0x123456, -1);
  EXPECT_EQ(reloaded().size(), 2u);
  TvkKrnoAlwaysLoadKRNO = 0;
  TvkKrnoReloadIsapiExtension(other_.ws, 0x123456, -1);
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(ReloadTest, AHeldPortGivesTheReferencesThatPortAndNoneOfThisProcesssOwn) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  uint16_t port = 0;
  // free_port does not reserve what it finds, so bind can fail; another port is then tried, up to
  // 20 times.
  for (int i = 0; i < 20; ++i) {
    port = free_port();
    a.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
  }
  ASSERT_EQ(listen(s, 1), 0);
  // Named with the reloading process's own port: its own extensions are not reloaded.
  ws_set_port_word(other_.ws, port);
  TvkKrnoReloadIsapiExtension(other_.ws, 0x123456, port);
  EXPECT_TRUE(reloaded().empty());
  ws_set_port_word(other_.ws, 49401);
  TvkKrnoReloadIsapiExtension(other_.ws, 0x123456, port);
  auto all = reloaded();
  ASSERT_EQ(all.size(), 2u);
  // The saved references say 49400; the port passed to the reload replaces it, in the prefix as
  // well.
  EXPECT_EQ(std::to_string(port), all[0]->HostInetPort);
  EXPECT_EQ("/Proxy/127_0_0_1/" + std::to_string(port), all[0]->Redirect);
  close(s);
  EXPECT_TRUE(fs::exists(file_));
}

TEST_F(ReloadTest, ADamagedFileStopsAtTheDamageAndIsNeverReadPastItsEnd) {
  std::string good = tvk::test::read_file(file_);
  ASSERT_EQ(good.size(), tvk::test::SAMPLE_LENGTH + 2036u);
  struct damage {
    const char* what;
    size_t cut;            // length kept; 0: all
    size_t at;             // a word changed, when value is not 0
    uint32_t value;
    size_t expected;       // references registered
    bool removed;          // the file is deleted
  };
  // Images before the damage are kept: a cut at 2353 leaves the first 2253 bytes whole, so one
  // reference is registered. The file goes only where the first image can't fit: a first size
  // beyond its end, or 1000 bytes where 2036 are needed.
  const damage cases[] = {
      {"the second image cut short", tvk::test::SAMPLE_LENGTH + 100, 0, 0, 1, false},
      {"a huge count in the first", 0, EX_STATUS_COUNT, 0x7FFFFFFF, 0, false},
      {"another size in the second", 0, tvk::test::SAMPLE_LENGTH, 4096, 1, false},
      {"a first size beyond the file", 0, EX_SIZE, 0x7FFFFFFF, 0, true},
      {"less than one image", 1000, 0, 0, 0, true},
  };
  for (const auto& c : cases) {
    std::string data = good;
    if (c.cut) data.resize(c.cut);
    if (c.value)
      for (int i = 0; i < 4; ++i) data[c.at + static_cast<size_t>(i)] = static_cast<char>(c.value >> (8 * i));
    // Written anew for each case, since a case may have had the file deleted.
    ASSERT_TRUE(tvk::test::write_file(file_, data));
    // Empties the chain so that the count belongs to this reload alone.
    other_.ws->ws_extensions = nullptr;
    TvkKrnoReloadIsapiExtension(other_.ws, 0x123456, -1);
    EXPECT_EQ(reloaded().size(), c.expected) << c.what;
    EXPECT_EQ(fs::exists(file_), !c.removed) << c.what;
  }
}

TEST_F(ReloadTest, AStatusUpdateRewritesTheFileOnlyWhenSomethingChanged) {
  std::string before = tvk::test::read_file(file_);
  uint32_t condition = 2;
  uint32_t status = 3;
  // Equals the stored list but for letter case, and condition 2 and status 3 are the stored
  // values, so nothing counts as changed and the file stays as it was.
  KRNOMessage same[2] = {
      {.Size = sizeof(KRNOMessage), .Language = const_cast<char*>("eng"), .Content = const_cast<char*>("RUN IT")}, {}};
  EXPECT_EQ(KRNOStatusUpdate(fixture_.ws, "/TOOL", "state", 2, same, &condition, &status), 0);
  EXPECT_EQ(tvk::test::read_file(file_), before);
  EXPECT_EQ(KRNOStatusUpdate(fixture_.ws, "/tool", "nothing", 0, nullptr, &condition, &status), 0);
  EXPECT_EQ(KRNOStatusUpdate(fixture_.ws, nullptr, "State", 0, nullptr, &condition, &status), 0);

  condition = 4;
  KRNOMessage changed[2] = {
      {.Size = sizeof(KRNOMessage), .Language = const_cast<char*>("ENG"), .Content = const_cast<char*>("Stopped")}, {}};
  // One call changes two things, the condition from 2 to 4 and the message; the status pointer may
  // be null.
  EXPECT_EQ(KRNOStatusUpdate(fixture_.ws, "/tool", "State", 2, changed, &condition, nullptr), 1);
  const KRNOIsapiReference* r = named("/tool");
  EXPECT_EQ(r->Status[0].Condition, 4u);
  EXPECT_STREQ(r->Status[0].Description[0].Content, "Stopped");
  EXPECT_STREQ(lists_.run[0].Content, "Run it");  // the host's own list is untouched
  std::string after = tvk::test::read_file(file_);
  ASSERT_NE(after, before);
  TvkKrnoReloadIsapiExtension(other_.ws, 0x123456, -1);
  ASSERT_FALSE(reloaded().empty());
  EXPECT_EQ(reloaded()[0]->Status[0].Condition, 4u);
  EXPECT_STREQ(reloaded()[0]->Status[0].Description[0].Content, "Stopped");
}

}  // namespace
