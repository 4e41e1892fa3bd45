// The ROM's system information table "!SIT": a 16-bit pointer at 0xF8026 gives its offset
// in the segment at 0xF0000; records {u8 type, u8 length, data} follow the signature.
#pragma once

// Finds the first record of the type among the first 16: zeroes *length bytes of the
// buffer, copies at most that many data bytes, and stores the record's own data length
// in *length. 0, or -1 (pointer or signature unreadable, no "!SIT", no such record).
int find_sit_record(int type, void* buffer, int* length);
