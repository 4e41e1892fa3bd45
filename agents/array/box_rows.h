// The storage-box class: the stsys/ss rows of the boxes on the SCSI ports of QRA and VXIS
// controllers with extended firmware and of the boxes of SAS controllers, from the bus (SAS:
// box) parameter records of the identification; their fan (8029), temperature (8030),
// side-panel (8012, 8013) and power-supply (8031) traps with the box row as trap object; and
// the box conditions that the controller condition reads.
#pragma once

// The box code (7 characters) of the box refreshed last: the physical drives read their
// placement from it.
extern char box_code[8];

// One box, number from 1 (its bus parameter record is the selected controller's
// bus_params[number - 1]). Pass 1 does nothing, 2 makes the row, later passes refresh it and
// raise its traps. 0, or -1 after its message.
int update_scsi_box(int pass, int bus);
int update_sas_box(int pass, int box);
