// The value images of the object families.
#include "agents/fca/images.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "agentlib/command.h"
#include "agentlib/registry.h"
#include "platform/dev/le.h"
#include "platform/root.h"
#include "platform/shell.h"

namespace {

// Written where a value is not available: byte_or_none() and word_or_none() map 0xFF and 0xFFFF to
// it, and hours() passes it through.
constexpr std::uint32_t NONE = 0xFFFFFFFF;  // -1
constexpr std::uint32_t MIB_REVISION_MAJOR = 1;
constexpr std::uint32_t MIB_REVISION_MINOR = 19;
// Compared with the drive's status in physical_image(), where it selects the carry-over from the
// existing object.
constexpr std::uint8_t FAILED_DRIVE = 6;
constexpr const char* MODULE_PURPOSE = "Fibre Channel Controller Agent";
constexpr const char* DEFAULT_MODULE_NAME = "VZP agent for Unixware 7";
constexpr const char* DEFAULT_MODULE_VERSION = "00.00";
constexpr int DATE_LENGTH = 7;  // of zeros: no date

// What a failed drive keeps of its last image: the values that say which drive it is and
// how it was attached, which it may no longer answer.
constexpr int failed_drive_keeps[] = {2, 3, 4, 37, 40, 41, 42, 44, 45, 46, 47, 48, 49, 50, 51};
// Attribute indexes count from 0 in the order physical_image() writes: box 0, id 1, model 2,
// firmware 3, bay 4, status 5, reallocations 6, reference hours 7. Inserting a value there shifts
// this index and those in failed_drive_keeps.
constexpr int PHY_REFERENCE_HOURS = 7;

// Rounds down, so 119 minutes give 1 hour. NONE has to be tested first, since dividing it would
// yield 71582788, which looks like a real reading.
std::uint32_t hours(std::uint32_t minutes) { return minutes == NONE ? NONE : minutes / 60; }

// The first line of a package listing that holds word, without its line end.
std::string listing_line(const char* word) {
  // word is put into the shell command unquoted, so it must be a plain literal, as both callers
  // pass.
  std::string command = tvk::shell_quote(tvk::command_path("pkginfo")) + " -l tvgstor 2>/dev/null|grep " + word;
  char output[512];
  // A non-zero result gives an empty line, in which the callers find nothing and so keep their
  // defaults.
  if (run_command(command.c_str(), output, sizeof output) != 0) return {};
  std::string line(output);
  return line.substr(0, line.find('\n'));
}

}  // namespace

// -1 marks an attribute for which bytes() has not recorded a length.
fca_image::fca_image(const fca_group& group) : group_(group) { std::fill(std::begin(lengths_), std::end(lengths_), -1); }

// Hands out the slot of the next attribute and moves the cursor past it. Slots lie back to back in
// the group's attribute order, so the image functions must supply values in exactly that order.
// Past the last attribute it returns nullptr and leaves *size alone.
std::uint8_t* fca_image::next_value(int* size) {
  if (next_ >= static_cast<int>(group_.attributes.size())) return nullptr;
  *size = group_.attributes[static_cast<std::size_t>(next_)].size;
  std::uint8_t* at = data_ + at_;
  at_ += *size;
  ++next_;
  return at;
}

// A slot smaller than four bytes is left unwritten but still used up, so the values after it stay
// aligned with their attributes.
fca_image& fca_image::number(std::uint32_t value) {
  int size = 0;
  if (std::uint8_t* at = next_value(&size); at != nullptr && size >= 4) tvk::le_put32(at, value);
  return *this;
}

// Widening alone would turn the byte 0xFF into 255; here it becomes 0xFFFFFFFF, while 100 stays
// 100.
fca_image& fca_image::byte_or_none(std::uint8_t value) { return number(value == 0xFF ? NONE : value); }

fca_image& fca_image::word_or_none(std::uint16_t value) { return number(value == 0xFFFF ? NONE : value); }

