// The stored form of extension references, the records of "EX<id>.CFG": each reference as
// its 2036-byte image with 32-bit slots where it holds addresses, followed by its lists
// (rows, then their texts). Written explicitly field by field; read back against the length
// of the data, every count, size and text end checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "web/isapi.h"

constexpr uint32_t EX_REFERENCE_SIZE = 2036;
constexpr uint32_t EX_MESSAGE_ROW = 12;  // Size, Language, Content
constexpr uint32_t EX_ENTRY_ROW = 24;    // a property or status row
constexpr size_t EX_FILE_LIMIT = 1024 * 1024;  // larger files are not read

// Offsets of the image.
enum : uint32_t {
  EX_SIZE = 0,
  EX_NAME = 4,
  EX_FILE = 264,
  EX_SCRIPT = 524,
  EX_URL_BASE = 784,
  EX_FLAGS = 1044,
  EX_DESCRIPTION_COUNT = 1048,
  EX_DESCRIPTION = 1052,
  EX_PROPERTIES_COUNT = 1056,
  EX_PROPERTIES = 1060,
  EX_STATUS_COUNT = 1064,
  EX_STATUS = 1068,
  EX_GET_EXTENSION_VERSION = 1072,
  EX_HTTP_EXTENSION_PROC = 1076,
  EX_TERMINATE_EXTENSION = 1080,
  EX_NEXT = 1084,
  EX_HANDLE = 1088,
  EX_VERSION_INFO = 1092,
  EX_REDIRECT = 1352,
  EX_DEVICE_ID = 1412,
  EX_EXTENSION_ID = 1476,
  EX_HOST_NAME = 1736,
  EX_HOST_INET_ADDRESS = 1996,
  EX_HOST_INET_PORT = 2028,
};
static_assert(EX_HOST_INET_PORT + sizeof(KRNOIsapiReference::HostInetPort) == EX_REFERENCE_SIZE);
static_assert(EX_VERSION_INFO + sizeof(HSE_VERSION_INFO) == EX_REDIRECT);

// What reading one image found.
enum ex_status {
  EX_IMAGE = 0,              // a reference was read
  EX_END,                    // the end of the data, or a size of 0
  EX_SIZE_ERROR,             // a size other than 2036
  EX_TRUNCATED,              // rows or a text run past the end of the data
  EX_TEXT_ERROR,             // a text field of the image without its terminator
  EX_DESCRIPTION_ERROR,      // descriptions: pointer and count disagree
  EX_PROPERTIES_ERROR,       // properties: pointer and count disagree
  EX_STATUS_ERROR,           // status: pointer and count disagree
  EX_PROPERTIES_LIST_ERROR,  // a property row's messages: pointer and count disagree
  EX_STATUS_LIST_ERROR,      // a status row's messages: pointer and count disagree
};

// Where a read stopped and the value it objected to.
struct ex_error {
  uint32_t at;
  uint32_t value;
};

// Appends the stored form of the reference: the image (address slots 0, list slots 1 when
// the list is there) and its lists.
void ex_append_reference(std::string& out, const KRNOIsapiReference& reference);

// Reads the image at *offset into out, its lists rebuilt in the pool (root) and group; the
// entry points, Handle and Next are cleared. On EX_IMAGE *offset is past the image and its
// lists; on an error, error says where. Lists built before an error stay in the group.
ex_status ex_read_reference(const uint8_t* data, size_t length, size_t* offset, KRNOIsapiReference* out,
                            uint32_t* root, uint32_t* group, ex_error* error);

// The line the registry logs for an error, the reader's name first.
std::string ex_error_text(const char* reader, ex_status status, const ex_error& error);
