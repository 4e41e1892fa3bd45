// The host information group "host/info": operating-system name and release, host name,
// type, whether the telnet port is taken, and a system role that stations may set.
#pragma once

#include <sys/utsname.h>

// create 1 at start: creates and fills the object; 0 per poll: finds it. Both probe the
// telnet port and write the object. 0, or -1 when the object is missing or not creatable.
int do_info(int create);

// The uname call and the telnet port lookup (tests inject). The lookup gives the port in
// host order, or -1 when the service is not listed.
void info_set_uname(int (*call)(struct utsname* result));
void info_set_telnet_port(int (*lookup)());

// 2 when the port cannot be bound on the any-address (taken), 3 when it can or the socket
// cannot be opened.
int info_probe_port(int port);
