// The maker's network adapter models: board id, model text, spare part number and speed in
// Mb/s. The trap objects take the spare part number of the model their board's description
// names.
#pragma once

#include <cstdint>
#include <span>

struct nic_model {
  const char* board_id;    // 10 bytes in the maker's table
  const char* model;       // 20
  const char* spare_part;  // 20
  uint32_t speed;
};

std::span<const nic_model> nic_models();
