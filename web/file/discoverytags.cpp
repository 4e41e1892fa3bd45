// The system tags of discovery: the neighbours of every adapter and of discover.dat, the
// management servers, and the connection statistics, as script objects.
#include <arpa/inet.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "web/discovery/datagram.h"
#include "web/discovery/discfile.h"
#include "web/discovery/discovery.h"
#include "web/discovery/servers.h"
#include "web/file/debugtags.h"
#include "web/file/objecttags.h"
#include "web/file/tagkit.h"
#include "web/http/response.h"
#include "web/os/thread.h"

namespace {

// The scratch buffer lives only for this call; what the formatter returns becomes a std::string
// before the function ends, so callers never hold a pointer into it.
std::string update_text(uint32_t time) {
  char text[32];
  return UpdateDateTime(time, text, sizeof text);
}

std::string time_text(uint32_t time) {
  char text[16];
  return DiscoveryTime(time, text, sizeof text);
}

// The address word as the page shows it: the network-order bytes read as a signed word.
int64_t address_word(uint32_t address) { return static_cast<int32_t>(address); }

// Shows the time in the server's local zone. localtime_r fills a structure owned by this call, so
// requests on other threads cannot overwrite it between the conversion and the formatting.
std::string local_date(uint32_t time) {
  time_t t = time;
  tm parts{};
  localtime_r(&t, &parts);
  char text[64];
  TvkKrnoHttpFormatLocalDate(&parts, text, sizeof text);
  return text;
}

// Builds one DiscoveryData row for both sources, the adapters' slots and the records of the
// discovery file. The values match the column names by position only, so a column added or moved
// here must change in the same place in the script_prologue list of ObjectDiscoveryData.
std::vector<script_value> slot_row(uint32_t address, const uint8_t* slot) {
  const uint32_t type = dg_type(slot);
  // The limit and state bytes are read as signed, so a stored 0xFF shows as -1 and not 255. The
  // last column, Reachable, is the constant 2 and does not depend on the slot.
  return {script_number(address_word(address)),
          script_number(type),
          script_string(tag_text(dg_text(slot, DG_DEVICE_NAME).c_str())),
          script_string(tag_text(dg_text(slot, DG_DEVICE_ID).c_str())),
          script_number(dg_word(slot, DG_INTERVAL)),
          script_string(update_text(dg_word(slot, DG_START_TIME))),
          script_string(time_text(dg_word(slot, SLOT_RECEIVE_TIME))),
          script_string(time_text(dg_word(slot, SLOT_CHECK_TIME))),
          script_number(static_cast<int8_t>(slot[SLOT_LIMIT])),
          script_number(static_cast<int8_t>(slot[SLOT_STATE])),
          script_number(TvkKrnoInterpretType(type)),
          script_number(2)};
}

}  // namespace

// Gathers all rows first and writes them afterwards, adapters' neighbours before those from the
// file.
uint32_t ObjectDiscoveryData(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  const char* tag = "ObjectDiscoveryData";
  script_prologue(ecb, writer, tag, "DiscoveryData", "DiscoveryDataCount",
                  {"Address", "Type", "Name", "Id", "Interval", "Update", "Broadcast", "Check", "Threshold", "State",
                   "Master", "Reachable"});
  // A help request ends after the prologue: no rows and no count line follow.
  if (reference == KRNO_TAG_HELP) return TAG_CHANGED;
  KRNOWorkingSet* ws = tag_ws(ecb);
  std::vector<std::vector<script_value>> rows;
  {
    // The section covers only the walk over the adapters; it is left before the discovery file is
    // read and before the writer runs.
    os_section_guard hold(KRNO_CS_WORKING_SET);
    for (uint32_t a = 0; ws->ws_adapters && a < ws->ws_adapter_count; ++a) {
      const krno_adapter& adapter = ws->ws_adapters[a];
      for (uint32_t i = 0; i < DISCOVERY_SLOTS; ++i) {
        // A type of 0 marks an empty slot, so the rows are numbered without gaps although the
        // slots may have them.
        if (dg_type(adapter.ad_slots[i]) == 0) continue;
        uint32_t address = adapter.ad_address;
        reinterpret_cast<uint8_t*>(&address)[3] = static_cast<uint8_t>(i);
        rows.push_back(slot_row(address, adapter.ad_slots[i]));
      }
    }
  }
  // File records bring their full address with them. They are appended without comparison, so a
  // neighbour found in both sources has two rows.
  for (const discovery_file_record& r : discovery_file_read(ws)) rows.push_back(slot_row(r.address, r.slot.data()));
  int index = 0;
  for (const auto& row : rows) script_element(ecb, writer, tag, "DiscoveryData", index++, row);
  // The index was raised after each row, so it now equals the row count: three rows take 0, 1 and
  // 2 and give 3, and no rows give 0.
  writer(ecb, "DiscoveryDataCount = %d;\r\n", index);
  return TAG_CHANGED;
}

