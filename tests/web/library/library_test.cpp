// The shared library as its host sees it: loadable by name, with the host's names and no
// others.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

// Loads the library anew for each test and looks symbols up at run time instead of linking against
// them, so only what the library really exports can be found.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves undefined functions during the load, so a missing dependency fails here
    // and not at a later call. RTLD_LOCAL keeps the library's names out of the global scope.
    handle_ = dlopen(TVK_KRNO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    // TearDown also runs when SetUp has failed, and then the handle is null.
    if (handle_) dlclose(handle_);
  }
  void* handle_ = nullptr;
};

TEST_F(LibraryTest, HostNamesAreExported) {
  for (const char* name :
       {"OSStartThread", "OSEndThread", "OSSleep", "OSCriticalSection", "OSEndCriticalSection",
        "OSCreateSemaphoreEvent", "OSWaitForSemaphoreEvent", "OSSocket", "OSAccept",
        "OSGetLastSocketError", "OSGetHostByName", "TvkKrnoIsLittleEndian", "OSSplitPath",
        "OSMakePath", "OSFindFirstFile", "OSFindNextFile", "OSFindClose", "sopen", "_fullpath",
        "_mkdir", "stricmp", "strnicmp", "OSGetDefaultWBEMDirectory", "OSUseDefaultPasswords",
        "DllMain", "PoolCount", "KRNOVerifyVersion", "KRNOStartupHTTPServer",
        "KRNOShutdownHTTPServer", "KRNOWaitForShutdown", "KRNOSignalShutdown", "KRNOBlockUnload",
        "KRNOAllowUnload", "KRNOUninstall", "KRNOSetIsapiStackSize", "KRNOGetSystemName",
        "KRNORegisterArchive", "TvkKrnoOpenHttpServer", "TvkKrnoWaitForServerShutdown",
        "TvkKrnoCloseHttpServer", "TvkKrnoSignalServerShutdown", "TvkKrnoTestServerShutdown",
        "OSInitializeEnvironment", "OSTvkKrnoIsPortBound", "OSAreWeListening"})
    EXPECT_NE(dlsym(handle_, name), nullptr) << name;
}

TEST_F(LibraryTest, InnerNamesStayInside) {
  // Names beginning with _Z are mangled C++ names; dlsym compares the stored symbol, so a C++
  // function has to be asked for in that form. _Z12debug_redactPcm, for example, is
  // debug_redact(char*, unsigned long).
  for (const char* name :
       {"TvkKrnoCallocMemory", "TvkKrnoFreeMemory", "DebugOutput", "DebugHexDump",
        "TvkKrnoCreateCacheName", "TvkKrnoBuildDirectory", "TvkKrnoParseHttp",
        "ProcessHttpRequest", "SendHttpResponse", "SelectPort", "_ZN3tvk4rootB5cxx11Ev",
        "_Z12debug_redactPcm", "_Z14os_create_modePKc"})
    EXPECT_EQ(dlsym(handle_, name), nullptr) << name;
}

// The version table is the host's contract: what it approves can be looked up and called.
TEST_F(LibraryTest, EveryFunctionTheVersionTableApprovesIsExported) {
  using verify_function = int (*)(uint32_t*, uint32_t*, const char*);
  // The cast checks nothing, so the type declared above must agree with the library's own
  // signature.
  auto verify = reinterpret_cast<verify_function>(dlsym(handle_, "KRNOVerifyVersion"));
  ASSERT_NE(verify, nullptr);
  for (const char* name :
       {"KRNOVerifyVersion", "KRNOBlockUnload", "KRNOAllowUnload", "KRNOStartupHTTPServer",
        "KRNORegisterArchive", "KRNOUninstall", "KRNORegisterIsapiExtension", "KRNOShutdownHTTPServer",
        "KRNOWaitForShutdown", "KRNOSignalShutdown", "KRNOSetIsapiStackSize", "KRNOStatusUpdate",
        "KRNOExportHtmlTags", "KRNOClientGetUrl", "KRNOClientPostUrl", "KRNOClientPostUrlEx",
        "KRNOGetSystemName", "KRNOClientState", "KRNOClientStatus", "KRNOClientError", "KRNOClientHeader",
        "KRNOClientCacheFileName", "KRNOClientContentLength", "KRNOClientCacheLength",
        "KRNOClientCacheBuffer", "KRNOClientGetUserObject", "KRNOClientWhichHeader",
        "KRNOClientUpdateHeader", "KRNOClientSendBytes", "KRNOClientDisableProxy",
        "KRNOClientDisableCookie", "OSSplitPath", "OSMakePath", "OSFindFirstFile", "OSFindNextFile",
        "OSFindClose"}) {
    // The version is passed by address, so it is set afresh for each name and no call can affect
    // the next.
    uint32_t major = 3;
    uint32_t minor = 92;
    bool approved = verify(&major, &minor, name) == 0;
    // The comparison works both ways: a name that is approved but not exported fails, and so does
    // one that is exported but refused. Changing the table or the exports alone therefore breaks
    // this test.
    EXPECT_EQ(approved, dlsym(handle_, name) != nullptr) << name;
  }
}

TEST_F(LibraryTest, ExportedFunctionsWork) {
  using split_function = int (*)(const char*, char*, uint32_t*, char*, uint32_t*, char*,
                                 uint32_t*, char*, uint32_t*);
  auto split = reinterpret_cast<split_function>(dlsym(handle_, "OSSplitPath"));
  ASSERT_NE(split, nullptr);
  char name[32];
  uint32_t size = sizeof name;
  // Parts that are not wanted are passed as null pairs. The size goes in by address with the
  // buffer's capacity of 32, and the name comes back without directory or extension.
  EXPECT_EQ(split("/var/x/page.htm", nullptr, nullptr, nullptr, nullptr, name, &size, nullptr,
                  nullptr),
            1);
  EXPECT_STREQ(name, "page");
  auto little = reinterpret_cast<int (*)()>(dlsym(handle_, "TvkKrnoIsLittleEndian"));
  ASSERT_NE(little, nullptr);
  // The expected 1 holds on little-endian machines only.
  EXPECT_EQ(little(), 1);
}

}  // namespace
