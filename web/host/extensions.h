// The extensions this host can register with its server, chosen by name on the command line.
#pragma once

#include <span>

#include "web/isapi.h"

struct host_extension {
  const char* name;         // as given to -x
  const char* description;  // shown by -h
  // Fills the registration record (already zeroed, its size set).
  void (*fill)(KRNOIsapiExtension* record);
  // Tags the host exports under the extension's name once it is registered, or null.
  const KRNOHtmlTags* exported;
};

std::span<const host_extension> host_extensions();
const host_extension* find_host_extension(const char* name);
