// The language table and the choice of a request's page language.
#include "web/http/language.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "web/http/variables.h"
#include "web/os/text.h"
#include "web/pool/strings.h"

extern "C" {

// Searched in order; rows without a code never match.
const language_row LanguageSelection[123] = {
    {"af", ""},       {"sq", ""},       {"ar", ""},       {"ar-sa", ""},    {"ar-iq", ""},
    {"ar-eg", ""},    {"ar-ly", ""},    {"ar-dz", ""},    {"ar-ma", ""},    {"ar-tn", ""},
    {"ar-om", ""},    {"ar-ye", ""},    {"ar-sy", ""},    {"ar-jo", ""},    {"ar-lb", ""},
    {"ar-kw", ""},    {"ar-ae", ""},    {"ar-bh", ""},    {"ar-qa", ""},    {"eu", ""},
    {"be", ""},       {"bg", ""},       {"ca", ""},       {"zh-tw", ""},    {"zh-cn", ""},
    {"zh-hk", ""},    {"zh-sg", ""},    {"zh-mo", ""},    {"zh", ""},       {"hr", ""},
    {"cs", ""},       {"da", "DK"},     {"nl-be", "NL"},  {"nl", "NL"},     {"en-au", "ENG"},
    {"en-bz", "ENG"}, {"en-gb", "ENG"}, {"en-ca", "ENG"}, {"en-ie", "ENG"}, {"en-jm", "ENG"},
    {"en-nz", "ENG"}, {"en-za", "ENG"}, {"en-tt", "ENG"}, {"en-us", "ENG"}, {"en", "ENG"},
    {"et", ""},       {"fo", ""},       {"fa", ""},       {"fi", ""},       {"fr-be", "FRE"},
    {"fr-ca", "FRE"}, {"fr-lu", "FRE"}, {"fr", "FRE"},    {"fr-ch", "FRE"}, {"mk", ""},
    {"gd", ""},       {"gd-ie", ""},    {"de-at", "GER"}, {"de-li", "GER"}, {"de-lu", "GER"},
    {"de", "GER"},    {"de-ch", "GER"}, {"el", ""},       {"he", ""},       {"hi", ""},
    {"hu", ""},       {"is", ""},       {"in", ""},       {"it", "ITA"},    {"it-ch", "ITA"},
    {"ja", "jpn"},    {"ko", ""},       {"lv", ""},       {"lt", ""},       {"ms", ""},
    {"mt", ""},       {"no", "NO"},     {"pl", ""},       {"pt-br", "PT"},  {"pt", "PT"},
    {"rm", ""},       {"ro-mo", ""},    {"ro", ""},       {"ru-mo", ""},    {"ru", ""},
    {"sz", ""},       {"sr", ""},       {"sk", ""},       {"sl", ""},       {"sb", ""},
    {"es-ar", "SPA"}, {"es-bo", "SPA"}, {"es-cl", "SPA"}, {"es-co", "SPA"}, {"es-cr", "SPA"},
    {"es-ec", "SPA"}, {"es-sv", "SPA"}, {"es-gt", "SPA"}, {"es-hn", "SPA"}, {"es-mx", "SPA"},
    {"es-ni", "SPA"}, {"es-pa", "SPA"}, {"es-py", "SPA"}, {"es-pe", "SPA"}, {"es-pr", "SPA"},
    {"es-uy", "SPA"}, {"es-ve", "SPA"}, {"es", "SPA"},    {"es-do", "SPA"}, {"sx", ""},
    {"sv-fi", "SE"},  {"sv", "SE"},     {"th", ""},       {"ts", ""},       {"tn", ""},
    {"tr", ""},       {"uk", ""},       {"ur", ""},       {"ve", ""},       {"vi", ""},
    {"xh", ""},       {"ji", ""},       {"zu", ""},
};

// Starts from the server's default language and lets two things replace it: the extension's
// English-only flag, checked first so the header is then not read, or a match from the header.
// Without an extension the default stands.
void CheckLanguageSupport(HTTPRequestPacket* request, const KRNOIsapiReference* extension) {
  std::string chosen = request->rq_ws->ws_default_language;
  if (extension != nullptr && (extension->Flags & ISAPI_ENGLISH_ONLY)) {
    chosen = "ENG";
  } else if (extension != nullptr) {
    const char* all = TvkKrnoLookupVariable(request, "ALL_HTTP");
    // The header is looked for inside the combined header text, so its value has to be cut out by
    // hand below.
    const char* header = TvkKrnoSubString(all, "HTTP_ACCEPT_LANGUAGE:", 1);
    // Holds the first table row matched in header order, while the loop goes on looking for the
    // default. With "fr-ch, da;q=0.8, en" a default of "ENG" wins through the third tag; a default
    // of "GER" finds no match and "FRE" is used.
    const language_row* fallback = nullptr;
    bool default_chosen = false;
    if (header != nullptr) {
      const char* p = header + std::strlen("HTTP_ACCEPT_LANGUAGE:");
      if (*p) ++p;
      while (*p && *p != '\n' && std::isspace(static_cast<unsigned char>(*p))) ++p;
      // The value stops at the line end, so the headers that follow in the same text are not taken
      // for tags.
      std::string_view value(p, std::strcspn(p, "\n"));
      while (!value.empty() && !default_chosen) {
        size_t comma = value.find(',');
        std::string_view item = value.substr(0, comma);
        // The rest is advanced before the item is examined, so skipping an item cannot stall the
        // loop; without a comma the rest becomes empty and ends it.
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        // The weight is cut off and not evaluated: "da;q=0.8" becomes "da", and list order alone
        // decides.
        item = item.substr(0, item.find_first_of(";\r\n"));
        while (!item.empty() && std::isspace(static_cast<unsigned char>(item.front()))) item.remove_prefix(1);
        while (!item.empty() && std::isspace(static_cast<unsigned char>(item.back()))) item.remove_suffix(1);
        // Doubled or trailing commas give empty items.
        if (item.empty()) continue;
        for (const auto& row : LanguageSelection) {
          // Equal lengths are required, so "en" does not match the row "en-us"; the item is not
          // null-terminated, hence the bounded comparison.
          if (row.code[0] == '\0' || std::strlen(row.tag) != item.size() ||
              strnicmp(row.tag, item.data(), static_cast<uint32_t>(item.size())) != 0)
            continue;
          if (fallback == nullptr) fallback = &row;
          // An empty default can never win this way.
          if (!chosen.empty() && stricmp(row.code, chosen.c_str()) == 0) {
            // The flag ends the outer loop too, since the break leaves just the table search.
            default_chosen = true;
            break;
          }
        }
      }
    }
    // If no tag matched, the default is kept.
    if (!default_chosen && fallback != nullptr) chosen = fallback->code;
  }
  // The text is duplicated for the request because the local string ends with this function.
  request->rq_language = rq_strdup(request, chosen.c_str());
}

}  // extern "C"
