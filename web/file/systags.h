// The system form tags: the built-in tag table the page engine looks in after the form-tag
// stack and the extension's own table.
#pragma once

#include "web/isapi.h"

extern "C" {

// Rows in their fixed order (a shortened name reaches the first row it begins), then an end
// row with a null name.
extern const KRNOHtmlTags SystemFormTags[];

}
