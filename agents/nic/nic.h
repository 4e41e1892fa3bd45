// What the network interface agent's units share: its registry directories and the init
// flag, which is set while the adapter tables are built and the first poll runs.
#pragma once

// "<nic registry root>/nic", the agent's directory, and "<root>/transmission", which the
// agent creates and leaves empty.
const char* nic_directory();
const char* transmission_directory();

// 1 while the tables are built and during the first poll, else 0.
extern int nic_init_flag;
