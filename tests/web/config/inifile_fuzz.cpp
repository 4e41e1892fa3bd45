// Fuzz target for the INI reader: every section's entries of any text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "web/config/inifile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // Cut at the first zero byte, since the reader takes a C string and would see no more than that.
  text = text.c_str();
  for (const char* section : {"KRNDConfiguration", "LoginUrls", "", static_cast<const char*>(nullptr)}) {
    const char* cursor = nullptr;
    uint32_t length = 0;
    char name[INI_NAME_SIZE];
    char value[INI_VALUE_SIZE];
    // The cursor carries the position from one call to the next and a length of 0 marks the end;
    // the bound keeps a cursor that never gets there from looping forever.
    for (int i = 0; i < 100000; ++i) {
      TvkKrnoGetSectionRecord(text.c_str(), section, &cursor, &length, name, sizeof name, value, sizeof value);
      if (length == 0) break;
    }
  }
  return 0;
}
