// The system ROM's date and texts: the date in the "!SIT" table or at the top of the ROM,
// date comparisons, the ROM version texts, the RadovOdiv ROM date and flash-ROM support.
#pragma once

// The ROM date into buffer (at least 11 bytes): "!SIT" record 128 (month, day, 16-bit
// year) as "%02d/%02d/%4d", else the 8 characters at 0xFFFF5 (month/day/two-digit year).
// 0, or -1 when that read fails.
int rom_date_text(char* buffer);

// The date text (mm/dd/yy, or mm/dd/yyyy compared with 1900 + year) against the date given:
// -1 when the first differing field of the text (year, month, day) is smaller, else 0.
int rom_date_before(const char* text, int month, int day, int year);

// The ROM date at 0xFFFF5 (mm/dd/yy) against the date given, two-digit years compared as
// they stand: 1 later, -1 earlier, 0 equal; -2 when the ROM cannot be read.
int rom_date_after(int month, int day, int year);

// The misc object's system ROM, redundant ROM and BIOS data texts. 0 or -1.
int collect_system_rom();

// tvkSiRadovOdivRomDate from the ROM variable TKHCSM or the ROM date, then the flash-ROM
// support. 0 or -1.
int collect_rom_date();
int collect_flash_rom();
