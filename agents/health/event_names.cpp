// The name tables of the event texts: locations, enclosure parts and the power and
// enclosure infrastructure states that a byte of an entry selects.
#include "agents/health/event_form.h"

namespace event_form {
namespace {

// Turns single bytes of an event entry into words for the event texts. Each array pairs byte
// values with texts, and a name_table at the end of the file joins it to the text used for the
// values it does not list. The renderer in event_text.cpp masks the byte, searches the rows for an
// equal index and takes the first match, so the order of rows is free but an index must not appear
// twice with different texts.
constexpr name location_rows[] = {
    {0, "System"},       {1, "System Board"},      {2, "I/O Board"},     {3, "CPU"},
    {4, "Memory"},       {5, "Storage"},           {6, "Removable Media"}, {7, "Power Supply"},
    {8, "Ambient"},      {9, "Chassis"},           {10, "Bridge Board"}, {11, "Management Board"},
    {12, "Backplane"},   {13, "Network Slot"},     {14, "Blade Slot"},
};
// Index 0 has an empty text of its own, so byte 0 adds nothing to the message, while an unlisted
// value such as 6 gives "Unknown". The next three tables treat 0 the same way.
constexpr name enclosure_part_rows[] = {
    {0, ""}, {1, "Enclosure"}, {2, "Power Module"}, {3, "Bus Bar"}, {4, "Breaker"},
    {5, "Power Subsystem"},
};
constexpr name power_line_rows[] = {
    {0, ""}, {1, "Line Over Voltage"}, {2, "Line Under Voltage"}, {3, "Line Hit"},
    {4, "Brown Out"}, {5, "AC Power Loss"},
};
constexpr name power_denial_rows[] = {
    {0, ""},
    {1, "Lost Redundant Power"},
    {2, "Not Enough Power"},
    {3, "Denied By Server Enclosure Management Board"},
    {4, "Denied By Power Enclosure Management Board"},
};
constexpr name misconfiguration_rows[] = {
    {0, ""},
    {1, "Load Balancing Wire Missing"},
    {2, "Too Many Power Enclosures"},
    {3, "Improperly Populated Power Bank"},
    {4, "DC-to-DC Configuration Invalid"},
};
constexpr name side_rows[] = {{0, "Unknown Location"}, {1, "Left Side"}, {2, "Right Side"}};
constexpr name switch_state_rows[] = {
    {0, "Unknown"},
    {1, "Powering up"},
    {2, "Micro-controller fault"},
    {3, "Power fault"},
    {4, "Over-current fault"},
    {5, "Fan 1 failed or removed"},
    {6, "Temperature at caution level"},
    {7, "Temperature at critical level"},
    {8, "RJ45 module missing"},
    {9, "Fan 2 failed or removed"},
};
// Byte 0 and an unlisted byte differ here: 0 gives "Unknown Location", 3 gives "Unknown".
constexpr name power_feed_rows[] = {{0, "Unknown Location"}, {1, "Power Bus A"}, {2, "Power Bus B"}};
// The byte counts slots from 0 and the text from 1, so byte 7 is "Chassis Slot8".
constexpr name infra_location_rows[] = {
    {0, "Chassis Slot1"},
    {1, "Chassis Slot2"},
    {2, "Chassis Slot3"},
    {3, "Chassis Slot4"},
    {4, "Chassis Slot5"},
    {5, "Chassis Slot6"},
    {6, "Chassis Slot7"},
    {7, "Chassis Slot8"},
    {8, "Server Blade Management Module"},
    {9, "Signal Backplane"},
    {10, "Power Backplane A"},
    {11, "Power Backplane B"},
    {12, "Interconnect Blade A"},
    {13, "Interconnect Blade B"},
    {14, "RJ45 10 East"},
    {15, "RJ45 10 West"},
    {16, "RJ45 6 East"},
    {17, "RJ45 6 West"},
    {18, "Unknown"},
};
constexpr name infra_component_rows[] = {
    {0, "xLR Management Controller"},
    {1, "FRU EEPROM"},
    {2, "Memory"},
    {3, "ICMB UART"},
    {4, "ROM"},
    {5, "LM75"},
    {6, "I2C Bus 0"},
    {7, "I2C Bus 1"},
    {8, "I2C Bus 2"},
    {9, "Software"},
    {10, "I2C Bus"},
    {11, "9544 Fuse Mux"},
    {12, "9555 Quick Switch"},
    {13, "9555 Sense"},
    {14, "9555 Enable"},
    {15, "9555 IO Expander"},
    {16, "9555 Mux"},
};
constexpr name infra_error_rows[] = {
    {0, "I2C Error"},         {1, "Interrupt Error"}, {2, "Invalid FRU Data"},
    {3, "POST Failure"},      {4, "Backup ROM Booted"}, {5, "Bus Error"},
    {6, "Stack Overflow"},    {7, "I2C Bus Timeout"}, {8, "Unknown I2C Error"},
};
// The gaps are deliberate lookups into the fallback: 3, 4, 10 and 11 give "Unknown Failure". Here
// 255 is a listed value, "No Error", and not the "Unknown" that the number fields make of it.
constexpr name power_supply_failure_rows[] = {
    {0, "General Failure"},
    {1, "BIST Failure"},
    {2, "Fan Failure"},
    {5, "EPROM Failure"},
    {6, "VREF Failure"},
    {7, "DAC Failure"},
    {8, "RAM Test Failed"},
    {9, "Voltage Channel Failure"},
    {12, "Give Up On Startup"},
    {13, "NVRAM Invalid"},
    {14, "Calibration Table Invalid"},
    {255, "No Error"},
};
// The side of a SAS enclosure; any other byte gives nothing, so its text begins with a blank.
constexpr name sas_side_rows[] = {{2, "External"}, {3, "Internal"}};
// The subject of a failed power module.
constexpr name power_module_rows[] = {
    {1, "A CPU Power Module has Failed"},
    {2, "A PCI Power Module has Failed"},
    {3, "An I/O Power Module has Failed"},
};
// The power bus of an unbalanced load (1 is bus A) and of a DC tolerance fault (0 is bus A).
constexpr name bus_a_1_rows[] = {{1, "Power Bus A"}};
// The opposite sense of the table above: byte 0 is bus A here and bus B there. Swapping the two
// tables in a form would name the wrong bus.
constexpr name bus_a_0_rows[] = {{0, "Power Bus A"}};
// A tripped fuse: bit 4 of its byte.
constexpr name fuse_rows[] = {{0x10, "B"}};

}  // namespace

// These constants can be used from other files only because event_form.h declares them extern;
// without that declaration a const at namespace scope stays private to its file. Each holds a
// span, not a copy, so the rows must have static storage, as they do.
const name_table location_names{location_rows, "Unknown"};
const name_table enclosure_part_names{enclosure_part_rows, "Unknown"};
const name_table power_line_names{power_line_rows, "Unknown"};
const name_table power_denial_names{power_denial_rows, "Unknown"};
const name_table misconfiguration_names{misconfiguration_rows, "Unknown"};
const name_table side_names{side_rows, "Unknown Location"};
const name_table switch_state_names{switch_state_rows, "Unknown"};
const name_table power_feed_names{power_feed_rows, "Unknown"};
const name_table infra_location_names{infra_location_rows, "Unknown"};
const name_table infra_component_names{infra_component_rows, "Unknown"};
const name_table infra_error_names{infra_error_rows, "Unknown"};
const name_table power_supply_failure_names{power_supply_failure_rows, "Unknown Failure"};
// The fallback is empty so that a byte other than 2 or 3 prints no side at all.
const name_table sas_side_names{sas_side_rows, ""};
// The fallback is a whole sentence like the rows, because the text replaces the subject and verb
// together.
const name_table power_module_names{power_module_rows, "A Power Module has Failed"};
const name_table bus_a_when_1{bus_a_1_rows, "Power Bus B"};
const name_table bus_a_when_0{bus_a_0_rows, "Power Bus B"};
// The lookup compares the whole masked byte, so the field needs the mask 0x10: 0x13 then becomes
// 0x10 and gives "B", while unmasked it would match no row and give "A".
const name_table fuse_names{fuse_rows, "A"};

}  // namespace event_form
