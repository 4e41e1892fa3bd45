// What a page directory holds, listed once and kept while the directory's stamps stay as
// they were: one stat of the directory then tells which of its names cannot be there, so
// the page search need not stat each missing candidate.
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

class directory_listing {
 public:
  enum class view {
    unknown,  // nothing can be said: every candidate is looked at as it would be without a listing
    missing,  // no directory there (nothing, or a file in its place): nothing is below it
    listed,   // the entry names are known
  };

  // Stats the directory (its path unrooted) and, when its identity or stamps differ from
  // those of the kept listing, lists it again. A listing is kept only when it was taken at
  // a coarse-clock time past the stamps it saw: a change made within the same tick after
  // it would leave the stamps as they were.
  view look(const std::string& path);

  // After `listed`: false only when the name (one step, compared as the file system
  // may, any ASCII letter case) is none of the entries.
  bool may_hold(std::string_view name) const;

  // The first step of the path below the directory ("/NAME" or "/NAME/..."): whether the
  // view allows anything there. Anything else (no step, a relative rest) is allowed.
  bool may_hold_below(view seen, std::string_view rest) const;

  // Whether entries listed at the coarse-clock time `taken` from a directory with these
  // stamps stay true while the stamps do.
  static bool settled(const struct stat& status, const timespec& taken);

 private:
  bool list(const std::string& path, const timespec& taken);

  bool kept_ = false;  // seen_ holds the stamps of the listing below
  bool usable_ = false;  // the names answer (a directory too large or with unusual names does not)
  struct stat seen_ {};
  std::vector<std::string> names_;  // in lower case, sorted
};
