// The standard equipment agent's start-up, poll and clean-up hooks and their settings.
#pragma once

// The EISA probe limits of options -e and -o (999 each unless given): the probe runs when
// o_limit is above 322 or e_limit above 130.
extern int e_limit;
extern int o_limit;
