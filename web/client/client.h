// The library's HTTP/1.0 client: one request record per request, followed by the caller
// through a progress callback called at fixed states.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "web/isapi.h"
#include "web/krno.h"
#include "web/records/workingset.h"

struct HTTPClientPacket;
typedef int (*KRNOClientProgress)(HTTPClientPacket* client);
typedef void (*KRNOClientCompletion)(HTTPClientPacket* client);

// Progress states, in the order a request passes them.
enum : int {
  CLIENT_OPENED = 0,
  CLIENT_REQUEST_LINE_SENT = 1,
  CLIENT_HEADERS_SENT = 2,
  CLIENT_REQUEST_SENT = 3,
  CLIENT_STATUS_RECEIVED = 4,
  CLIENT_HEADER_RECEIVED = 5,
  CLIENT_BEFORE_CACHE = 6,
  CLIENT_CACHE_OPEN = 8,
  CLIENT_CACHE_FAILED = 9,
  CLIENT_CHUNK_STORED = 10,
  CLIENT_CACHE_CLOSED = 11,
  CLIENT_RECEIVE_ENDED = 12,
  CLIENT_COMPLETE = 13,
  CLIENT_LAST_CALL = 14,
  CLIENT_REQUEST_HEADER = 16,
  CLIENT_BEFORE_BODY = 17,
  CLIENT_AFTER_BODY = 18,
  CLIENT_CONNECTED = 19,
  CLIENT_TRANSACTION_QUEUED = 21,
};

enum : uint32_t {
  CLIENT_NO_COOKIES = 0x1,
  CLIENT_TRANSACTION = 0x2,
  CLIENT_NO_THREAD = 0x20000000,
};

struct client_header {
  std::string name;
  std::string value;
};

struct HTTPClientPacket {
  uint32_t size;
  KRNOWorkingSet* ws;
  int socket = -1;
  int socket_at_open = -1;
  int keep_alive = 0;
  int error = 0;
  uint32_t flags = 0;
  std::string full_url;
  std::string transaction_id;
  uint32_t address = 0;  // network order
  uint16_t port = 0;
  std::string method, target, protocol;
  std::vector<client_header> request_headers;
  size_t current_request_header = 0;
  std::string status_line;
  std::string current_answer_header;
  int status = 0;
  int state = CLIENT_OPENED;
  std::vector<client_header> answer_headers;
  int content_length = 0;
  std::string location;
  std::string cache_file;
  int cache_fd = -2;
  int cache_error = 0;
  std::vector<char> body_buffer;
  int body_buffer_size = 0;
  int bytes_cached = 0;
  int last_chunk_length = 0;
  void* user_object = nullptr;
  std::string proxy;
  KRNOClientProgress progress = nullptr;
  KRNOClientCompletion completion = nullptr;
  EXTENSION_CONTROL_BLOCK* relayed = nullptr;  // the request forwarded on whose behalf
  uint32_t thread = 0;
  SemaphoreEvent start_event = nullptr;
  SemaphoreEvent done_event = nullptr;
  bool cancelled = false;  // freed before it was sent: its thread frees it
};

// How long the client waits for a connect, for each send and receive, and for a whole
// answer; and the most body bytes it stores. Tests shorten them.
struct client_limits {
  int connect_ms = 5000;
  int io_ms = 10000;
  int answer_ms = 60000;
  int64_t body_bytes = 64LL << 20;
};
void client_set_limits(const client_limits& limits);
client_limits client_get_limits();

// True for the loopback net and the server's own address (network order): never through
// the client's proxy, and the only places forwarding goes.
bool client_is_this_host(const KRNOWorkingSet* ws, uint32_t address);
HTTPClientPacket* ClientOpen(KRNOWorkingSet* ws);
// address 0: this host; port 0: the port this process listens on. Null on failure, the
// client freed.
HTTPClientPacket* TvkKrnoClientConnect(KRNOWorkingSet* ws, HTTPClientPacket* client, uint32_t address, uint32_t port);
void TvkKrnoClientOpenRequest(HTTPClientPacket* client, const char* method, const char* target, const char* protocol,
                              uint32_t flags, KRNOClientCompletion completion);
