/*
 * Composes the text files that stand for a simulated SCSI subsystem and clears the agent's
 * process-wide state around each test. The free functions return pieces of text, which the write
 * methods store below root_, where the agent's code then finds them as device files.
 * start_subsystem goes on to build the controller lists and counts from the table, and polls then
 * runs collection cycles. Because the agent keeps its state in globals, TearDown has to reset each
 * unit or one test would leak into the next.
 */
#include "tests/agents/scsi/scsi_fixture.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "agentlib/agent/runtime.h"
#include "agentlib/build.h"
#include "agentlib/hw/rom.h"
#include "agents/scsi/agent_objects.h"
#include "agents/scsi/cd.h"
#include "agents/scsi/controller.h"
#include "agents/scsi/disk.h"
#include "agents/scsi/poll.h"
#include "agents/scsi/sdi.h"
#include "agents/scsi/tape.h"
#include "platform/fs.h"

namespace scsi_test {

std::string edt_entry(int type, int controller, int target, const std::string& text, int lun,
                      int bus) {
  std::string s = "[entry]\ntype = " + std::to_string(type) +
                  "\ncontroller = " + std::to_string(controller) +
                  "\ntarget = " + std::to_string(target) + "\nlun = " + std::to_string(lun) +
                  "\nbus = " + std::to_string(bus) + "\n";
  // With no text the line is left out altogether, not written as an empty string.
  if (!text.empty()) s += "text = \"" + text + "\"\n";
  return s;
}

std::string adapter_entry(const std::string& driver, int controller) {
  // For "tvksc" and 0 the text is "(tvksc,0) adapter", so a search for the prefix "(tvksc," finds
  // it.
  return edt_entry(3, controller, 7, "(" + driver + "," + std::to_string(controller) + ") adapter");
}

std::string box_entry(int controller, int target) {
  // Shares type 3 with the adapters, so only the text tells them apart; its two blanks are part of
  // what the box count looks for.
  return edt_entry(3, controller, target, "TORVEK  QUARLENT 4UAI");
}

std::string unit_entry(int controller, int target, int type) {
  return edt_entry(type, controller, target, "unit");
}

std::string inquiry_value(int type, const std::string& vendor, const std::string& product,
                          const std::string& revision, int flags) {
  auto padded = [](std::string text, std::size_t size) {
    // Pads short text with blanks and also cuts text that is too long, so later fields keep their
    // offsets.
    text.resize(size, ' ');
    return "\"" + text + "\"";
  };
  char head[64];
  // Type 8 with the default flags gives "08 00 03 02 5B 00 00 32 ", the eight bytes ahead of the
  // vendor field.
  std::snprintf(head, sizeof head, "%02X 00 03 02 5B 00 00 %02X ", type, flags);
  return head + padded(vendor, 8) + " " + padded(product, 16) + " " + padded(revision, 4);
}

void scsi_fixture::SetUp() {
  // The default action of SIGALRM would end the whole test process.
  signal(SIGALRM, SIG_IGN);
  setenv("TVK_SDI_PAUSE_MS", "0", 1);
  setenv("TVK_SDI_RETRY_MS", "0", 1);
  prog_name = "tvgscsid";
  poll_interval = 30;
  sets_disabled = 0;
  traps_disabled = 0;
  registry_ = tvk::build.registry_root;
  tvk::fs_chdir(registry_.c_str());
}

void scsi_fixture::TearDown() {
  // Cancels a pending alarm before the state it might touch is taken down.
  alarm(0);
  agent_cleanup();
  // Leaves the registry directory while root_ still exists, since members are destroyed only after
  // TearDown.
  chdir("/");
  close_rom_device();
  sdi_reset();
  controller_reset();
  agent_objects_reset();
  disk_reset();
  cd_reset();
  tape_reset();
  poll_reset();
  poll_interval = 30;
  unsetenv("TVK_SDI_PAUSE_MS");
  unsetenv("TVK_SDI_RETRY_MS");
}

void scsi_fixture::write_edt(const std::vector<std::string>& entries) {
  std::string text = "[sdi]\ndevice = 0x00C80000\n";
  for (const auto& e : entries) text += e;
  write_file("/dev/sdi", text);
}

void scsi_fixture::start_subsystem(const std::vector<std::string>& entries) {
  write_edt(entries);
  build_controller_lists();
  tvksc_count = count_tvksc_hbas();
  adst70_count = count_adst70_hbas();
  box_count = count_box_enclosures();
}

void scsi_fixture::polls(int n) {
  for (int i = 0; i < n; ++i) collect();
}

void scsi_fixture::write_adapter(int controller, const std::string& state) {
  // Looks for the exact spelling "driver = " anywhere in the state; without it a tvksc device
  // section is put in front.
  std::string text = state.find("driver = ") == std::string::npos ? "[device]\ndriver = tvksc\n" + state : state;
  write_file("/dev/hba/c" + std::to_string(controller) + "b0t7", text);
}

std::string scsi_fixture::working(int slot, int bus, std::uint32_t board, std::uint32_t base) {
  char text[200];
  std::snprintf(text, sizeof text,
                "[information]\nslot = %d\nbus = %d\nboard = 0x%08X\nbase = 0x%X\nworking = 1\n",
                slot, bus, board, base);
  return text;
}

void scsi_fixture::write_rom(const std::string& variables) { write_file("/dev/vrom", variables); }

void scsi_fixture::write_file(const std::string& system_path, const std::string& text) {
  // A fatal assertion returns only from this helper; the calling test runs on.
  ASSERT_TRUE(tvk::test::write_file(root_ / system_path, text)) << system_path;
}

OBJECT_T* scsi_fixture::registry_file(const std::string& name) {
  return read_object((registry_ + "/" + name).c_str());
}

bool scsi_fixture::registry_exists(const std::string& name) const {
  return std::filesystem::exists(root_ / (registry_ + "/" + name));
}

std::string scsi_fixture::mailed() const { return tvk::test::read_file(root_ / "/var/mail/root"); }

OBJECT_T* row(const std::string& name) { return find_object(&object_list, 0, name.c_str()); }

uint32_t value_u32(const OBJECT_T* object, int index) {
  if (object == nullptr) {
    // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
    // and a recognisable number returned instead of reading through null.
    ADD_FAILURE() << "no object";
    return 0xDEADBEEF;
  }
  return item_get_u32(&object_items(object)[index]);
}

std::string value_text(const OBJECT_T* object, int index) {
  if (object == nullptr) {
    ADD_FAILURE() << "no object";
    return "<absent>";
  }
  return std::string(item_text(&object_items(object)[index]));
}

}  // namespace scsi_test
