// The marks a running request leaves in the working set: where it stands, and the URL its
// connection saw.
#pragma once

#include "web/records/request.h"

extern "C" {

// Stamps the request's active-list entry with the unit, the line and the time. Called by
// the request's own thread only.
void TvkKrnoUpdateRequestState(HTTPRequestPacket* request, const char* unit, int line);

}

// The last stamp of an entry, whole: never the unit of one stamp with the line of another.
struct active_stamp_data {
  const char* unit;
  int line;
  uint32_t time;
};
active_stamp_data active_stamp(const krno_active* entry);

// Sets the request's URL and, when it has a connection record, notes the URL there: one
// entry of section 2 for both.
void connection_note_url(HTTPRequestPacket* request, char* url);

// Stamps it with the caller's place.
inline void TvkKrnoUpdateRequestState(HTTPRequestPacket* request,
                                      krno_place where = krno_place::current()) {
  TvkKrnoUpdateRequestState(request, where.file_name(), krno_line(where));
}