void TvkKrnoClientAddHeader(HTTPClientPacket* client, const char* name, const char* value, const char* separator);
// Sends the request (and the file or buffer as its body) and reads the answer. A request
// opened without CLIENT_NO_THREAD has its answer read by its own thread ("HTTPClientThread"),
// which frees the client afterwards: the caller no longer touches it once it is sent.
void TvkKrnoClientSendRequest(HTTPClientPacket* client, const char* buffer, size_t length, const char* file);
void TvkKrnoClientFreeResources(HTTPClientPacket* client);
// 1 for an "http://" URL: its address (network order), port (0 when none is given) and path.
int TvkKrnoParseUrl(const char* url, uint32_t* address, uint32_t* port, std::string* path);

extern "C" {

KRNO_EXPORT int KRNOClientGetUrl(KRNOWorkingSet* ws, const char* url, KRNOClientProgress progress, void* user);
KRNO_EXPORT int KRNOClientPostUrl(KRNOWorkingSet* ws, const char* url, const char* content_type, const char* file,
                                  KRNOClientProgress progress, void* user);
KRNO_EXPORT int KRNOClientPostUrlEx(KRNOWorkingSet* ws, const char* url, const char* content_type, const char* file,
                                    const char* buffer, uint32_t length, KRNOClientProgress progress, void* user);
KRNO_EXPORT int KRNOClientState(HTTPClientPacket* client);
KRNO_EXPORT int KRNOClientStatus(HTTPClientPacket* client);
KRNO_EXPORT int KRNOClientError(HTTPClientPacket* client);
KRNO_EXPORT const char* KRNOClientHeader(HTTPClientPacket* client);
KRNO_EXPORT const char* KRNOClientCacheFileName(HTTPClientPacket* client);
KRNO_EXPORT int KRNOClientContentLength(HTTPClientPacket* client);
KRNO_EXPORT int KRNOClientCacheLength(HTTPClientPacket* client);
KRNO_EXPORT const char* KRNOClientCacheBuffer(HTTPClientPacket* client, int* length);
KRNO_EXPORT void* KRNOClientGetUserObject(HTTPClientPacket* client);
KRNO_EXPORT int KRNOClientWhichHeader(HTTPClientPacket* client, const char** name, const char** value);
KRNO_EXPORT int KRNOClientUpdateHeader(HTTPClientPacket* client, const char* value);
KRNO_EXPORT int KRNOClientSendBytes(HTTPClientPacket* client, const void* data, uint32_t length, uint32_t* sent);
KRNO_EXPORT void KRNOClientDisableProxy(HTTPClientPacket* client);
KRNO_EXPORT void KRNOClientDisableCookie(HTTPClientPacket* client);
KRNO_EXPORT KRNOWorkingSet* KRNOClientGetHandle(HTTPClientPacket* client);
// Makes the request a transaction: its id to *id (valid while the client lives); 1.
KRNO_EXPORT int KRNOClientAddCallback(HTTPClientPacket* client, const char** id);
// Removes the queued transaction of the id; 1 when there was one.
KRNO_EXPORT int KRNOClientDeleteCallback(KRNOWorkingSet* ws, const char* id);

}

// GET of the path at this host's address and the port through KRNOClientGetUrl: the
// answer's status, or 0 when none came.
int client_get_status(KRNOWorkingSet* ws, uint32_t port, const std::string& path);

// Queues the answered transaction of the client unless its id is queued already.
void client_queue_transaction(HTTPClientPacket* client);
// The progress callback of the transaction queued under the id, taken off the queue; null
// when none is queued. The proxy extension's transaction command calls it.
KRNOClientProgress client_take_transaction(KRNOWorkingSet* ws, const char* id);
// Drops every transaction queued for the working set (at its shutdown).
void client_drop_transactions(KRNOWorkingSet* ws);
// The client threads running for the working set.
uint32_t client_thread_count(KRNOWorkingSet* ws);
