// Sockets and names for the library (IPv4, stream and datagram): thin wrappers with the
// library's classification of socket errors.
#pragma once

#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>

#include "web/krno.h"

extern "C" {

// Makes writes to a closed peer return an error instead of ending the process: 0, or the
// error number.
KRNO_EXPORT int OSInitializeSocket(void);
KRNO_EXPORT int OSReleaseSocket(void);

KRNO_EXPORT int OSSocket(int family, int type, int protocol);
// Binds with address reuse on.
KRNO_EXPORT int OSBind(int socket, const struct sockaddr* address, socklen_t length);
KRNO_EXPORT int OSListen(int socket, int backlog);
// A failure for want of descriptors or buffers pauses a moment before it returns, so that
// an accept loop that goes on does not spin.
KRNO_EXPORT int OSAccept(int socket, struct sockaddr* address, socklen_t* length);
KRNO_EXPORT int OSConnect(int socket, const struct sockaddr* address, socklen_t length);
KRNO_EXPORT ssize_t OSReceive(int socket, void* buffer, size_t length, int flags);
KRNO_EXPORT ssize_t OSSend(int socket, const void* buffer, size_t length, int flags);
KRNO_EXPORT ssize_t OSReceiveFrom(int socket, void* buffer, size_t length, int flags,
                                  struct sockaddr* address, socklen_t* address_length);
KRNO_EXPORT ssize_t OSSendTo(int socket, const void* buffer, size_t length, int flags,
                             const struct sockaddr* address, socklen_t address_length);
KRNO_EXPORT int OSSetSocketOptions(int socket, int level, int name, const void* value,
                                   socklen_t length);
KRNO_EXPORT int OSCloseSocket(int socket);
// Shuts both directions and closes; -1 does nothing. 0, or the close's error.
KRNO_EXPORT int OSShutdownSocket(int socket);
// Shuts both directions without closing: a thread blocked on the socket returns at once,
// and the descriptor stays its owner's to close. -1 does nothing.
KRNO_EXPORT int OSShutdownOnly(int socket);
// Ends the sending direction only: the peer reads the end of the data. -1 does nothing.
KRNO_EXPORT int OSShutdownWrite(int socket);

// The calling thread's error after the named call failed; 0 for errors the caller ignores
// and goes on after (for "accept": every error that leaves the listening socket usable).
KRNO_EXPORT int OSGetLastSocketError(const char* function);
KRNO_EXPORT int OSSocketPortInUse(int error);
KRNO_EXPORT int OSSocketNotOpen(int error);
KRNO_EXPORT int OSSocketTimedOut(int error);
// EBADF after a failed receive (the connection is gone), else 0.
KRNO_EXPORT int OSSocketErrorHandler(int* error);

// The host name cut at its first '.': 0, or the platform's error.
KRNO_EXPORT int OSGetHostName(char* buffer, int size);
// Look-ups; the entry lies in storage of the calling thread until its next look-up.
KRNO_EXPORT struct hostent* OSGetHostByName(const char* name);
KRNO_EXPORT struct hostent* OSGetHostByAddr(const void* address, socklen_t length, int family);
// Dotted text to an address in network order (INADDR_NONE when not one), and back.
KRNO_EXPORT uint32_t OSGetLocalNodeIpAddress(const char* text);
KRNO_EXPORT const char* OSInetNameToAddress(uint32_t address);
KRNO_EXPORT uint16_t OShtons(uint16_t value);
KRNO_EXPORT uint32_t OShtonl(uint32_t value);
KRNO_EXPORT uint32_t OSntohl(uint32_t value);
KRNO_EXPORT int TvkKrnoIsLittleEndian(void);

}

// The wait mark of the connection the calling thread serves: the time (os_monotonic_ms)
// since which the connection has been waiting for its peer, to send the rest of its head
// or to take the answer; 0 while it is not. The server binds each of its threads to the
// word it watches; on a thread that is not bound the calls do nothing.
void os_wait_mark_bind(std::atomic<uint64_t>* mark);
// Marks the wait as begun now, unless it has begun already.
void os_wait_mark_begin();
void os_wait_mark_end();