uint32_t ObjectManagementServers(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  const char* tag = "ObjectManagementServers";
  script_prologue(ecb, writer, tag, "ManagementServers", "ManagementServersCount",
                  {"Adapter", "Address", "Group", "HostName", "IpAddress", "IpPort", "Url", "Time", "Status",
                   "Registration", "Reachable"});
  if (reference == KRNO_TAG_HELP) return TAG_CHANGED;
  KRNOWorkingSet* ws = tag_ws(ecb);
  int index = 0;
  // Held until the function returns, unlike in ObjectDiscoveryData, because the rows are written
  // straight from the linked manager records while the list is being walked.
  os_section_guard hold(KRNO_CS_WORKING_SET);
  for (uint32_t a = 0; ws->ws_adapters && a < ws->ws_adapter_count; ++a) {
    const krno_adapter& adapter = ws->ws_adapters[a];
    const int64_t word = address_word(adapter.ad_address);
    const KRNOManagementServer* first = adapter_managers(adapter);
    // An adapter without any manager record still gets one row with empty server fields, so the
    // page can show the adapter itself.
    if (first == nullptr) {
      script_element(ecb, writer, tag, "ManagementServers", index++,
                     {script_number(a), script_number(word), script_number(adapter.ad_group), script_string(""),
                      script_number(0), script_number(0), script_string(""), script_string(update_text(0)),
                      script_number(0), script_string(""), script_number(2)});
      continue;
    }
    for (const KRNOManagementServer* m = first; m; m = m->next) {
      // Inactive records are passed over. The placeholder row depends on the list being empty, so
      // an adapter with only inactive records yields no row.
      if (!(m->flags & MANAGER_ACTIVE)) continue;
      char event[32];
      GetServerEvent(m->state, event, sizeof event);
      // The host name is measured with strnlen because it may fill its array without a terminating
      // zero. Status is the record's status number, while Registration is the text made from its
      // separate state field.
      script_element(ecb, writer, tag, "ManagementServers", index++,
                     {script_number(a), script_number(word), script_number(adapter.ad_group),
                      script_string(tag_text(std::string(m->host_name, strnlen(m->host_name, sizeof m->host_name)).c_str())),
                      script_number(address_word(m->address)), script_number(m->port), script_string(tag_text(m->path)),
                      script_string(update_text(m->time)), script_number(m->status), script_string(tag_text(event)),
                      script_number(2)});
    }
  }
  writer(ecb, "ManagementServersCount = %d;\r\n", index);
  return TAG_CHANGED;
}

uint32_t ObjectConnectionData(EXTENSION_CONTROL_BLOCK* ecb, KRNOWriter writer, uint32_t reference) {
  const char* tag = "ObjectConnectionData";
  script_prologue(ecb, writer, tag, "ConnectionData", "ConnectionDataCount",
                  {"Address", "Port", "FirstConnection", "LastConnection", "Request", "Flags", "Url"});
  if (reference == KRNO_TAG_HELP) return TAG_CHANGED;
  KRNOWorkingSet* ws = tag_ws(ecb);
  HTTPRequestPacket* self = tag_request(ecb);
  // Stays in force for the whole walk, which reads the URLs of requests belonging to other
  // connections. It comes after the help return, so that exit has nothing to release; any new exit
  // below must call HTTPReleaseRequestFree first.
  HTTPBlockRequestFree(self);
  int index = 0;
  {
    os_section_guard hold(KRNO_CS_WORKING_SET);
    for (const krno_connection* c = ws->ws_connections; c; c = c->cn_next) {
      const HTTPRequestPacket* r = c->cn_request;
      // A connection may have no request, or a request without a URL yet; both show "[unknown]",
      // and the Request column, 0 or 1, tells them apart.
      const char* url = r && r->rq_url && r->rq_url[0] ? r->rq_url : "[unknown]";
      script_element(ecb, writer, tag, "ConnectionData", index++,
                     {script_number(address_word(c->cn_address)), script_number(c->cn_port),
                      script_string(local_date(c->cn_first_opened)), script_string(local_date(c->cn_last_opened)),
                      script_number(r != nullptr ? 1 : 0), script_number(c->cn_state), script_string(tag_text(url))});
    }
  }
  // Released only after the section has been left, the reverse of the order in which the two were
  // taken.
  HTTPReleaseRequestFree(self);
  writer(ecb, "ConnectionDataCount = %d;\r\n", index);
  return TAG_CHANGED;
}
