// The network interface agent's adapter table: the adapters the platform's tools list,
// their interface numbers and failover teams, and the physical and logical rows made from
// them.
#pragma once

// Resets the table and builds it and its rows afresh; always 0.
int build_adapter_tables();
