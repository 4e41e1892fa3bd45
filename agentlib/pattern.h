// Shell-style matching of a whole text: '*' any run, '?' one character.
#pragma once

// 0 when the whole text matches the pattern, -1 otherwise.
int match_pattern(const char* text, const char* pattern);
