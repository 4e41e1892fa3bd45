// The server's DC-DC power converters as the management processor reports them: the
// status object health/power_conv_status and one row health/power_conv.0.N per converter
// N, with traps when a converter degrades (6043) or fails (6044) and when the converters
// lose redundancy (6045).
#pragma once

// The collector (the cycle's last step, whose result it ignores): 0, or -1 when the count
// request fails.
int poll_power_converters();

// Reads converter number n (from 1) into its row, found or made. 0, or -1 when the row
// cannot be made or a request fails.
int read_power_converter(int chassis, int n);

// Writes health/power_conv_status from the conditions remembered of the last poll. The
// write's result, or -1 when the object is missing.
int update_power_converter_status();

// The condition of a converter's status word (bit 0 present, bit 1 failed) and group
// count: 1 when absent, 2 ok, 3 failed in a group of one (degraded), else 4.
int converter_condition(unsigned status_word, unsigned group_count);

void forget_power_converters();
