// The client session's socket.
#include "platform/snmp/io.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/snmp/client.h"

int initialize_io(const char* program, const char* host) {
  (void)program;  // named in the session for the daemon's log; UDP carries no name
  struct sockaddr_in address{};
  if (snmp_target(host, &address) != 0) return -1;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void close_up(int fd) {
  if (fd >= 0) close(fd);
}
