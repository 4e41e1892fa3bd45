// The extension interface's records in memory: the host's registration record, the
// library's reference with its message, property and status lists, and the extension
// control block handed to every entry point. They cross the host interface in this
// platform's own layout; each size field holds sizeof.
#pragma once

#include <cstdint>

#include "web/krno.h"

struct HTTPRequestPacket;

struct KRNOMessage {
  uint32_t Size;  // sizeof in a used row, 0 in the end row
  char* Language;
  char* Content;
};

struct KRNOPropertyList {
  uint32_t Size;
  char* Name;
  uint32_t DescriptionCount;  // rows of Description, end row included
  KRNOMessage* Description;
  uint32_t ReadAccess;  // lowest group level that may read; 0 = nobody
  uint32_t WriteAccess;
};

struct KRNOStatusList {
  uint32_t Size;
  char* Name;
  uint32_t DescriptionCount;
  KRNOMessage* Description;
  uint32_t Condition;
  uint32_t Status;
};

struct HSE_VERSION_INFO {
  uint32_t dwExtensionVersion;
  char lpszExtensionDesc[256];
};

struct _EXTENSION_CONTROL_BLOCK;
typedef _EXTENSION_CONTROL_BLOCK EXTENSION_CONTROL_BLOCK;
typedef HTTPRequestPacket* HCONN;

// The callbacks an extension reaches the library through; each returns TRUE (1) or FALSE (0).
// Buffers and the data argument are untyped: what they hold depends on the variable or the
// support code (see ServerSupportFunction).
typedef int (*KRNOGetServerVariable)(HCONN connection, const char* name, void* buffer,
                                     uint32_t* size);
typedef int (*KRNOWriteClient)(HCONN connection, void* buffer, uint32_t* count,
                               uint32_t reserved);
typedef int (*KRNOReadClient)(HCONN connection, void* buffer, uint32_t* size);
typedef int (*KRNOServerSupportFunction)(HCONN connection, uint32_t code, void* buffer,
                                         uint32_t* size, void* data);

struct _EXTENSION_CONTROL_BLOCK {
  uint32_t cbSize;
  uint32_t dwVersion;  // 0x00010000
  HCONN ConnID;        // the request
  uint32_t dwHttpStatusCode;
  char lpszLogData[80];
  char* lpszMethod;
  char* lpszQueryString;
  char* lpszPathInfo;
  char* lpszPathTranslated;  // at least 260 bytes
  uint32_t cbTotalBytes;
  uint32_t cbAvailable;
  unsigned char* lpbData;
  char* lpszContentType;
  KRNOGetServerVariable GetServerVariable;
  KRNOWriteClient WriteClient;
  KRNOReadClient ReadClient;
  KRNOServerSupportFunction ServerSupportFunction;
};

typedef int (*KRNOGetExtensionVersionProc)(HSE_VERSION_INFO* version);
typedef uint32_t (*KRNOHttpExtensionProc)(EXTENSION_CONTROL_BLOCK* ecb);
typedef int (*KRNOTerminateExtensionProc)(uint32_t flags);

// A tag of the page language: called with the request's control block, the writer its output
// goes through (its context is the control block) and the page's reference time; returns
// non-zero when its data changed after that time. The time KRNO_TAG_HELP asks for the tag's
// help text instead.
typedef uint32_t (*KRNOTagFunction)(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference);
constexpr uint32_t KRNO_TAG_HELP = 0xFFFFFFFF;

// A tag table: rows of a name and its function, ended by a row whose name is null. The page
// engine runs the first row whose name begins with the tag's name (any letter case).
struct KRNOHtmlTags {
  const char* Name;
  KRNOTagFunction Function;
};

// Entry-point results beside the ISAPI ones.
enum : uint32_t {
  HSE_STATUS_SUCCESS = 1,
  HSE_STATUS_SUCCESS_AND_KEEP_CONN = 2,
  HSE_STATUS_ERROR = 4,
  KRNO_RAW_DECLINED = 1000,  // a raw protocol handler: not mine
  KRNO_SHUTDOWN_SERVER = 1012,
  KRNO_SHUTDOWN_PROXY = 1013,
  KRNO_RECONNECT = 1014,
  KRNO_LOGIN_REQUIRED = 1015,
  KRNO_URL_TOO_LONG = 1016,
};

