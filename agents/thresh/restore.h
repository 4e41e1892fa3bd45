// Alarm rows that outlive the agent: rows with permanence 2 keep their files at a clean
// stop, and the next start rebuilds the alarm table from them.
#pragma once

// Rebuilds the rows saved in the threshold directory that were valid (status 1 or 5) and
// permanent, and whose values pass the set handler's accept table (or are the template's),
// as new rows numbered from 1 in the order of their old numbers, with status 5 until their
// first reading; removes every other saved row file; sets the next index to the lowest
// free one. The saved files are read from a private copy (a fresh 0700 directory under
// "/tmp"). Always 0.
int restore_alarms();
