// The collection driver: the collectors of the agent in the order they must run.
#include "agents/stdeq/collect.h"

#include <unistd.h>

#include <cstdio>

#include "agentlib/agent/lock.h"
#include "agentlib/agent/runtime.h"
#include "agentlib/files.h"
#include "agentlib/hw/smbios.h"
#include "agentlib/log.h"
#include "agents/stdeq/boardid.h"
#include "agents/stdeq/cpu.h"
#include "agents/stdeq/cpu_cache.h"
#include "agents/stdeq/eisa_config.h"
#include "agents/stdeq/ident.h"
#include "agents/stdeq/memodule.h"
#include "agents/stdeq/micropatch.h"
#include "agents/stdeq/misc.h"
#include "agents/stdeq/pci_objects.h"
#include "agents/stdeq/ports.h"
#include "agents/stdeq/reads.h"
#include "agents/stdeq/romdate.h"
#include "agents/stdeq/security.h"
#include "agents/stdeq/sinfo.h"
#include "agents/stdeq/smbios_decode.h"
#include "agents/stdeq/stdeq.h"

namespace {

// Rebuilds the agent's object tree and fills it in one pass over a table of collector functions.
// build_registry prepares the directory, cancels the alarm, then runs the misc object, the table
// and the common objects, stopping at the first failure. collect_system_info walks the table from
// top to bottom, and each entry says whether its failure ends the pass. The small functions ahead
// of the table adapt calls with other signatures or preconditions to the plain int() form it
// holds.
int require_root() {
  if (stdeq_real_uid() == 0) return 0;
  write_log(stderr, "You must be root to run this utility\n");
  return -1;
}

int require_maker_signature() {
  if (check_maker_signature() == 0) return 0;
  write_log(stderr, "Cannot run this utility on a non-Torvek machine\n");
  return -1;
}

int set_database() { return set_boardid_file("/opt/torvek/server/etc/tvkbssa.txt"); }

// The && skips the second object when the first cannot be made. Either null gives -1, which ends
// the pass.
int create_sinfo_objects() {
  return sinfo_object(ROW_CREATE) != nullptr && sinfo1_object(ROW_CREATE) != nullptr ? 0 : -1;
}

// Decoding has to come first: smbios_cpu_status looks processor rows up by name and updates only
// those that exist. A machine without SMBIOS counts as success.
int smbios_processors() {
  if (smbios_present() == 0) return 0;
  decode_smbios_processors();
  return smbios_cpu_status(smbios_processor_list());
}

// A nonzero eisa_unavailable skips the read and still gives 0.
int eisa_configuration() { return eisa_unavailable == 0 ? read_eisa_config() : 0; }

// Stands last in the table, so both objects are written again once the other collectors have run.
int write_sinfo_objects() {
  sinfo_object(ROW_WRITE);
  sinfo1_object(ROW_WRITE);
  return 0;
}

struct collect_step {
  const char* what;
  int (*run)();
  bool fails;  // a failure ends the pass; other results are ignored
};

// The order is the system's: later collectors read what earlier ones stored (the board
// database, the system information object, the EISA slots, the processors).
constexpr collect_step collect_steps[] = {
    {.what = "root", .run = require_root, .fails = true},
    {.what = "maker signature", .run = require_maker_signature, .fails = true},
    {.what = "board database", .run = set_database, .fails = false},
    {.what = "system information objects", .run = create_sinfo_objects, .fails = true},
    {.what = "service number", .run = collect_service_number, .fails = false},
    {.what = "machine identification", .run = collect_machine_id, .fails = false},
    {.what = "keyboard", .run = collect_keyboard, .fails = false},
    {.what = "system ROM", .run = collect_system_rom, .fails = false},
    {.what = "ROM date and flash ROM", .run = collect_rom_date, .fails = false},
    {.what = "ISA CMOS", .run = collect_isa_cmos, .fails = false},
    {.what = "security features", .run = security_features, .fails = false},
    {.what = "serial and parallel ports", .run = collect_ports, .fails = false},
    {.what = "diskette drives", .run = collect_diskettes, .fails = false},
    {.what = "fixed disks", .run = collect_fixed_disks, .fails = false},
    {.what = "PCI scan", .run = readPciInfo, .fails = false},
    {.what = "SMBIOS processors", .run = smbios_processors, .fails = false},
    {.what = "EISA configuration", .run = eisa_configuration, .fails = false},
    {.what = "micro-patches", .run = collect_micro_patches, .fails = true},
    {.what = "memory modules", .run = collect_memory, .fails = false},
    {.what = "processor caches", .run = processor_caches, .fails = false},
    {.what = "display adapter", .run = get_display_adapter, .fails = false},
    {.what = "server system id", .run = collect_server_system_id, .fails = false},
    {.what = "system product id", .run = collect_system_product_id, .fails = false},
    {.what = "SMBIOS version", .run = set_smbios_version, .fails = false},
    {.what = "system information rewrite", .run = write_sinfo_objects, .fails = false},
};

}  // namespace

int collect_system_info() {
  // A step without the fails mark may return nonzero and the walk goes on, so a result of 0 does
  // not mean that every collector succeeded.
  for (const auto& step : collect_steps)
    if (step.run() != 0 && step.fails) return -1;
  return 0;
}

int build_registry() {
  // The path must be formatted first, because the next two calls delete and recreate whatever
  // stdeq_dir names.
  stdeq_format_dir();
  remove_agent_tree(stdeq_dir);
  make_dirs(stdeq_dir, 1);
  alarm(0);
  // The || chain stops at the first nonzero result, so the common objects are made only after a
  // pass that was not cut short.
  if (misc_object() != 0 || collect_system_info() != 0 || common_objects() != 0) return -1;
  // An interval of 0 would leave the alarm off, since alarm(0) only cancels.
  alarm(static_cast<unsigned>(poll_interval));
  return 0;
}
