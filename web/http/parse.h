// Reading a request from its connection: lines, the request line, the headers, the spooled
// body, and the hand-over to the dispatcher.
#pragma once

#include <cerrno>
#include <cstdint>

#include "web/records/request.h"

// Bounds of what a client may send before it is refused.
constexpr int32_t HTTP_LINE_LIMIT = 8192;          // one line, its end included
constexpr int32_t HTTP_HEAD_LIMIT = 65536;         // request line and headers together
constexpr int32_t HTTP_HEADER_COUNT_LIMIT = 100;   // header lines
constexpr int32_t HTTP_BODY_LIMIT = 32 * 1024 * 1024;  // a POST body
constexpr int32_t HTTP_RECEIVE_STEP = 4096;        // the receive buffer grows by this
constexpr int32_t HTTP_BODY_BUFFER = 0xC000;       // the first part of a body read back
constexpr uint32_t HTTP_HEAD_DEADLINE = 30;        // seconds from accept to the end of the head
constexpr uint32_t HTTP_IDLE_DEADLINE = 10;        // seconds without a byte within the head

// GetHttpElement's answer for a line longer than HTTP_LINE_LIMIT.
constexpr int HTTP_LINE_TOO_LONG = EMSGSIZE;

extern "C" {

// Reads and dispatches one request; the dispatcher's result, or 0 when none was dispatched.
int TvkKrnoParseHttp(HTTPRequestPacket* request, char** buffer, int32_t* allocated,
                     int32_t* received, int32_t* position);

// The next line of the buffer, receiving more as needed: 0 and the line (its end replaced
// by NUL; length counts the bytes it took), HTTP_LINE_TOO_LONG, or a socket error (never 0
// for a connection that ended). A null *buffer starts afresh. The request (or null, for the
// client) gives the head deadline.
int GetHttpElement(HTTPRequestPacket* request, int* socket, uint32_t* pool, uint32_t* group,
                   char** buffer, int32_t* allocated, int32_t* received, int32_t* position,
                   char** line, int32_t* length, int32_t block_size);
// Makes room and receives when everything received has been parsed: 0 or an error.
int ReceiveHttp(HTTPRequestPacket* request, int* socket, uint32_t* pool, uint32_t* group,
                char** buffer, int32_t* allocated, int32_t* received, int32_t* position,
                int32_t growth);

void ParseHttpMethod(char* line, int32_t length, HTTPRequestPacket* request);
void ParseHttpHeader(char* line, int32_t length, HTTPRequestPacket* request);
int CacheHttpContent(HTTPRequestPacket* request, char** buffer, int32_t* allocated,
                     int32_t* received, int32_t* position);

// The If-Modified-Since value in RFC 1123 form, built in the request's memory; the value
// itself when it is in that form already or no other form is recognised.
char* TvkKrnoNormalizeDate(HTTPRequestPacket* request, const char* value);

}

// The head deadline in seconds: HTTP_HEAD_DEADLINE, or TVK_KRNO_HEADER_DEADLINE when set
// (a test setting).
uint32_t http_head_deadline();
// The longest pause between two bytes of a head: HTTP_IDLE_DEADLINE, never longer than the
// head deadline.
uint32_t http_idle_deadline();
