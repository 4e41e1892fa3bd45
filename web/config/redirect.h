// Forwarding prefixes "/Proxy/a_b_c_d/port" that name another server process of the host.
#pragma once

#include <cstdint>

extern "C" {

// The length of a leading forwarding prefix of the URL, 0 when there is none. When the
// prefix ends before a '/' and both outputs are given, they get the address bytes (in the
// order written) and the port.
uint32_t TvkKrnoSkipRedirect(const char* url, uint8_t* address, uint16_t* port);
// Replaces every occurrence of the character in place.
char* TvkKrnoStringCharSubstitution(char* text, char character, char replacement);

}
