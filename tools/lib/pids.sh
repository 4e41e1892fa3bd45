# Processes by pid file, for the scripts that start and stop an installation (sourced).
# A process counts as running while it exists and has not ended: one that ended but was
# not reaped yet (its parent does not wait for it) still answers kill -0, and its number may
# later pass to another program, so the program's name is compared too when one is given.

# pid_alive PID [PROGRAM]: true when the process runs (PROGRAM: a path or name, of which
# the kernel keeps the first 15 characters of the base name).
pid_alive() {
  [ -r "/proc/$1/stat" ] || return 1
  pa_state=$(sed 's/^.*) \(.\).*$/\1/' "/proc/$1/stat" 2>/dev/null) || return 1
  case "$pa_state" in '' | Z | X | x) return 1 ;; esac
  [ -n "${2:-}" ] || return 0
  pa_name=$(basename "$2" | cut -c1-15)
  [ "$(cat "/proc/$1/comm" 2>/dev/null)" = "$pa_name" ]
}

# pid_running PIDFILE [PROGRAM]: true when the process the pid file names runs.
pid_running() {
  [ -f "$1" ] || return 1
  pr_pid=$(cat "$1" 2>/dev/null)
  case "$pr_pid" in '' | *[!0-9]*) return 1 ;; esac
  pid_alive "$pr_pid" "${2:-}"
}

# pid_stop TENTHS PID...: SIGTERM to each process that runs, a wait of up to TENTHS tenths
# of a second for all of them to end, then SIGKILL to any left and a wait for those too, so
# that what they held (ports, locks) is free when it returns.
pid_stop() {
  ps_tenths=$1
  shift
  ps_left=""
  for ps_pid in "$@"; do
    pid_alive "$ps_pid" && kill "$ps_pid" 2>/dev/null && ps_left="$ps_left $ps_pid"
  done
  for ps_signal in TERM KILL; do
    ps_i=0
    while [ $ps_i -lt "$ps_tenths" ]; do
      ps_any=""
      for ps_pid in $ps_left; do pid_alive "$ps_pid" && ps_any="$ps_any $ps_pid"; done
      ps_left=$ps_any
      [ -n "$ps_left" ] || return 0
      sleep 0.1
      ps_i=$((ps_i + 1))
    done
    [ "$ps_signal" = TERM ] || break
    for ps_pid in $ps_left; do kill -9 "$ps_pid" 2>/dev/null || true; done
    ps_tenths=50
  done
  return 0
}