// Codes of ServerSupportFunction. Where the data argument receives a pointer
// (PARSE_METHOD, GET_FORM_VALUE, GET_HTTP_HANDLE) it is the address of a pointer; where it
// receives a number (CHECK_SECURITY, GET_NAMESPACE, GET_REMOTE_ADDRESS) the address of a
// uint32_t; where a text is returned it is a character buffer of *size bytes.
enum : uint32_t {
  HSE_REQ_SEND_URL_REDIRECT_RESP = 1,
  HSE_REQ_SEND_URL = 2,
  HSE_REQ_SEND_RESPONSE_HEADER = 3,
  HSE_REQ_DONE_WITH_SESSION = 4,
  HSE_REQ_MAP_URL_TO_PATH = 1001,
  HSE_REQ_GET_SSPI_INFO = 1002,
  HSE_APPEND_LOG_PARAMETER = 1003,
  HSE_REQ_SEND_URL_EX = 1004,
  HSE_REQ_IO_COMPLETION = 1005,
  HSE_REQ_TRANSMIT_FILE = 1006,
  HSE_REQ_REFRESH_ISAPI_ACL = 1007,
  HSE_REQ_SEND_GENERIC_FILE = 2000,
  HSE_REQ_SEND_GENERIC_FORM = 2001,
  HSE_REQ_ISAPI_REGISTRATION = 2002,
  HSE_REQ_ISAPI_DEBUG = 2003,
  HSE_REQ_USER_DIRECTORY = 2004,
  HSE_REQ_CHECK_SECURITY = 2005,
  HSE_REQ_GET_COOKIE = 2006,
  HSE_REQ_PARSE_METHOD = 2007,
  HSE_REQ_GET_FORM_VALUE = 2008,
  HSE_REQ_GET_HTTP_HANDLE = 2009,
  HSE_REQ_CACHE_FILE = 2010,
  HSE_REQ_SET_CONTENT_TYPE = 2011,
  HSE_REQ_ADD_HTTP_HEADER = 2012,
  HSE_REQ_SEND_AS_FORM = 2013,
  HSE_REQ_PARSE_MULTIFORM = 2014,
  HSE_REQ_SEND_BUFFER_FORM = 2015,
  HSE_REQ_SET_FORM_TAG = 2016,
  HSE_REQ_CONFIGURATION_BASE = 2017,
  HSE_REQ_DEFAULT_LANGUAGE = 2018,
  HSE_REQ_LANGUAGE = 2019,
  HSE_REQ_GET_NAMESPACE = 2020,
  HSE_REQ_GET_REMOTE_ADDRESS = 2021,
};

// The buffer of HSE_REQ_PARSE_MULTIFORM: three words for the multipart parser (the flags as a
// number: 1 an existing read-only target is written and made read-only again, 2 the stored
// file is made read-only; the field-name prefix; the target directory) and its result: 0 a
// file stored (its path in data), 1 out of memory, 11 not a multipart POST or nothing stored.
struct KRNOMultiFormRequest {
  void* mf_parameters[3];
  uint32_t mf_result;
};

// What a host registers.
struct KRNOIsapiExtension {
  uint32_t Size;  // sizeof(KRNOIsapiExtension)
  char Name[260];
  char File[260];
  char Script[260];
  char UrlBase[260];
  uint32_t Flags;
  uint32_t DescriptionCount;
  KRNOMessage* Description;
  uint32_t PropertiesCount;
  KRNOPropertyList* Properties;
  uint32_t StatusCount;
  KRNOStatusList* Status;
  KRNOGetExtensionVersionProc GetExtensionVersion;
  KRNOHttpExtensionProc HttpExtensionProc;
  KRNOTerminateExtensionProc TerminateExtension;
};

// Extension flags read by the dispatcher and the answer writer.
enum : uint32_t {
  ISAPI_RAW_HANDLER = 0x1,
  ISAPI_HIDDEN = 0x2,
  ISAPI_SERIAL_EXTENSION = 0x4,
  ISAPI_SERIAL_URL = 0x8,
  ISAPI_ENGLISH_ONLY = 0x10,
  ISAPI_EXTENDED = 0x20,      // OPTIONS, M-GET, M-POST; answers carry the request's minor
  ISAPI_OPTIONS_STAR = 0x40,  // answers "OPTIONS *"
};

// The library's record of one extension: the host's record, then the library's fields.
// Size holds sizeof(KRNOIsapiReference).
struct KRNOIsapiReference : KRNOIsapiExtension {
  KRNOIsapiReference* Next;
  uint32_t Handle;
  HSE_VERSION_INFO VersionInfo;
  char Redirect[60];  // "/Proxy/%d_%d_%d_%d/%d" of the owning process
  char DeviceId[64];
  char ExtensionId[260];
  char HostName[260];
  char HostInetAddress[32];
  char HostInetPort[8];  // decimal, or "-1" for a removed process
};