// Copies at most the smaller of max and the slot size, and no terminator. value may lack a
// terminator if it holds that many characters.
fca_image& fca_image::text(const char* value, int max) {
  int size = 0;
  if (std::uint8_t* at = next_value(&size); at != nullptr)
    std::memcpy(at, value, strnlen(value, static_cast<std::size_t>(std::clamp(max, 0, size))));
  return *this;
}

fca_image& fca_image::bytes(const void* value, int n) {
  int size = 0;
  // Taken before next_value() advances next_, so that the length is recorded for this attribute
  // and not the following one.
  const int index = next_;
  if (std::uint8_t* at = next_value(&size); at != nullptr) {
    n = std::clamp(n, 0, size);
    // The test lets callers pass nullptr with a length of 0, which memcpy does not allow.
    if (n > 0) std::memcpy(at, value, static_cast<std::size_t>(n));
    lengths_[index] = n;
  }
  return *this;
}

void misc_image(fca_image* m, const FcaList& list, int poll_interval) {
  m->number(MIB_REVISION_MAJOR).number(MIB_REVISION_MINOR).number(list.overall_condition);
  m->number(static_cast<std::uint32_t>(poll_interval));
}

// name must hold 256 bytes and version 7. Both receive their defaults first, which stay when the
// package listing yields no usable line.
void fca_module_text(char* name, char* version) {
  std::snprintf(name, 256, "%s", DEFAULT_MODULE_NAME);
  std::string line = listing_line("NAME");
  if (std::size_t at = line.find("NAME"); at != std::string::npos) {
    // Steps over the word itself, then over blanks and colons: "NAME:  Agent" leaves "Agent".
    at += 4;
    while (at < line.size() && (line[at] == ' ' || line[at] == ':')) ++at;
    std::snprintf(name, 256, "%s", line.c_str() + at);
  }
  // Six characters from two before the first '.': "VERSION:  07.74" gives "07.74".
  std::snprintf(version, 7, "%s", DEFAULT_MODULE_VERSION);
  line = listing_line("VERSION");
  // With the dot at position 0 or 1 the copy starts at the beginning of the line, because dot - 2
  // would wrap round to a huge unsigned position.
  if (std::size_t dot = line.find('.'); dot != std::string::npos)
    std::snprintf(version, 7, "%s", line.substr(dot >= 2 ? dot - 2 : 0, 6).c_str());
}

void common_image(fca_image* m, int index, const char* name, const char* version) {
  static constexpr std::uint8_t no_date[DATE_LENGTH] = {};
  m->number(static_cast<std::uint32_t>(index)).text(name, 255).text(version, 6);
  // The date goes through bytes() so that its seven zeros count as a value of length 7; text()
  // would stop at the first zero.
  m->bytes(no_date, DATE_LENGTH).text(MODULE_PURPOSE, 255);
}

void host_image(fca_image* m, const FcaHost& h) {
  m->number(h.index).number(h.slot).number(h.model).number(h.status).number(h.condition);
  m->text(h.wwn, 18);
  std::uint8_t boxes[2 * FCA_BOX_LIST_SIZE];
  // Element 0 holds the number of entries that follow. The limit keeps a larger count from
  // overrunning the local array.
  const int count = std::min<int>(h.boxes[0], FCA_BOX_LIST_SIZE);
  for (int i = 0; i < count; ++i) tvk::le_put16(boxes + 2 * i, h.boxes[1 + i]);
  // Two bytes per box number, so three boxes give a value of 6 bytes.
  m->bytes(boxes, 2 * count).number(h.overall_condition);
  // The empty value records length 0 and uses up its slot, so that the location lands in the next
  // one.
  m->bytes(nullptr, 0).text(h.location, 128);
}

void controller_image(fca_image* m, const FcaController& c) {
  m->number(c.box).number(c.io_slot).number(c.model).text(c.firmware, 4).number(c.status).number(c.condition);
  m->text(c.product_revision, 2).text(c.wwn, 16).text(c.serial, 32);
  m->number(c.role).number(c.redundancy_type).number(c.redundancy_error);
  // The cast turns a blink time of -1 into NONE.
  m->number(static_cast<std::uint32_t>(c.blink_time)).number(c.rebuild_priority).number(c.expand_priority);
}

