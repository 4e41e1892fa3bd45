// What the agent's fuzz targets share: a private installation root, made once per process
// and removed at its exit, with the agent's directory and its system information object.
#pragma once

#include <string>

// Makes the root under /tmp (named after the target), sets TVK_ROOT and prog_name, and
// creates the agent's directory and system information object; ends the process when it
// cannot. Later calls do nothing. The root's directory.
const std::string& fuzz_prepare_root(const char* name);

// Deletes every row but the system information object, files included.
void fuzz_drop_rows();
