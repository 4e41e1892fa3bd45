// A reference with one description, one property and one status item, built in a pool
// root of its own, as the stored-form and registry tests use it.
#pragma once

#include <cstdio>
#include <cstring>

#include "web/isapi.h"
#include "web/pool/pool.h"

namespace tvk::test {

struct sample_lists {
  KRNOMessage description[2] = {
      {.Size = sizeof(KRNOMessage), .Language = const_cast<char*>("ENG"), .Content = const_cast<char*>("Tool")},
      {.Size = 0, .Language = nullptr, .Content = nullptr}};
  KRNOMessage run[2] = {
      {.Size = sizeof(KRNOMessage), .Language = const_cast<char*>("ENG"), .Content = const_cast<char*>("Run it")},
      {.Size = 0, .Language = nullptr, .Content = nullptr}};
  KRNOPropertyList properties[2] = {
      {.Size = sizeof(KRNOPropertyList), .Name = const_cast<char*>("Run"), .DescriptionCount = 2, .Description = run,
       .ReadAccess = 1, .WriteAccess = 2},
      {}};
  KRNOStatusList status[2] = {
      {.Size = sizeof(KRNOStatusList), .Name = const_cast<char*>("State"), .DescriptionCount = 2, .Description = run,
       .Condition = 2, .Status = 3},
      {}};
};

// The lists above hung on the reference; its texts filled.
inline void fill_sample(KRNOIsapiReference* r, sample_lists* lists, const char* name = "/tool") {
  *r = KRNOIsapiReference{};
  r->Size = sizeof *r;
  std::snprintf(r->Name, sizeof r->Name, "%s", name);
  std::snprintf(r->Script, sizeof r->Script, "/tool.dll");
  std::snprintf(r->UrlBase, sizeof r->UrlBase, "/opt/torvek/web/tool");
  r->Flags = 0x24;
  r->DescriptionCount = 2;
  r->Description = lists->description;
  r->PropertiesCount = 2;
  r->Properties = lists->properties;
  r->StatusCount = 2;
  r->Status = lists->status;
  r->VersionInfo.dwExtensionVersion = 0x00020001;
  std::snprintf(r->VersionInfo.lpszExtensionDesc, sizeof r->VersionInfo.lpszExtensionDesc, "Sample tool");
  std::snprintf(r->Redirect, sizeof r->Redirect, "/Proxy/127_0_0_1/49400");
  std::snprintf(r->DeviceId, sizeof r->DeviceId, "testhost");
  std::snprintf(r->ExtensionId, sizeof r->ExtensionId, "testhost:ABCDEF01:0x1");
  std::snprintf(r->HostName, sizeof r->HostName, "testhost");
  std::snprintf(r->HostInetAddress, sizeof r->HostInetAddress, "127.0.0.1");
  std::snprintf(r->HostInetPort, sizeof r->HostInetPort, "49400");
}

// Offsets in the stored form of the sample: the image, the description rows and texts
// ("ENG\0Tool\0" and the end row's "\0\0"), the property rows, the first property's name,
// its message rows and texts, the end row's name, then the status rows.
constexpr size_t SAMPLE_DESCRIPTION_ROWS = 2036;
constexpr size_t SAMPLE_PROPERTY_ROWS = SAMPLE_DESCRIPTION_ROWS + 24 + 11;
constexpr size_t SAMPLE_PROPERTY_MESSAGES = SAMPLE_PROPERTY_ROWS + 48 + 4;
constexpr size_t SAMPLE_STATUS_ROWS = SAMPLE_PROPERTY_MESSAGES + 24 + 13 + 1;
constexpr size_t SAMPLE_LENGTH = SAMPLE_STATUS_ROWS + 48 + 6 + 24 + 13 + 1;

}  // namespace tvk::test