void accelerator_image(fca_image* m, const FcaAccelerator& a) {
  m->number(a.box).number(a.io_slot).number(a.status).number(a.bad_data).number(a.error_code);
  m->number(a.battery).number(a.read_errors).number(a.write_errors).number(a.condition);
  m->number(a.write_cache).number(a.read_cache).text(a.serial, 32).number(a.total_memory);
}

void logical_image(fca_image* m, const FcaLogical& d) {
  m->number(d.box).number(d.number).number(d.fault_tolerance).number(d.status);
  m->number(static_cast<std::uint32_t>(d.auto_reliability)).byte_or_none(d.percent_rebuild).number(d.has_accelerator);
  // Both lists carry their count in element 0 and their data from element 1; the count is limited
  // before it is used as a length.
  m->bytes(d.available_spares + 1, std::min<int>(d.available_spares[0], FCA_AVAILABLE_SPARES));
  m->number(d.size).bytes(d.data_ids + 1, std::min<int>(d.data_ids[0], 32));
  // A maximum of 0 copies nothing, but the call must stay to step over this attribute's slot.
  m->number(d.condition).number(d.stripe_size).text("", 0);
  m->number(static_cast<std::uint32_t>(d.blink_time)).number(d.rebuilding);
}

// Writes the whole image from the current data first, then, for a failed drive with an existing
// object, puts the old identity and attachment values back over it. existing may be nullptr;
// otherwise its items must follow the same attribute order.
void physical_image(fca_image* m, const FcaPhysical& d, const OBJECT_T* existing) {
  const FcaDriveCounters& c = d.counters;
  m->number(d.box).number(d.id).text(d.model, 40).text(d.firmware, 8).number(d.bay).number(d.status);
  m->number(c.reallocations).number(hours(c.reference_minutes));
  // Wide counters go out as two attributes, the high half before the low one.
  m->number(c.reads_high).number(c.reads).number(c.writes_high).number(c.writes);
  m->number(c.seeks_high).number(c.seeks).number(c.hard_read_errors).number(c.read_retries);
  m->number(c.hard_write_errors).number(c.write_retries).number(c.seek_errors_high).number(c.seek_errors);
  m->word_or_none(c.spin_up);
  // Takes one slot per array element, so the array's length also determines the indexes of all
  // later attributes.
  for (std::uint8_t f : d.function_tests) m->byte_or_none(f);
  m->word_or_none(c.other_timeouts).word_or_none(c.read_failures).word_or_none(c.write_failures);
  m->word_or_none(c.format_errors).number(c.not_ready).number(d.has_monitoring).number(d.condition);
  m->number(c.hot_plugs).word_or_none(c.media_errors).number(c.hardware_errors);
  m->word_or_none(c.aborted_commands).word_or_none(c.spin_up_errors).word_or_none(c.bad_target_errors);
  m->number(d.size).number(c.bus_faults).number(d.hot_plug).number(d.placement).number(d.bus);
  m->text(d.serial, 40).number(d.pre_failure).number(d.width).number(d.speed).number(d.failure_code);
  m->number(d.smart_status).number(static_cast<std::uint32_t>(d.blink_time)).number(d.rotation);
  m->number(d.type).number(d.sata_version);
  if (d.status != FAILED_DRIVE || existing == nullptr) return;
  const ITEM_T* items = object_items(existing);
  // Copies the attribute's full size from the old item; indexes beyond the existing object's item
  // count are skipped.
  for (int index : failed_drive_keeps)
    if (index < existing->item_count)
      std::memcpy(m->value(index), item_value(&items[index]),
                  m->group().attributes[static_cast<std::size_t>(index)].size);
  // Replaces the hours computed above, so a failed drive reports none.
  tvk::le_put32(m->value(PHY_REFERENCE_HOURS), NONE);
}

