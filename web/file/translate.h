// Translatable texts: the text of a name in the request's language, from the translation
// file of a template (its ".fmg" beside it, or one named) in the home-page tree, the
// extension's directory or an archive.
#pragma once

#include <cstdint>

#include "web/isapi.h"

// 1 when the name ("Name", or "Name=file" for the translation file "/file.fmg") was found
// in the translation file: the text between its "<!=Name>" and "<!/Name>" markers written
// through the writer. 0 without a request language or writer, or when no file holds it.
int LookUpTranslation(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, const char* directory, const char* page,
                      const char* extension, const char* name);
