// The PCI objects of the agent: readPciInfo runs the scan once, in the start-up collection
// pass before the EISA reader (it tells that reader which EISA slots PCI devices hold), and
// writes one pcislot row per bus and device, one pcifunc row per function and one pcimem
// row per address range; it also enters each bus in the shared segment's bus list.
#pragma once

#include "agents/stdeq/pci_scan.h"

// 0 (done, or no PCI slot information), -1 (failure), 3 (out of memory). Only the first
// call of a run scans; later calls return 0.
int readPciInfo();

// The rows of the scanned records, in list order; the records are let go afterwards. 0, or
// -1 when a row cannot be created (the rows after it are not made).
int write_pci_objects();

// Forgets the scan (a new run in tests).
void forget_pci_info();
