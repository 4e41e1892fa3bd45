// The agent's traps.
#include "agents/fca/traps.h"

void fca_trap_checks(FcaList*) {
  // INCOMPLETE (status traps and their trap files are not raised yet)
}
