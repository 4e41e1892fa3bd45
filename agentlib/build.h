// The package build of the runtime, fixed at compile time: each package (foundation,
// server, storage, network interface) links its own build of the library.
#pragma once

#ifndef TVK_PACKAGE_ID
#error "TVK_PACKAGE_ID must name the package build (0 foundation, 1 server, 2 storage, 3 nic)"
#endif

namespace tvk {

enum class package { foundation = 0, server = 1, storage = 2, nic = 3 };

struct build_traits {
  package pkg;
  const char* name;           // package word: "foundation", "server", "storage", "nic"
  const char* registry_root;  // registry directory of the package
  const char* package_dir;    // directory whose ftok keys the package queue
  int project_id;             // ftok project id of the package queue
  bool record_in_place;       // registry write without truncation, mode 02640, 21 reads
  int poll_retries;           // calls after a failed poll before the agent ends
  bool attach_trace;          // "before/after smux connect" lines around attach_peer
  const char* trap_format;    // trap text: number, agent text
  const char* mail_command;   // where a trap text goes while no SMUX daemon is attached
  bool trap_path;             // trap packets carry the object's path
};

inline constexpr build_traits build_table[] = {
    {.pkg = package::foundation,
     .name = "foundation",
     .registry_root = "/var/spool/torvek/foundation/registry",
     .package_dir = "/opt/torvek/foundation",
     .project_id = 90915,
     .record_in_place = true,
     .poll_retries = 0,
     .attach_trace = true,
     .trap_format = "Foundation Agents Trap-ID=%d\n\n%s",
     .mail_command = "/bin/mailx -s 'Quenro Management Agents Trap Alert' root",
     .trap_path = false},
    {.pkg = package::server,
     .name = "server",
     .registry_root = "/var/spool/torvek/server/registry",
     .package_dir = "/opt/torvek/server",
     .project_id = 90916,
     .record_in_place = true,
     .poll_retries = 6,
     .attach_trace = false,
     .trap_format = "Server Agents Trap-ID=%d\n\n%s",
     .mail_command = "/bin/mailx -s 'Quenro Management Agents Trap Alert' root",
     .trap_path = false},
    {.pkg = package::storage,
     .name = "storage",
     .registry_root = "/var/spool/torvek/storage/registry",
     .package_dir = "/opt/torvek/storage",
     .project_id = 90917,
     .record_in_place = false,
     .poll_retries = 0,
     .attach_trace = false,
     .trap_format = "Storage Agents Trap-ID=%d\n\n%s",
     .mail_command = "/bin/mailx -s 'Quenro Management Agents Trap Alert' root",
     .trap_path = false},
    {.pkg = package::nic,
     .name = "nic",
     .registry_root = "/var/spool/torvek/nic/registry",
     .package_dir = "/opt/torvek/nic",
     .project_id = 90918,
     .record_in_place = false,
     .poll_retries = 0,
     .attach_trace = false,
     .trap_format = "NIC Agents Trap-ID = %d\n%s \n",
     .mail_command = "/bin/mailx -s 'Quenro Management Agent Trap Alert' root",
     .trap_path = true},
};

inline constexpr const build_traits& build = build_table[TVK_PACKAGE_ID];

}  // namespace tvk
