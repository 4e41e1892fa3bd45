// Header tables of requests and answers.
#include "web/records/headers.h"

#include <cstring>

#include "web/debug/debug.h"
#include "web/pool/pool.h"

extern "C" {

int TvkKrnoAddHeaderToTable(int socket, uint32_t* pool, uint32_t* group, HTTPHeaderSymbols** list,
                            const char* name, const char* value) {
  if (list == nullptr || value == nullptr) return 0;
  size_t name_length;
  const char* text;
  if (name != nullptr) {
    name_length = std::strlen(name);
    text = value;
  } else {
    const char* colon = std::strchr(value, ':');
    if (colon == nullptr) return 0;
    name = value;
    name_length = static_cast<size_t>(colon - value);
    text = colon + 1;
  }
  size_t value_length = std::strlen(text);
  // One block holds the name (first, so that it is the block's own pointer), the value and
  // the element: an element is never freed apart from its pool.
  size_t texts = name_length + 1 + value_length + 1;
  size_t at = (texts + alignof(HTTPHeaderSymbols) - 1) / alignof(HTTPHeaderSymbols) * alignof(HTTPHeaderSymbols);
  auto* block = static_cast<char*>(TvkKrnoCallocMemory(pool, group, 1, at + sizeof(HTTPHeaderSymbols)));
  auto* element = reinterpret_cast<HTTPHeaderSymbols*>(block + at);
  element->name = block;
  std::memcpy(element->name, name, name_length);
  element->value = block + name_length + 1;
  std::memcpy(element->value, text, value_length);
  HTTPHeaderSymbols** tail = list;
  while (*tail) tail = &(*tail)->next;
  *tail = element;
  if (DebugCategory(DEBUG_CLIENT))
    DebugOutput("TvkKrnoAddHeaderToTable[%d]: '%s'\n", socket, element->name);
  return 1;
}

}  // extern "C"
