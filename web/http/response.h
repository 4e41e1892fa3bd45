// Writing answers: the status line and phrase, the headers in their order, the body from
// memory or a file, status pages, dates, the line formatter and the request log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include <sys/stat.h>

#include "web/krno.h"
#include "web/os/httpdate.h"
#include "web/records/request.h"

constexpr int HttpMajorVersion = 1;
constexpr int HttpMinorVersion = 0;
constexpr const char* HttpServerName = "TorvekHTTPServer";
constexpr int HttpServerMajorVersion = 2;
constexpr int HttpServerMinorVersion = 1;

constexpr size_t HTTP_PHRASE_SIZE = 64;   // room a phrase needs
constexpr size_t HTTP_DATE_SIZE = 64;
constexpr size_t HTTP_FILE_CHUNK = 4096;  // bytes of a file sent at a time
constexpr int HTTP_NOT_TEXT = 232;        // a buffer not marked as text is not sent

extern "C" {

// Headers, then the content when they went out on an open HTTP/1.x connection: 0 or an error.
int SendHttpResponse(HTTPRequestPacket* request);
int SendHttpHeaders(HTTPRequestPacket* request);
int SendHttpStatus(HTTPRequestPacket* request, int status);
int SendHttpContent(HTTPRequestPacket* request);
int SendHttpForm(HTTPRequestPacket* request);
// Prepares the current file as the answer: MIME type, 404, Last-modified, 304 or its size.
int ProcessHttpFile(HTTPRequestPacket* request);

// The status page of a request refused before it was read to its end, as HTTP/1.0.
int SendHttpRefusal(HTTPRequestPacket* request, int status);

// The phrase of the code into out (HTTP_PHRASE_SIZE bytes); returns out.
char* TvkKrnoGetHttpStatusPhrase(int code, char* out);
// Stores the response text when given; the status page template.
const char* TvkKrnoGetHttpServerResponse(HTTPRequestPacket* request, const char* response);
// The content type and buffer-is-text value of a file extension (".htm" ...).
const char* TvkKrnoGetMimeType(const char* extension, int32_t* text);

// Sends every byte: 0, 1 when the socket is closed already, or the socket error (the
// connection is then closed). sent (may be null) gets the bytes sent.
int TvkKrnoSendHttp(int* socket, const void* data, int32_t length, int32_t* sent);
int TvkKrnoSendHttpBytes(int* socket, const void* data, int32_t length, int32_t* sent);
// One line: the format with "%s", "%d" and "%3d" only, then CRLF. 1 when all went out.
int TvkKrnoSendHttpString(int* socket, const char* format, ...);
// Closes the socket unless it is -1, and sets it to -1; takes section 2.
void CloseHttp(int* socket);

char* HttpRequestDate(char* buffer, size_t size);
char* TvkKrnoHttpFormatLocalDate(const struct tm* time, char* buffer, size_t size);

}

// Between these, what is sent on the socket is held back on this thread and goes out in
// few sends; the end sends the rest and gives its error.
void http_collect_begin(int socket);
int http_collect_end(int* socket);

// The minor version of an answer's status line: the request's for extensions that speak
// the extension framework, else 0.
int http_answer_minor(const HTTPRequestPacket* request);

// The "Date" and "Server" lines every answer of the library carries: true when both went out.
bool http_send_date_and_server(int* socket);

// A status page with a message, for requests that answer with a status of their own (the
// Proxy extension's commands): 0 or the sending error. Extensions use SendSimpleResponse.
int http_send_page(HTTPRequestPacket* request, int status, const char* message);

// The request log line of a status line, when RequestLogging is on.
void http_log_request(HTTPRequestPacket* request, int status);

// The status of a file the page search found, kept on the searching thread for the answer
// that sends it, so that a plain file is looked at once. Notes are taken only between arm
// and disarm; the page engine disarms before it writes a page.
void http_file_status_arm();
void http_file_status_disarm();
void http_file_status_note(const char* path, const struct stat& status);
