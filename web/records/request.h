// The request record: one per accepted connection, in a memory group of its own in the
// server's root. The accept thread makes it, the request thread parses and answers on it,
// and its group goes when the connection ends.
#pragma once

#include <cstdint>
#include "web/isapi.h"
#include "web/records/headers.h"
#include "web/records/workingset.h"

struct ExtendedFile;
struct TagStack;
struct FileNameStack;

// One CGI server variable of a request.
struct HttpVariable {
  const char* name;
  char* value;  // null or a string of the request's group; several values joined by '\n'
};

constexpr int HTTP_VARIABLE_COUNT = 25;  // 24 names and the end row

// Method codes of the request line.
enum : int32_t {
  HTTP_NONE = 0,
  HTTP_GET = 1,
  HTTP_POST = 2,
  HTTP_HEAD = 3,
  HTTP_PUT = 4,
  HTTP_OPTIONS = 5,
  HTTP_MGET = 6,
  HTTP_MPOST = 7,
};

// The methods the dispatcher serves (HEAD and PUT only get their status), and those that
// carry a body.
inline bool http_served_method(int32_t method) {
  return method == HTTP_GET || method == HTTP_POST || method == HTTP_OPTIONS || method == HTTP_MGET ||
         method == HTTP_MPOST;
}
inline bool http_body_method(int32_t method) { return method == HTTP_POST || method == HTTP_MPOST; }

// Where the parse of a request stands.
enum http_parse_state : int32_t {
  HTTP_STATE_REQUEST_LINE = 0,
  HTTP_STATE_HEADERS,
  HTTP_STATE_COMPLETE,
};

enum : uint32_t {
  REQUEST_FILE_REDIRECT = 0x80000000,  // request flags: a File-Redirect header came
};

struct HTTPRequestPacket {
  uint32_t rq_size;       // sizeof(HTTPRequestPacket)
  uint32_t rq_thread_id;  // set by the accept thread after starting the request thread
  uint32_t rq_group;
  int rq_socket;      // -1 once closed
  int rq_connection;  // the accepted socket's number, for messages
  uint8_t rq_peer_address[4];
  uint32_t rq_peer_port;  // network order
  char rq_peer_text[64];
  uint32_t rq_keep_alive;
  krno_active* rq_active;
  uint32_t rq_outcome;

  // Receive state.
  char* rq_buffer;
  int32_t rq_allocated;
  int32_t rq_received;
  int32_t rq_position;

  // The request.
  http_parse_state rq_parse_state;
  char* rq_request_line;
  int32_t rq_method;
  int32_t rq_http_major;
  int32_t rq_http_minor;
  char* rq_url;
  char* rq_script;
  char* rq_content_type;
  int32_t rq_content_length;
  char* rq_body;  // GET: the query string; POST: the first part of the spooled body
  char* rq_post_query;
  uint32_t rq_request_flags;
  char* rq_if_modified_since;  // normalised to RFC 1123 form
  char* rq_cookie;
  char* rq_credentials;  // user name, colon, password
  char* rq_wbem_user;
  char* rq_wbem_account;
  HttpVariable* rq_variables;  // null until the request's head is read; then rq_variable_table
  HttpVariable rq_variable_table[HTTP_VARIABLE_COUNT];
  HTTPHeaderSymbols* rq_headers;
  char* rq_language;
  char* rq_path_translated;
  int32_t rq_result;  // KRNO_URL_TOO_LONG marks a URL too long to map

  // Bounds of the request head and the refusal they lead to.
  int32_t rq_header_bytes;
  int32_t rq_header_count;
  int32_t rq_refusal;  // an HTTP status when the request is refused unread, else 0
  uint32_t rq_length_seen;
  uint64_t rq_head_deadline;  // monotonic ms by which the head must be in; 0: none

  // Body spool.
  char* rq_spool_path;
  int rq_spool_fd;
  int rq_spool_error;
  char* rq_body_buffer;
  int32_t rq_body_size;
  int32_t rq_spooled;
  int32_t rq_available;

  // The answer.
  int32_t rq_status;
  char* rq_current_file;
  int32_t rq_send_offset;
  const char* rq_answer_type;
  int32_t rq_answer_length;
  int32_t rq_answer_text;  // 1 text (may hold form markup), 2 other MIME types, 0 otherwise
  char* rq_answer;
  const KRNOHtmlTags* rq_tag_table;  // the extension's tags for the page engine
  char* rq_response_text;
  char* rq_last_modified;
  char rq_last_modified_text[64];  // where rq_last_modified of a served file points
  char* rq_set_cookie;
  uint32_t rq_answer_flags;
  HTTPHeaderSymbols* rq_extra_headers;

  // User data.
  uint32_t rq_daemon_id;
  uint32_t rq_user_id;
  uint32_t rq_sequence;
  char* rq_user_group;
  uint32_t rq_password_change;  // a password-change token came and changed nothing

  // Status and extras.
  char* rq_form_value;

  // The page engine's state.
  char* rq_tag_file;            // the tag file written last; also the next file to process
  ExtendedFile* rq_tag_writer;  // open while a tag writes its output
  char* rq_tag_argument;        // the text after '=' of the tag now running, or null
  int32_t rq_client_status;     // the HTTP status of the last remote tag lookup
  int32_t rq_form_depth;        // templates being processed, one inside the other
  TagStack* rq_tag_stack;           // form tags set by the extension, newest first
  FileNameStack* rq_template_stack;  // the templates being processed: the recursion guard
  FileNameStack* rq_file_stack;      // files made for the request, removed at its end
  char** rq_arguments;       // the form arguments, each decoded once; null until read
  int32_t rq_argument_count;
  char* rq_parsed_arguments;  // the whole argument text decoded once; null until asked for

  KRNOWorkingSet* rq_ws;
  KRNOIsapiReference* rq_extension;
  krno_connection* rq_connection_record;
  void* rq_session;
  uint32_t rq_form_lock;
  uint16_t rq_name_space;
  EXTENSION_CONTROL_BLOCK* rq_ecb;
};

// Memory of the request's group.
void* rq_alloc(HTTPRequestPacket* request, size_t size, const char* unit, int line);
char* rq_strdup(HTTPRequestPacket* request, const char* text, const char* unit, int line);
inline void* rq_alloc(HTTPRequestPacket* request, size_t size,
                      krno_place where = krno_place::current()) {
  return rq_alloc(request, size, where.file_name(), krno_line(where));
}
inline char* rq_strdup(HTTPRequestPacket* request, const char* text,
                       krno_place where = krno_place::current()) {
  return rq_strdup(request, text, where.file_name(), krno_line(where));
}
