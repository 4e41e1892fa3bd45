// The host agent's registry directory, shared by its groups.
#pragma once

// "<foundation registry root>/host".
const char* host_directory();
