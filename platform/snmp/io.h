// The SNMP client library's session with the local SNMP daemon as the network interface
// agent holds it: a UDP socket bound to the daemon's address, opened at start and closed at
// exit. The agent sends nothing on it (its reads go through getone).
#pragma once

// Opens the socket for the program and the host ("localhost": the local daemon, which is
// TVK_SNMP_ADDR when set). The descriptor, or -1 when the address does not resolve or no
// socket can be had.
int initialize_io(const char* program, const char* host);

// Closes the descriptor initialize_io gave; nothing for -1.
void close_up(int fd);
