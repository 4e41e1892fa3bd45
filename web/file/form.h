// The template language: a template's text is copied to the output and its tags are run.
//   <!=Name>default<!/Name>   translatable text (also <!=Name=file>, <!=/Ext/Name>)
//   <!.Name>, <!.Name=args>   a form, user or system tag (also <!./Ext/Name> of an extension)
//   <!^Param>, <!^Param=dflt> a form argument, else the default
//   <!#file>                  an include, searched like a page
//   <!...>                    copied, then looked up as a tag under its whole text
// Every output a tag writes is read again as a template.
#pragma once

#include <cstdint>

#include "web/file/extfile.h"
#include "web/isapi.h"

// Names of form arguments and translatable texts this long or longer are ignored.
constexpr size_t FORM_NAME_LIMIT = 512;

extern "C" {

// Processes the template into the output, with the extension's tags (may be null), adding
// the tags' change flags to the change word. The result of the last template processed in
// it (TvkKrnoProcessHtmlForm), 0 when there was none. A template that cannot be opened
// gives nothing.
int ParseHtmlForm(EXTENSION_CONTROL_BLOCK* ecb, const char* path, const KRNOHtmlTags* tags, ExtendedFile* output,
                  uint32_t* change, uint32_t reference);

}