// The thresholds translate their "none" markers, while the exceeded flags are written as they are.
void threshold_image(fca_image* m, const FcaPhysical& d) {
  m->number(d.box).number(d.id).number(static_cast<std::uint32_t>(d.threshold_reallocations));
  m->word_or_none(d.threshold_spin_up);
  for (std::uint8_t f : d.threshold_function_tests) m->byte_or_none(f);
  for (std::uint8_t e : d.exceeded) m->number(e);
}

// The replaced drive's bay and bus and the rebuild percentage may be absent, hence 0xFF becomes
// NONE for these.
void spare_image(fca_image* m, const FcaSpare& s) {
  m->number(s.box).number(s.id).number(s.status).byte_or_none(s.replaced_bay).byte_or_none(s.percent_rebuild);
  m->number(s.condition).number(s.bus).number(s.bay).byte_or_none(s.replaced_bus);
}

void chassis_image(fca_image* m, const FcaBox& b) {
  m->number(b.number).number(b.connection_type).text(b.serial, 32).text(b.name, 32);
  m->text(b.system_board_serial, 24).text(b.system_board_revision, 8);
  m->text(b.power_board_serial, 24).text(b.power_board_revision, 8);
  m->text(b.scsi_board_serial, 24).text(b.scsi_board_revision, 8);
  m->number(b.overall_condition).number(b.power_condition).number(b.fan_condition);
  m->number(b.temperature_condition).number(b.controller_condition).number(b.logical_condition);
  m->number(b.physical_condition).number(b.time).number(b.model).number(b.backplane_condition);
  m->number(b.io_module_type);
}

// i is not checked here or in the other per-box images below; the caller must keep it within the
// box's array.
void ioslot_image(fca_image* m, const FcaBox& b, int i) {
  m->number(b.number).number(b.io_slots[i].number).number(b.io_slots[i].controller_type);
}

void supply_image(fca_image* m, const FcaBox& b, int i) {
  const FcaPowerSupply& s = b.supplies[i];
  m->number(b.number).number(s.number).number(s.bay).number(s.status).number(s.ups_status).number(s.condition);
  m->text(s.serial, 24).text(s.board_revision, 8).text(s.firmware_revision, 8);
}

void fan_image(fca_image* m, const FcaBox& b, int i) {
  const FcaFan& f = b.fans[i];
  m->number(b.number).number(f.number).number(f.status).number(f.condition).number(f.location);
  m->text(f.serial, 24).text(f.board_revision, 8);
}

void temperature_image(fca_image* m, const FcaBox& b, int i) {
  const FcaTemperature& t = b.temperatures[i];
  m->number(b.number).number(t.number).number(t.status).number(t.condition).number(t.location);
  // The reading, limit and hysteresis go out as stored, with no conversion of units.
  m->number(t.value).number(t.limit).number(t.hysteresis);
}

void backplane_image(fca_image* m, const FcaBox& b, int i) {
  const FcaBackplane& p = b.backplanes[i];
  m->number(b.number).number(p.number).text(p.firmware, 4).number(p.drive_bays).number(p.duplex);
  m->number(p.condition).number(p.version).text(p.vendor, 8).text(p.model, 16);
  m->number(p.fan_status).number(p.temperature_status).number(p.power_status).text(p.serial, 40);
  m->number(p.placement).number(p.board_revision).number(p.speed);
}

void fibre_image(fca_image* m, const FcaFibreAttachment& a) {
  m->number(a.index).number(a.host_index).number(a.host_port).number(a.device_type);
  m->number(a.device_index).number(a.device_port);
}

// All values go through number(), so a 0xFF here is written as 255 and not as NONE.
void scsi_image(fca_image* m, const FcaScsiAttachment& a) {
  m->number(a.index).number(a.controller).number(a.port).number(a.target).number(a.lun);
  m->number(a.box).number(a.io_slot).number(a.path_status).number(a.path_condition);
}
