// The program entry of every agent.
#include "agentlib/agent/runtime.h"

int main(int argc, char** argv) { agent_main(argc, argv); }
