// The hooks an agent defines, empty, for tests that run the runtime's units in-process.
#include "agentlib/agent/runtime.h"

list_node* object_list = nullptr;
int agent_init(int, char**) { return 0; }
int agent_poll() { return 0; }
int agent_cleanup() { return 0; }
