// The tokenizer of templates: text runs of one class each, and tags from "<" to ">".
#pragma once

#include "web/file/extfile.h"

// The capacity the page engine reads tokens with.
constexpr int TOKEN_CAPACITY = 2048;

extern "C" {

// The class tests: 1 when the byte ends a token of the class. A blank run ends at any other
// byte; a tag at a line end, '<' or '>' (a '>' is its last byte); a single byte at once; a
// word at a blank, '<', a backslash or a control byte. Bytes from 0x80 up are word bytes.
int tBlank(int byte);
int tKeyWord(int byte);
int tSingleCharacter(int byte);
int tAllButSpecial(int byte);

// Reads one token into the buffer (at most capacity - 1 bytes, then a NUL): its length, or
// 0 when the file has nothing left. The byte that ends a token is left for the next one.
// Takes section 7 for the token.
int GetToken(ExtendedFile* file, char* buffer, int capacity);

}
