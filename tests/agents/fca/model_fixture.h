// The configuration model built over simulated host controllers and storage systems.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agents/fca/model.h"
#include "tests/agents/fca/fca_fixture.h"

namespace fca_test {

// The configuration model over simulated host controllers and storage systems.
class model_fixture : public fixture {
 protected:
  void TearDown() override;
  // A vasa host controller whose node n reaches the array controller in slots[n] (slot 0
  // when none is given) of systems[n], when that is not empty. Written again when the path
  // is in the table already.
  void host(const std::string& path, const std::vector<std::string>& systems, std::uint32_t slot = 3,
            const std::vector<int>& slots = {});
  // A rebuild as the cycle makes it after an event.
  int rebuild();
  // The storage system of a serial number, nullptr when none.
  FcaBox* box_of(const std::string& serial) const;

  FcaList list{};
  log_capture log;
};

}  // namespace fca_test
