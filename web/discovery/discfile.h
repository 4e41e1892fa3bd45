// discover.dat: the servers outside every adapter's subnet that reached this one, one record
// of 226 bytes per sender address (the address, then a slot as the adapters keep them).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "web/discovery/datagram.h"
#include "web/records/workingset.h"

// Senders kept at most; a new sender then takes the place of the one heard from longest ago.
constexpr size_t DISCOVERY_FILE_RECORDS = 1024;

struct discovery_file_record {
  uint32_t address;  // network order
  std::array<uint8_t, SLOT_SIZE> slot;
};

// The file's name: "<WBEM directory>/discover.dat".
std::string discovery_file_name(const KRNOWorkingSet* ws);

// The records of the bytes: whole records whose slot holds a presence or full record with
// an interval and a known state; anything else is passed over.
std::vector<discovery_file_record> discovery_file_parse(const uint8_t* bytes, size_t length);
std::vector<uint8_t> discovery_file_bytes(const std::vector<discovery_file_record>& records);

// The records as the file holds them now (none when it cannot be read).
std::vector<discovery_file_record> discovery_file_read(const KRNOWorkingSet* ws);
// The sender's record made or renewed from the datagram: read under the file's lock, written
// whole to a new file and renamed over the old. False when the file could not be had within
// 3 seconds or written.
bool discovery_file_update(KRNOWorkingSet* ws, uint32_t sender, const uint8_t* bytes, size_t length, uint32_t now);
