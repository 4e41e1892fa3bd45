// What the host agent uses of the agent runtime's process state and setters.
#pragma once

#include "agentlib/list.h"

extern list_node* object_list;
extern const char* prog_name;
extern int poll_interval;
extern unsigned char ignore_stop;

int set_poll_interval(int seconds);
int set_sets_enabled(int value);
int set_traps_enabled(int value);

// The hooks the runtime calls.
int agent_init(int argc, char** argv);
int agent_poll();
int agent_cleanup();
