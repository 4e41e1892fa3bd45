// The readable text of a management event log entry, from its class, code and free-form
// data. A pure function: it reads only the bytes it is given and writes only the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

// Zeroes the buffer and writes the event's text, cut to the buffer with its NUL inside. 1
// when the class has a text for the event, 0 when "Unknown Event (Class %d, Code %d)" was
// written. Fields beyond the data's length render empty.
int event_text(int event_class, int code, const std::uint8_t* data, std::size_t length,
               char* out, std::size_t size);

// event_text of an entry in the driver's format (its size field gives the data's length).
int event_entry_text(const std::uint8_t* entry, char* out, std::size_t size);
