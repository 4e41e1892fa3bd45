// The ROM's system information table "!SIT": a 16-bit pointer at 0xF8026 gives its offset
// in the segment at 0xF0000; records {u8 type, u8 length, data} follow the signature.
#pragma once

// Finds the occurrence-th record (from 1; below 1 counts as 1) of the type among the
// first 16 records: zeroes *length bytes of the buffer, copies at most that many data
// bytes, and stores the record's own data length in *length. 0, or -1 (pointer or
// signature unreadable, no "!SIT", no such record). *table_found, when given, says whether
// the "!SIT" signature was there.
int find_sit_record_nth(int type, int occurrence, void* buffer, int* length,
                        bool* table_found = nullptr);

// The first record of the type: find_sit_record_nth with occurrence 1.
int find_sit_record(int type, void* buffer, int* length);
