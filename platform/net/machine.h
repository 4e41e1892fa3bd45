// This machine's network adapters, read directly: the interfaces of /sys/class/net that have
// a device behind them, their driver, link, statistics and the device's resources, octet
// counts from /proc/net/dev, and (from the kernel) link settings sysfs does not give and the
// IPv4 address.
#pragma once

#include "platform/net/adapter.h"

namespace tvk {

// The adapters, each stand-alone, ordered by interface number; the driver text carries a
// unit number counted per driver in that order ("virtio_net0"). Nothing readable: none.
net_adapters net_read_machine(const net_machine& machine);

}  // namespace tvk
