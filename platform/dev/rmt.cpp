// Simulator of the tape nodes "/dev/rmt/cCbBtTl0": a node that opens is a tape drive; its
// SDI request carries a CDB to the target the section "[target]" answers (scsi_target.cpp).
#include <cerrno>

#include "platform/dev/le.h"
#include "platform/dev/sim.h"
#include "platform/dev/tape.h"

namespace tvk {

int rmt_ioctl(dev_call& call) {
  using namespace tape;
  if (call.request != SDI_SEND) return ENOTTY;
  if (call.block.size() != SDI_REQUEST_SIZE) return EINVAL;
  const std::uint8_t* r = call.block.data();
  if (le_get32(r + SDI_TYPE) != SDI_COMMAND || le_get16(r + SDI_DIRECTION) != SDI_FROM_DEVICE)
    return EINVAL;
  std::size_t cdb_length = le_get32(r + SDI_CDB_LENGTH);
  std::size_t length = le_get32(r + SDI_DATA_LENGTH);
  if (cdb_length == 0 || cdb_length > MAX_CDB) return EINVAL;
  std::span<std::uint8_t> cdb = dev_mapped(call, SDI_CDB, cdb_length);
  std::span<std::uint8_t> data = dev_mapped(call, SDI_DATA, length);
  if (cdb.size() != cdb_length || data.size() != length) return EFAULT;
  return scsi_target_reply(call.state, state_section(call.state, "target", ""), cdb, data);
}

}  // namespace tvk
