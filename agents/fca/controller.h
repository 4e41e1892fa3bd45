// An array controller at every refresh, through each path that reaches it: its status from
// the states of its paths, what identify controller, the accelerator status and the
// controller parameters say through the first alive path, the partner placeholder, the
// conditions, and through an active controller the storage system's contents.
#pragma once

#include <cstdint>

#include "agents/fca/model.h"

inline constexpr std::uint8_t FCA_ROLE_ACTIVE = 3;
inline constexpr std::uint8_t FCA_ROLE_STANDBY = 4;
inline constexpr std::uint8_t FCA_CNTLR_OK = 2;
inline constexpr std::uint8_t FCA_CNTLR_OFFLINE = 4;
inline constexpr std::uint8_t FCA_CNTLR_DEGRADED_PATH = 5;

// The controller in the path's slot, through the path (whose state is set): identify holds
// the path's identify controller reply, nullptr when the path is dead. Also rolls up the
// storage system's controller and overall conditions. 0 or the first failure.
int fca_refresh_controller(FcaList* list, FcaBox* box, FcaPath* path, const std::uint8_t* identify);

// Identify controller's codes.
bool fca_is_standby(const std::uint8_t* identify);
std::uint8_t fca_redundancy_type(std::uint8_t code);
std::uint8_t fca_redundancy_error(std::uint8_t code);
// Controller parameters' rebuild and expand priorities.
std::uint8_t fca_priority(std::uint8_t code);

// The accelerator's values from the accelerator status reply (512 bytes); *map gets the
// logical drives it caches (bit number - 1), none when it has no status.
void fca_accelerator_from(FcaAccelerator* accelerator, std::uint32_t* map, const std::uint8_t* reply);
std::uint8_t fca_accelerator_error(std::uint16_t code);
// Battery status of n batteries with the charged and failed ones as bits.
std::uint8_t fca_battery_status(std::uint16_t n, std::uint16_t charged, std::uint16_t failed);
// A controller's condition from its status and its accelerator's condition.
std::uint8_t fca_controller_condition(std::uint8_t status, std::uint8_t accelerator_condition);
