# Demo part "sim": the simulated server the agents run on. Installs the fixture's devices
# (its dev/ tree), its firmware image ("/dev/mem", made by tvkfwimage) and the descriptions
# of its installed driver packages (its pkg/ files, in the package database) under the root.
#   TVK_SIM           fixture directory (default: sim/demo-server)
#   TVK_SIM_FIRMWARE  "dmi": this machine's own SMBIOS (/sys/firmware/dmi/tables) instead
#                     of the fixture's firmware.txt; also used when the fixture has none.
#   TVK_SIM_PCI       "sys": the PCI BIOS ("/dev/pcibios") answers with this machine's PCI
#                     devices (/sys/bus/pci) instead of the fixture's.
# The maker's server-recovery daemon, which the health agent starts when recovery is
# switched on, belongs to the simulated server: it is stopped with it.
# Status line: "sim DIR".

sim_dir() { echo "${TVK_SIM:-$here/sim/demo-server}"; }

sim_start() {
  dir=$(sim_dir)
  tool="$build/platform/dev/tvkfwimage"
  if [ ! -d "$dir/dev" ] || [ ! -x "$tool" ]; then
    echo "demo: no simulated server ($dir) or no $tool" >&2
    return 1
  fi
  (cd "$dir/dev" && find -L . -type f) | while read -r f; do
    mkdir -p "$(dirname "$TVK_ROOT/dev/$f")"
    cp -f "$dir/dev/$f" "$TVK_ROOT/dev/$f"
  done
  for f in "$dir"/pkg/*; do
    [ -f "$f" ] || continue
    mkdir -p "$TVK_ROOT/var/sadm/pkg/${f##*/}"
    cp -f "$f" "$TVK_ROOT/var/sadm/pkg/${f##*/}/pkginfo"
  done
  dmi=/sys/firmware/dmi/tables
  if { [ "${TVK_SIM_FIRMWARE:-}" = dmi ] || [ ! -f "$dir/firmware.txt" ]; } && [ -r "$dmi/DMI" ]; then
    "$tool" --dmi "$dmi" "$TVK_ROOT/dev/mem" || return 1
  elif [ -f "$dir/firmware.txt" ]; then
    "$tool" "$dir/firmware.txt" "$TVK_ROOT/dev/mem" || return 1
  fi
  if [ "${TVK_SIM_PCI:-}" = sys ]; then
    "$tool" --pci /sys/bus/pci "$TVK_ROOT/dev/pcibios" || return 1
  fi
  echo "$dir" > "$state/sim"
}

# The devices stay in place, so the state they reached can be looked at after the demo.
sim_stop() {
  stop_pidfiles "$TVK_ROOT/var/run/tvkasrd.pid"
  [ ! -f "$state/sim" ] || : > "$state/sim"
}

sim_status() {
  [ -s "$state/sim" ] || return 1
  echo "sim $(cat "$state/sim")"
}
