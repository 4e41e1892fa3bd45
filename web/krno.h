// Declarations every unit of the web library shares: the mark of the names the host may
// call, the caller's formatted writer that debug pages and forms are written through, and
// the line of a caller's place as the traces print it.
#pragma once

#include <version>

#define KRNO_EXPORT __attribute__((visibility("default")))

extern "C" {

// A formatted-output function of the caller (a page's tag writer, for instance): writes the
// text to the context and returns the count written, or -1.
typedef int (*KRNOWriter)(void* context, const char* format, ...);

}

// The library's traces name a place by its file and line. Functions that take a unit and a
// line have a form taking a source location, whose default is the caller's place; the
// unit-and-line forms remain for callers that pass on a place of their own caller. The
// location is std::source_location, or its Library Fundamentals forerunner where the
// standard library lacks it (the fuzz build's clang).
#if defined(__cpp_lib_source_location)
#include <source_location>
using krno_place = std::source_location;
#else
#include <experimental/source_location>
using krno_place = std::experimental::source_location;
#endif
inline int krno_line(const krno_place& where) { return static_cast<int>(where.line()); }
