# Demo part "agents": the storage and network interface agents, which their SMUX daemons do
# not start (those read no config). Each agent that is built, at its installed path under
# the root, is started in its package's working directory with the options the agents are
# started with; an agent that is not built is left out. Sourced by tools/demo.
# Status line per running agent: "agent NAME PID LOG-FILE".

agents_list="storage:tvgarrayd storage:tvgscsid storage:tvgfcad nic:tvgnicd"
# The host adapter drivers of fibre-channel hosts: their nodes under /dev/hba are tvgfcad's.
agents_fca_drivers="vasa vxis"

# The driver a device state file names (its first "driver" in a [device] section).
agents_driver_of() {
  awk '/^[ \t]*\[/ { dev = ($0 ~ /^[ \t]*\[device([ \t][^]]*)?\]/) }
       dev && /^[ \t]*driver[ \t]*=/ {
         sub(/^[^=]*=[ \t]*/, ""); sub(/[ \t]+#.*/, ""); sub(/[ \t\r]+$/, ""); print; exit
       }' "$1"
}

# The system paths of the root's fibre-channel host nodes, one a line.
agents_fca_hosts() {
  [ -d "$TVK_ROOT/dev/hba" ] || return 0
  for f in "$TVK_ROOT"/dev/hba/*; do
    [ -f "$f" ] || continue
    driver=$(agents_driver_of "$f")
    for d in $agents_fca_drivers; do
      [ "$driver" = "$d" ] && echo "/dev/hba/${f##*/}"
    done
  done
}

agents_start() {
  [ -f "$TVK_ROOT/etc/snmp/installation" ] || return 1
  . "$TVK_ROOT/etc/snmp/installation"
  agents_rc=1
  for entry in $agents_list; do
    prog=${entry#*:}
    set -- -p 30
    # -c ends tvgfcad's options; every later word is a host controller node.
    # shellcheck disable=SC2046
    [ "$prog" != tvgfcad ] || set -- "$@" -c $(agents_fca_hosts)
    start_installed "${entry%%:*}" "$prog" "$@" && agents_rc=0
  done
  return $agents_rc
}

agents_stop() {
  set --
  for entry in $agents_list; do set -- "$@" "$state/${entry#*:}.pid"; done
  stop_pidfiles "$@"
}

agents_status() {
  # shellcheck disable=SC2086
  status_installed agent $agents_list
}
