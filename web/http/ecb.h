// The callbacks of the extension control block: server variables, writing to and reading
// from the client, and the support functions; the name spaces of the extension framework
// and the renumbering of a relayed answer's name-space headers.
#pragma once

#include <cstdint>

#include "web/isapi.h"
#include "web/records/headers.h"
#include "web/records/request.h"

constexpr uint32_t MULTIFORM_NOT_PROCESSED = 11;

extern "C" {

// The ISAPI callbacks; each returns TRUE (1) or FALSE (0).
int GetServerVariable(HCONN connection, const char* name, void* buffer, uint32_t* size);
int WriteClient(HCONN connection, void* buffer, uint32_t* count, uint32_t reserved);
int ReadClient(HCONN connection, void* buffer, uint32_t* size);
int ServerSupportFunction(HCONN connection, uint32_t code, void* buffer, uint32_t* size, void* data);

// The name of a support code into out (64 bytes); "" for a code the table lacks.
char* GetSupportFunction(uint32_t code, char* out);

// The request's next name-space number: the first in 10 to 99 by chance, then one more each
// time, never 0 to 9 after a wrap.
uint16_t TvkKrnoGetNameSpace(HTTPRequestPacket* request);

// Adds the name-space headers of a relayed answer (its header table) to the request's
// answer under name-space numbers of this request.
void TvkKrnoAddClientExtensionHeaders(const HTTPHeaderSymbols* answer, HTTPRequestPacket* request);

// The debug file's name into the buffer (HSE_REQ_ISAPI_DEBUG), a file being chosen first
// with the start-up record of the request's server when none was chosen yet; 1 when a name
// was copied.
int TvkKrnoHTTPGetDebugFile(HTTPRequestPacket* request, char* buffer, uint32_t length);

}

// A new control block of the request: its size, version, connection and the four callbacks;
// the caller fills the request's texts.
void ecb_prepare(EXTENSION_CONTROL_BLOCK* ecb, HTTPRequestPacket* request);

// What HSE_REQ_ISAPI_REGISTRATION runs: the server's configuration run, which lies in the
// layer above; the server installs it once. Until then the code does nothing.
using ecb_registration_handler = void (*)(KRNOWorkingSet* ws);
void ecb_set_registration_handler(ecb_registration_handler handler);
