// The system form tags that write server state as script objects for the page's own
// scripts: the control block, the request, the working set, the extensions with their
// properties and status items, and the proxy configuration variable.
#pragma once

#include "web/isapi.h"

uint32_t ObjectIsapiECB(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference);
uint32_t ObjectHTTPRequest(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference);
uint32_t ObjectWorkingSet(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference);
uint32_t ObjectIsapiExtension(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference);
uint32_t ObjectDiscoveryData(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference);
uint32_t ObjectManagementServers(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference);
uint32_t ObjectConnectionData(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference);
uint32_t ObjectIsapiProperties(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference);
uint32_t ObjectKRNDProperties(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference);
uint32_t ObjectIsapiStatus(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference);
uint32_t ObjectIpAddresses(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference);
uint32_t VariablesProxyConfiguration(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference);
