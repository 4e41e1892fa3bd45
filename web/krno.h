// Declarations every unit of the web library shares: the mark of the names the host may
// call, and the caller's formatted writer that debug pages and forms are written through.
#pragma once

#define KRNO_EXPORT __attribute__((visibility("default")))

extern "C" {

// A formatted-output function of the caller (a page's tag writer, for instance): writes the
// text to the context and returns the count written, or -1.
typedef int (*KRNOWriter)(void* context, const char* format, ...);

}
