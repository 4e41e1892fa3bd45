// The board identification database "/opt/torvek/server/etc/tvkbssa.txt": names of EISA
// and PCI boards, machines, board makers and PCI classes, read afresh for every lookup.
//
// A line is a section word in the first column, the keys the section needs and the entry's
// text (the rest of the line). Words are runs of letters, digits, '-', '?' and '\'; keys
// match when the line's word begins with them.
#pragma once

#include <cstddef>

// Stores the database's system path (resolved through the platform root). Returns 0.
int set_boardid_file(const char* path);

// The text of the first line of the section whose keys begin with key1, key2 and key3
// ("TVK????" in the key3 place matches any); key2 and key3 may be NULL. Comparisons are
// case-sensitive. NULL when there is none, or when the database cannot be opened (logged:
// "<program>: Can't open eisa boardid file: "<path>""). The text stays valid until the
// next lookup.
const char* boardid_lookup(const char* section, const char* key1, const char* key2,
                           const char* key3);

// The board's name in the section, looked up with the id upper-cased in place; without an
// entry "<id> - <company>" when the id's first three letters name a "COMPANY", else the id.
// *found is 1 only when the section had an entry. Valid until the next board_name.
const char* board_name(const char* section, char* id, int* found);

// The "MACHINE" entry of the word "EISA", the system board id and the processor board id;
// without one the company fallback of board_name for the system board id. Valid until the
// next machine_name.
const char* machine_name(const char* system_id, const char* processor_id);

// The "PCICLASS" description of class, subclass and programming interface (each upper-cased
// in place), cut to size - 1 characters: 0, or -1 when the database has none or cannot be
// opened. A line's subclass "??" matches every subclass and has no interface word; a class
// word "FF" matches every class.
int pci_class_text(char* out, int size, char* class_code, char* subclass, char* interface);

// The "PCISPECIAL" description of the key (upper-cased; keys are shorter than 24
// characters), cut to size - 1 characters: 0, or -1.
int pci_special_text(const char* key, char* out, int size);
