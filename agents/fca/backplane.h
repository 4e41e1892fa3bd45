// A storage system's backplanes, one per bus: read when the storage system is filled (bus
// parameters, and for family 2 environment page 0x87), decoded from their model text, and
// their fan, temperature and redundant-power statuses at every refresh.
#pragma once

#include <cstdint>

#include "agents/fca/model.h"

// Reads backplane number bus + 1 of the storage system: 0, or the failure of the bus
// parameters command (the backplane keeps what it had).
int fca_read_backplane(FcaHandle* path, FcaBox* box, int bus);

// Rereads the statuses of the present backplanes and rolls up the storage system's
// backplane condition from those that answered. A backplane whose bus reports none any
// more sets the configuration-change flag. 0 or the first failure.
int fca_refresh_backplanes(FcaHandle* path, FcaBox* box, FcaList* list);

// What a backplane's model text says, when it reads.
struct FcaBackplaneModel {
  std::uint8_t version;     // 1 to 9
  std::uint8_t drive_bays;  // 1 to 15
  std::uint8_t placement;   // 3 external, 2 internal
  std::uint8_t duplex;      // 2 simplex, 3 duplex with the third bit, 4 duplex
  bool duplex_bit;
};
// Decodes the model text (16 characters at most): false, with nothing decoded, when a
// position does not read.
bool fca_decode_backplane_model(const char* model, FcaBackplaneModel* out);

// The statuses of a backplane from bus parameters bytes 107, 108, 109 and 131, and its
// conditions.
void fca_backplane_status(FcaBackplane* backplane, const std::uint8_t* bus_parameters);
