# Demo part: Debian's snmpd and snmptrapd on the installation's own loopback address
# (tools/snmpconf, tools/snmpctl), and the four SMUX daemons connected to it, each started
# in its package's working directory. Sourced by tools/demo.

snmp_daemons="foundation:tvgfdtnsmuxd server:tvgsvrsmuxd storage:tvgstorsmuxd nic:tvgnicsmuxd"

snmp_start() {
  [ -f "$TVK_ROOT/etc/snmp/installation" ] || "$here/tools/snmpconf" "$TVK_ROOT"
  "$here/tools/snmpctl" start "$TVK_ROOT" || return 1
  . "$TVK_ROOT/etc/snmp/installation"
  for entry in $snmp_daemons; do start_installed "${entry%%:*}" "${entry#*:}" || true; done
  return 0
}

snmp_stop() {
  # The daemons first (each pauses twice while it stops its agents), all at once.
  set --
  for entry in $snmp_daemons; do set -- "$@" "$state/${entry#*:}.pid"; done
  stop_pidfiles "$@"
  [ -f "$TVK_ROOT/etc/snmp/installation" ] && "$here/tools/snmpctl" stop "$TVK_ROOT"
  return 0
}

snmp_status() {
  [ -f "$TVK_ROOT/etc/snmp/installation" ] || return 1
  "$here/tools/snmpctl" status "$TVK_ROOT"
}
