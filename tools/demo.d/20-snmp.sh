# Demo part: Debian's snmpd and snmptrapd on the installation's own loopback address
# (tools/snmpconf, tools/snmpctl), and the four SMUX daemons connected to it, each started
# in its package's working directory. Sourced by tools/demo.
# Status lines: those of tools/snmpctl, and per running SMUX daemon
# "daemon NAME PID LOG-FILE".

snmp_daemons="foundation:tvgfdtnsmuxd server:tvgsvrsmuxd storage:tvgstorsmuxd nic:tvgnicsmuxd"

# True when snmpd or one of the daemons runs: they hold the passwords snmpconf wrote.
snmp_any_running() {
  pid_running "$TVK_ROOT/var/run/snmpd.pid" snmpd && return 0
  for entry in $snmp_daemons; do pid_running "$state/${entry#*:}.pid" "${entry#*:}" && return 0; done
  return 1
}

snmp_start() {
  # The configuration is written anew (with the values kept) while nothing uses it, so that
  # an installation made by an earlier version gets the current one.
  snmp_any_running || "$here/tools/snmpconf" "$TVK_ROOT"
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
  snmp_rc=1
  "$here/tools/snmpctl" status "$TVK_ROOT" && snmp_rc=0
  # shellcheck disable=SC2086
  status_installed daemon $snmp_daemons && snmp_rc=0
  return $snmp_rc
}
