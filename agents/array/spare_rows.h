// The spare class: one qra/spare row per online spare drive of the selected controller, its
// status from the logical drives' spare flags, the spare status trap (3047) and the spare
// condition that the controller condition reads.
#pragma once

// Visits the candidate spares of every configured logical drive whose spare flags say it
// has spares. 0, or -1 when a status command fails or (small maps) a spare's update fails.
int update_spares(int pass);

// One qra/spare row: d the raw drive id (16 x bus + target, or the map bit), s the spare
// number in the row's name, l the logical drive whose status reply is the selected
// controller's log_status. Pass 1 sets up the tables, 2 makes the row (or finds the one a
// logical drive sharing the spare made), later passes refresh it. 0 or -1.
int update_spare(int pass, int d, int s, int l);
