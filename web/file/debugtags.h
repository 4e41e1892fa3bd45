// The debug family of the system form tags, the tag table listing and the navigation
// comment block; the working set's hold list and the request-free block they use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "web/isapi.h"
#include "web/records/request.h"

uint32_t DebugFormAvailable(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference);
uint32_t DebugFileInformation(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference);
uint32_t DebugPoolInformation(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference);
uint32_t DebugMemoryHexDump(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference);
uint32_t DebugCategoriesForm(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference);
uint32_t DebugAppletConsole(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference);
uint32_t DebugActiveRequests(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference);
uint32_t DebugMemoryObject(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference);
uint32_t DebugSearchPaths(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference);
uint32_t DebugHoldRequests(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference);
uint32_t TableDisplayTags(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference);
uint32_t ObjectNavigationTag(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference);

extern "C" {

// Adds the URL to the hold list unless it is there (any letter case): 0. Takes section 2.
int AddHoldRequest(HTTPRequestPacket* request, const char* url);
// Unlinks the first entry equal to the URL (any letter case). Takes section 2.
void RemoveHoldRequest(HTTPRequestPacket* request, const char* url);
// Raise and lower (not below 0) the count that keeps request threads from freeing their
// records while a walker holds pointers to them; only for a request that is a pool block.
void HTTPBlockRequestFree(HTTPRequestPacket* request);
void HTTPReleaseRequestFree(HTTPRequestPacket* request);
// The request's peer address "%d.%d.%d.%d" into buffer (at least 16 bytes); returns it.
char* GetRequestSource(HTTPRequestPacket* request, char* buffer);
// The dump of the "Address=" and "Size=" arguments of the text.
void MemoryHexDump(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, const char* arguments);

}

// Rows of 16 bytes: "%08X: " (or "%016X: " for memory) with the row's address, the bytes
// in hexadecimal padded to 48 characters, "- " and the bytes as characters ('.' for others).
void tag_dump_rows(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, const unsigned char* data, size_t size,
                   uintptr_t address, bool memory);
