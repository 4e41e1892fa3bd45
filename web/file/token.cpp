// Tokens of a template. The first byte chooses the class: a blank starts a blank run, '<' a
// tag, a backslash or a control byte stands alone, anything else starts a word.
#include "web/file/token.h"

#include "web/os/thread.h"

namespace {

bool control(int byte) { return byte < 0x20 || byte == 0x7F; }

using class_test = int (*)(int);

class_test class_of(int first) {
  if (first == ' ') return tBlank;
  if (first == '<') return tKeyWord;
  if (first == '\\' || control(first)) return tSingleCharacter;
  return tAllButSpecial;
}

}  // namespace

extern "C" {

int tBlank(int byte) { return byte != ' '; }
int tKeyWord(int byte) { return byte == '\r' || byte == '\n' || byte == '<' || byte == '>'; }
int tSingleCharacter(int) { return 1; }
int tAllButSpecial(int byte) { return byte == ' ' || byte == '<' || byte == '\\' || control(byte); }

int GetToken(ExtendedFile* file, char* buffer, int capacity) {
  if (buffer == nullptr || capacity < 2) return 0;
  os_section_guard hold(KRNO_CS_TEMPLATES);
  int byte = extended_read(file);
  if (byte < 0) {
    buffer[0] = '\0';
    return 0;
  }
  class_test ends = class_of(byte);
  int length = 0;
  buffer[length++] = static_cast<char>(byte);
  if (ends != tSingleCharacter) {
    while (length < capacity - 1) {
      byte = extended_read(file);
      if (byte < 0) break;
      if (!ends(byte)) {
        buffer[length++] = static_cast<char>(byte);
        continue;
      }
      if (ends == tKeyWord && byte == '>')
        buffer[length++] = '>';
      else
        extended_unread(file, byte);
      break;
    }
  }
  buffer[length] = '\0';
  return length;
}

}  // extern "C"
