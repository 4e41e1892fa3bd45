// The security features and port and disk controls of the system information object, the
// USB port rows and the form factor.
#pragma once

// The ten security attributes (1 absent, 2 off, 3 on), the form factor and the USB rows.
// 0, or -1 when CMOS byte 0x24 or 0x13 cannot be read.
int security_features();

// The feature mask of a machine id: the "!SIT" record 5, else the models' table with the
// ROM date's limits; 0x1F for an id the table lacks, -1 when the ROM date cannot be read.
// Computes the form factor first.
int security_mask(int machine_id);

// The kind of I/O controller of a system board product number: the board table's, else
// probed at port 0xC94 (0 none, 3 or 4, -1 when the probe's read-back fails).
int io_chip_kind(int product);

// tvkSiFormFactor from the enclosure, the ROM variable TKHCIM or "!SIT" record 7. 0.
int collect_form_factor();

// A "stdeq/usb" row (index number, type), written; -1 when it cannot be created.
int usb_row(int number, int type);
