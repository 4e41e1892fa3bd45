// Storage-system contents read through an active controller.
#include "agents/fca/contents.h"

int fca_read_backplane(FcaHandle*, FcaBox*, int) {
  // INCOMPLETE (backplane decoding from the bus parameters and page 0x87 comes with the
  // contents refresh; until then the backplanes keep their defaults)
  return 0;
}
