// The extension interface's records in memory: the host's registration record, the
// library's reference with its message, property and status lists, and the extension
// control block handed to every entry point. They cross the host interface in this
// platform's own layout; each size field holds sizeof.
#pragma once

#include <cstdint>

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

typedef int (*KRNOGetServerVariable)(HCONN connection, const char* name, void* buffer,
                                     uint32_t* size);
typedef int (*KRNOWriteClient)(HCONN connection, void* buffer, uint32_t* count,
                               uint32_t reserved);
typedef int (*KRNOReadClient)(HCONN connection, void* buffer, uint32_t* size);
typedef int (*KRNOServerSupportFunction)(HCONN connection, uint32_t code, void* buffer,
                                         uint32_t* size, uint32_t* data);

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
