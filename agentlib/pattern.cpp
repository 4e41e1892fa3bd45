// Shell-style matching of a whole text, without recursion: a '*' is retried from the last
// one seen.
#include "agentlib/pattern.h"

int match_pattern(const char* text, const char* pattern) {
  // Backtracking to the last '*': equivalent to trying the longest run first, without
  // recursion.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*text) {
    if (*pattern == '*') {
      star = pattern++;
      resume = text;
    } else if (*pattern == '?' || *pattern == *text) {
      ++pattern;
      ++text;
    } else if (star) {
      pattern = star + 1;
      text = ++resume;
    } else {
      return -1;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0' ? 0 : -1;
}
