// The model's event check and refresh.
#include "agents/fca/refresh.h"

int fca_event_check(FcaList*) {
  // INCOMPLETE (event notifications are not read yet: no event, no change)
  return 0;
}

int fca_refresh(FcaList*) {
  // INCOMPLETE (statuses, conditions, host storage-system lists and attachments are not
  // refreshed yet: the model keeps what its build read)
  return 0;
}
