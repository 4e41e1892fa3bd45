// Answers: the status line, the headers in their fixed order, status pages, the file answer
// with its Not Modified rule, and the content.
#include "web/http/response.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/fs.h"
#include "web/http/pageengine.h"
#include "web/http/respond.h"
#include "web/os/cachename.h"
#include "web/os/file.h"
#include "web/os/socket.h"
#include "web/os/text.h"
#include "web/os/thread.h"
#include "web/pool/pool.h"
#include "web/pool/strings.h"
#include "web/records/stacks.h"
#include "web/records/usercache.h"

namespace {

constexpr size_t FORM_NAME_LIMIT = 8;     // characters of a name after "<!.DOCFORM="
constexpr int FORM_NAME_ATTEMPTS = 100;  // fresh cache names tried for an unnamed form
constexpr mode_t FORM_MODE = 0664;

bool carries_content(int32_t method) {
  return method == HTTP_GET || method == HTTP_POST || method == HTTP_MGET || method == HTTP_MPOST;
}

bool answers(const HTTPRequestPacket* request) {
  return request->rq_socket != -1 && request->rq_http_major == HttpMajorVersion;
}

int line_result(int sent) { return sent ? 0 : 1; }

int send_file(HTTPRequestPacket* request) {
  int fd = tvk::fs_open(request->rq_current_file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  // The length the headers promised comes from the file's stat when it was prepared; a file
  // that shrank since ends the answer at its end.
  long length = request->rq_answer_length > 0 ? request->rq_answer_length : filelength(fd);
  char chunk[HTTP_FILE_CHUNK];
  long done = 0;
  int error = 0;
  while (done < length) {
    size_t want = static_cast<size_t>(length - done) < sizeof chunk ? static_cast<size_t>(length - done) : sizeof chunk;
    ssize_t n = ::read(fd, chunk, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : 0;
      break;
    }
    error = TvkKrnoSendHttpBytes(&request->rq_socket, chunk, static_cast<int32_t>(n), nullptr);
    if (error != 0) break;
    done += n;
  }
  ::close(fd);
  return error;
}

// The form's name from its "<!.DOCFORM=name>" marker: empty for an unnamed form (no
// marker, or one that names no plain file name); false when the marker has no '>' within
// the name's limit, and the buffer goes out as it is.
bool form_name(const char* buffer, std::string* name) {
  name->clear();
  const char* marker = TvkKrnoSubString(buffer, "<!.DOCFORM=", 1);
  if (marker == nullptr) return true;
  const char* start = marker + 11;
  const char* close = static_cast<const char*>(std::memchr(start, '>', strnlen(start, FORM_NAME_LIMIT + 1)));
  if (close == nullptr) return false;
  *name = std::string(start, static_cast<size_t>(close - start));
  // The name becomes a file of the user's cache: never a path that leaves it.
  if (name->find_first_of("/\\") != std::string::npos || name->find("..") != std::string::npos) name->clear();
  return true;
}

// Creates the form file: the named one in place of an older one, an unnamed one under a
// fresh cache name no other file has. The descriptor, or -1; path gets its name.
int create_form_file(HTTPRequestPacket* request, const std::string& name, std::string* path) {
  char directory[KRNO_PATH_SIZE];
  if (TvkKrnoBuildUserXXXXPath(request, directory, sizeof directory) != 0) return -1;
  if (!name.empty()) {
    *path = std::string(directory) + name + ".frm";
    return tvk::fs_open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, FORM_MODE);
  }
  for (int attempt = 0; attempt < FORM_NAME_ATTEMPTS; ++attempt) {
    char cache_name[9];
    *path = std::string(directory) + TvkKrnoCreateCacheName(cache_name) + ".frm";
    int fd = tvk::fs_open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, FORM_MODE);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

bool http_send_date_and_server(int* socket) {
  char date[HTTP_DATE_SIZE];
  return TvkKrnoSendHttpString(socket, "Date: %s", HttpRequestDate(date, sizeof date)) &&
         TvkKrnoSendHttpString(socket, "Server: %s/%d.%d", HttpServerName, HttpServerMajorVersion,
                               HttpServerMinorVersion);
}

int http_answer_minor(const HTTPRequestPacket* request) {
  if (request->rq_extension != nullptr && (request->rq_extension->Flags & (ISAPI_EXTENDED | ISAPI_OPTIONS_STAR)))
    return request->rq_http_minor;
  return HttpMinorVersion;
}

extern "C" {

int SendHttpStatus(HTTPRequestPacket* request, int status) {
  http_log_request(request, status);
  int minor = http_answer_minor(request);
  char phrase[HTTP_PHRASE_SIZE];
  int sent = TvkKrnoSendHttpString(&request->rq_socket, "HTTP/%d.%d %3d %s", HttpMajorVersion,
                                   minor, status, TvkKrnoGetHttpStatusPhrase(status, phrase));
  if (request->rq_status != 200 && request->rq_status != 304) {
    request->rq_answer = rq_strdup(request, TvkKrnoGetHttpServerResponse(request, nullptr));
    request->rq_answer_text = 1;
    request->rq_answer_length = static_cast<int32_t>(std::strlen(request->rq_answer));
    request->rq_answer_type = "text/html";
  }
  return line_result(sent);
}

// The answer's text is a form: written to the user's cache and turned into the page by the
// page engine. A named form holds section 8 from before its file is written until its
// request ends, so that two requests never write or produce the same user's named form at
// once.
int SendHttpForm(HTTPRequestPacket* request) {
  if (request->rq_answer == nullptr || request->rq_answer_text != 1 || !http_page_engine_ready()) return 0;
  std::string name;
  if (!form_name(request->rq_answer, &name)) return 0;
  if (!name.empty() && !request->rq_form_lock) {
    OSCriticalSection(KRNO_CS_FORM, __FILE__, __LINE__);
    request->rq_form_lock = 1;
  }
  std::string path;
  int fd = create_form_file(request, name, &path);
  if (fd < 0) return 1;
  bool written = os_write_all(fd, request->rq_answer, std::strlen(request->rq_answer));
  ::close(fd);
  TvkKrnoPushFileName(request, &request->rq_file_stack, path.c_str(), 0);
  if (!written) return 1;
  std::string page = path.substr(0, path.size() - 4) + ".htm";
  pool_free_if_used(request->rq_answer);
  request->rq_answer = nullptr;
  http_process_page(http_control_block(request), HSE_REQ_SEND_GENERIC_FORM, !name.empty(), page.c_str(),
                    request->rq_tag_table);
  return ProcessHttpFile(request);
}

int SendHttpHeaders(HTTPRequestPacket* request) {
  if (!answers(request)) return 0;
  int* socket = &request->rq_socket;
  int status = request->rq_status;
  int error = SendHttpStatus(request, status);
  if (error != 0) return error;
  SendHttpForm(request);
  bool ok = true;
  if (status == 401) {
    KRNOWorkingSet* ws = request->rq_ws;
    std::string realm;
    {
      os_section_guard hold(KRNO_CS_WORKING_SET);
      realm = ws && ws->ws_realm ? ws->ws_realm : "Unknown";
    }
    ok = ok && TvkKrnoSendHttpString(socket, "WWW-Authenticate: Basic realm=\"%s\"", realm.c_str());
  }
  ok = ok && http_send_date_and_server(socket);
  if (status != 401 && (request->rq_answer != nullptr || request->rq_current_file != nullptr)) {
    if (request->rq_answer_type != nullptr)
      ok = ok && TvkKrnoSendHttpString(socket, "Content-type: %s", request->rq_answer_type);
    if (request->rq_answer_length != 0)
      ok = ok && TvkKrnoSendHttpString(socket, "Content-length: %d", request->rq_answer_length);
    if (status == 200 && request->rq_last_modified != nullptr)
      ok = ok && TvkKrnoSendHttpString(socket, "Last-modified: %s", request->rq_last_modified);
  }
  if (request->rq_set_cookie != nullptr)
    ok = ok && TvkKrnoSendHttpString(socket, "Set-Cookie: %s", request->rq_set_cookie);
  for (HTTPHeaderSymbols* h = request->rq_extra_headers; h && ok; h = h->next)
    if (h->name && h->value) ok = TvkKrnoSendHttpString(socket, "%s: %s", h->name, h->value);
  ok = ok && TvkKrnoSendHttpString(socket, "");
  return line_result(ok);
}

int SendHttpContent(HTTPRequestPacket* request) {
  if (!carries_content(request->rq_method) || request->rq_socket == -1 || request->rq_status == 304)
    return 0;
  if (request->rq_answer != nullptr) {
    if (request->rq_answer_text != 1) return HTTP_NOT_TEXT;
    return TvkKrnoSendHttpBytes(&request->rq_socket, request->rq_answer,
                                static_cast<int32_t>(std::strlen(request->rq_answer)), nullptr);
  }
  if (request->rq_current_file != nullptr) return send_file(request);
  return 0;
}

int SendHttpResponse(HTTPRequestPacket* request) {
  if (!answers(request)) return 0;
  http_collect_begin(request->rq_socket);
  int error = SendHttpHeaders(request);
  if (error == 0 && answers(request)) error = SendHttpContent(request);
  int sent = http_collect_end(&request->rq_socket);
  return error != 0 ? error : sent;
}

}  // extern "C"

namespace {

struct file_status_note {
  bool armed = false;
  std::string path;
  struct stat status {};
};

thread_local file_status_note noted;

// The noted status of the path, once; false when none is noted for it.
bool take_file_status(const char* path, struct stat* status) {
  if (!noted.armed || noted.path.empty() || noted.path != path) return false;
  *status = noted.status;
  noted.path.clear();
  return true;
}

}  // namespace

void http_file_status_arm() {
  noted.armed = true;
  noted.path.clear();
}

void http_file_status_disarm() {
  noted.armed = false;
  noted.path.clear();
}

void http_file_status_note(const char* path, const struct stat& status) {
  if (!noted.armed) return;
  noted.path = path;
  noted.status = status;
}

extern "C" {

int ProcessHttpFile(HTTPRequestPacket* request) {
  if (request->rq_current_file == nullptr) return 0;
  if (request->rq_answer_type != nullptr) {
    request->rq_answer_text = 1;
  } else {
    char extension[OS_PATH_PART];
    uint32_t size = sizeof extension;
    OSSplitPath(request->rq_current_file, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                extension, &size);
    request->rq_answer_type = TvkKrnoGetMimeType(extension, &request->rq_answer_text);
  }
  struct stat status {};
  // Only a regular file is an answer: a directory would promise bytes it cannot give.
  bool known = take_file_status(request->rq_current_file, &status);
  if ((!known && tvk::fs_stat(request->rq_current_file, &status) != 0) || !S_ISREG(status.st_mode)) {
    request->rq_status = 404;
    request->rq_answer_length = 0;
    request->rq_answer_text = 1;
    return 0;
  }
  struct tm gmt {};
  gmtime_r(&status.st_mtime, &gmt);
  static_assert(sizeof request->rq_last_modified_text >= HTTP_DATE_SIZE);
  request->rq_last_modified =
      TvkKrnoHttpFormatDate(&gmt, request->rq_last_modified_text, sizeof request->rq_last_modified_text);
  const char* since = request->rq_if_modified_since;
  auto length = static_cast<uint32_t>(std::strlen(request->rq_last_modified));
  if (since != nullptr && strnicmp(since, request->rq_last_modified, length) == 0) {
    request->rq_status = 304;
    request->rq_answer_length = 0;
    return 0;
  }
  request->rq_answer_length = static_cast<int32_t>(status.st_size);
  request->rq_answer = nullptr;
  return 0;
}

int SendHttpRefusal(HTTPRequestPacket* request, int status) {
  request->rq_status = status;
  request->rq_http_major = HttpMajorVersion;
  request->rq_http_minor = HttpMinorVersion;
  // A line that named no method is answered with the page all the same.
  if (request->rq_method == HTTP_NONE) request->rq_method = HTTP_GET;
  request->rq_answer = nullptr;
  request->rq_current_file = nullptr;
  request->rq_extension = nullptr;
  if (status == 413) TvkKrnoGetHttpServerResponse(request, TooLongResponseText);
  int error = SendHttpResponse(request);
  http_release_pages(request);
  return error;
}

}  // extern "C"

int http_send_page(HTTPRequestPacket* request, int status, const char* message) {
  request->rq_status = status;
  request->rq_current_file = nullptr;
  request->rq_answer = rq_strdup(request, TvkKrnoGetHttpServerResponse(request, message));
  request->rq_answer_text = 1;
  request->rq_answer_length = static_cast<int32_t>(std::strlen(request->rq_answer));
  request->rq_answer_type = "text/html";
  return SendHttpResponse(request);
}
