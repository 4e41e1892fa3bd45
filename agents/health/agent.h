// The health agent's start-up, poll and clean-up hooks.
#pragma once

// Option -x: kept, and nothing the agent does depends on it.
extern int debug_level;
