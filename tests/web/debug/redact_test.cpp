// What the debug output masks, and what it leaves readable.
#include "web/debug/redact.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct redact_case {
  const char* text;
  const char* shown;
};

TEST(RedactTest, SecretValuesAreMaskedInPlace) {
  const redact_case cases[] = {
      {.text = "Authorization: Basic dXNlcjpwdw==\r\nHost: x",
       .shown = "Authorization: ******************\r\nHost: x"},
      {.text = "proxy-authorization:Digest a=b, c=d\n",
       .shown = "proxy-authorization:***************\n"},
      {.text = "Set-Cookie: Torvek-KRND=1; path=/", .shown = "Set-Cookie: *********************"},
      {.text = "cookie 'Torvek-KRND=0001;x'", .shown = "cookie 'Torvek-KRND=****;x'"},
      {.text = "a=1&Password=pw&NewPassword=\"q r\"", .shown = "a=1&Password=**&NewPassword=\"***\""},
      {.text = "Account=admin:secret;administrator", .shown = "Account=************;administrator"},
      {.text = "password: hunter2 rest", .shown = "password: ******* rest"},
      {.text = "X-Token : abc", .shown = "X-Token : ***"},
      {.text = "hash 0123456789abcdef0123456789ABCDEF!",
       .shown = "hash ********************************!"},
      // Left alone: short hexadecimal numbers, names that only mention a secret, other headers.
      {.text = "pool 00007F0012345678 group 00000000FFFFFFFF",
       .shown = "pool 00007F0012345678 group 00000000FFFFFFFF"},
      {.text = "TvkKrnoGetPasswordHash: user admin", .shown = "TvkKrnoGetPasswordHash: user admin"},
      {.text = "CreateSecurityToken[3]: buffer overflow check failed",
       .shown = "CreateSecurityToken[3]: buffer overflow check failed"},
      {.text = "Torvek-WBEM-UserName: administrator", .shown = "Torvek-WBEM-UserName: administrator"},
      {.text = "password reset", .shown = "password reset"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    debug_redact(text.data(), text.size());
    EXPECT_EQ(text, c.shown) << c.text;
  }
}

TEST(RedactTest, BinaryBytesAroundSecretsStay) {
  std::string data("\x01\x02password=ab\0\xFF", 15);
  debug_redact(data.data(), data.size());
  EXPECT_EQ(data, std::string("\x01\x02password=**\0\xFF", 15));
}

}  // namespace
