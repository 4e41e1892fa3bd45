// Pages in ZIP archives: the stored entries of an archive, read by their local headers, and
// the extraction of one into the request's user cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "web/records/request.h"

// The local file header as read: little-endian fields at these offsets, then the name, the
// extra field and the data.
constexpr size_t ZIP_HEADER_SIZE = 30;
constexpr uint32_t ZIP_SIGNATURE = 0x04034b50;
constexpr size_t ZIP_METHOD = 8;        // 2 bytes: 0 stored
constexpr size_t ZIP_SIZE = 22;         // 4 bytes: the uncompressed size, the bytes that follow
constexpr size_t ZIP_NAME_LENGTH = 26;  // 2 bytes
constexpr size_t ZIP_EXTRA_LENGTH = 28;  // 2 bytes
constexpr size_t ZIP_NAME_LIMIT = 260;  // an entry name is shorter
constexpr size_t ZIP_COPY_CHUNK = 4096;

// Looks for the wanted entry (without a leading '/'; for a name ending ".htm" also the same
// name ending ".frm", any letter case) among the archive's entries and extracts it into the
// request's user cache (below the alias unless it is one character long). Only stored
// entries are read: a compressed entry, a damaged header or a size beyond the file's end
// ends the search. An entry whose name could leave the cache (a ".." part, a leading '/', a
// backslash or a NUL) is never extracted. The extracted file's name is unique to the
// request, which removes it at its end; the same entry asked for again by the same request
// is the same file. 1 when the entry was found (its file in extracted, even when it could
// not be written), else 0.
int CheckArchive(HTTPRequestPacket* request, const char* archive, const char* wanted, const char* alias,
                 std::string* extracted);

// Nothing when the result is filled already or the candidate is no file; otherwise, with a
// wanted entry, the result becomes the entry extracted from the candidate archive (when
// found), without one the candidate itself.
void CheckTranslateFile(HTTPRequestPacket* request, const char* candidate, std::string* result, const char* wanted,
                        const char* alias);

// The name a file of the request stands for: for an archive entry extracted by the request,
// the path it would have under its stored name; for any other file the path itself.
std::string archive_logical_path(HTTPRequestPacket* request, const std::string& path);

// A registration's alias and file; both live as long as the working set.
struct archive_pair {
  const char* alias;
  const char* file;
};

// The registrations under one alias (any letter case), walked in place: a registration is
// never changed or removed once it is linked, and a new one goes in front of the list, so a
// walk from the head as it was taken sees a list that stays as it was.
class archive_matches {
 public:
  class iterator {
   public:
    iterator(const krno_archive* at, const char* alias) : at_(at), alias_(alias) { skip(); }
    archive_pair operator*() const { return {at_->ar_name, at_->ar_file}; }
    iterator& operator++() {
      at_ = at_->ar_next;
      skip();
      return *this;
    }
    bool operator!=(const iterator& other) const { return at_ != other.at_; }

   private:
    void skip();
    const krno_archive* at_;
    const char* alias_;
  };
  archive_matches(const krno_archive* head, std::string alias) : head_(head), alias_(std::move(alias)) {}
  iterator begin() const { return {head_, alias_.c_str()}; }
  iterator end() const { return {nullptr, alias_.c_str()}; }

 private:
  const krno_archive* head_;
  std::string alias_;
};
extern "C" {

// Registers the archive (a file name searched in the page directories) under the alias once;
// both compared in any letter case. Takes section 2; 0.
KRNO_EXPORT int KRNORegisterArchive(KRNOWorkingSet* ws, const char* name, const char* archive);

}

// The archives registered under the alias (any letter case); no section is taken.
archive_matches registered_archives(KRNOWorkingSet* ws, const std::string& alias);

