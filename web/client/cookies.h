// The cookie jar "COOKIE.DAT" of the WBEM directory: the cookies servers set on the client's
// requests, by the URL that received them.
#pragma once

#include <string>
#include <vector>

struct jar_record {
  std::string url;
  std::string cookie;  // the Set-Cookie value
};

// The records of a jar's bytes, up to the first bad one.
std::vector<jar_record> jar_parse(const std::string& bytes);
std::string jar_format(const std::vector<jar_record>& records);

// The "Cookie" header value of the stored cookies for the URL ("NAME=VALUE, ..."), empty
// when none.
std::string jar_cookies_for(const std::vector<jar_record>& records, const std::string& url);
// The records with the cookie the URL received stored in its place.
std::vector<jar_record> jar_store(std::vector<jar_record> records, const std::string& url, const std::string& cookie);

// The jar file of the directory, read and replaced under the shared-files section; the file
// is private to its owner and never followed through a link.
std::string jar_cookies(const char* wbem_directory, const std::string& url);
void jar_receive(const char* wbem_directory, const std::string& url, const std::string& cookie);
