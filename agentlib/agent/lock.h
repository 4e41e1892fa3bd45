// The single-instance lock of an agent, and the rule it decides at the end: only the
// installation's copy of an agent (the process that holds the lock) may remove registry
// files it did not make in this run, such as its whole directory or the rows an earlier run
// left behind. A second copy that is refused, or a start that fails before the lock is
// taken, leaves the running copy's files alone.
#pragma once

#include <string>

// The lock file of a program: "/var/run/<program>.lock", a system path (under the platform
// root, so every installation has its own).
std::string instance_lock_path(const char* program);

// Takes the lock of prog_name (creating the file and its directories) and holds it until
// the process ends or release_instance_lock. Call it in agent_init after the options and
// before the first registry file is made. 0 when this process holds the lock now (also when
// it already did); -1 when another process holds it (nothing is logged: the agent says
// "Already Running" and fails its start). A lock file that cannot be made or locked for
// another reason does not keep the agent from starting: 0, and the process counts as the
// installation's copy.
int take_instance_lock();

// Closes this process's descriptor of the lock. It never unlocks explicitly: a child that
// the agent forked shares the lock, and calling this in the child leaves the agent's lock
// in place (a child that outlives the agent must call it, or no new copy can start).
void release_instance_lock();

// 1 when this process is the installation's copy of the agent (take_instance_lock gave 0),
// else 0: the lock was refused, or never taken (the start failed before it). The answer
// stays after release_instance_lock, so a clean-up may release first.
int owns_registry();

// remove_tree of the path (agentlib/files.h) when owns_registry(), else nothing. The
// clean-up's way to remove a directory or a pattern: 0, or -1 when something that exists
// could not be removed. Files of the agent's own object_list need no such guard:
// delete_object removes only what this process created.
int remove_agent_tree(const char* path);
