# Demo part "web": the host program tvkwebhost with the web server library, serving the
# pages of its extension base directory ("/opt/torvek/web" under the root). The demo's home
# page (tools/demo.d/web: a template with translations into English and German, a form
# argument, an include and a system tag) is installed there at every start.
#   TVK_WEB_ADDR  listening address (default: the installation's own loopback address,
#                 ADDRESS of etc/snmp/installation, so that installations side by side
#                 each have their own port 2301; 127.0.0.1 when there is none)
#   TVK_WEB_PORT  preferred port (default: the library's choice, 2301 and then 49400 on)
#   TVK_WEB_DISCOVERY  1: discovery on (ActiveDiscovery=enabled); off by default
# One account, "administrator", with a password made at random at the first start and kept
# in the demo's state (0600); the library's INI file holds only its digest. The page /admin
# (the host's extension "admin") is for administrators; /tvklogin.htm logs in.
# Status line: "web http://ADDR:PORT/ administrator PASSWORD".

# Makes the account when there is none, and writes the extension base's tvkkrnd.ini with its
# digest; a new account drops the access list so that it is built from the INI file again.
web_account() {
  base=$1
  account="$state/web.account"
  if [ ! -s "$account" ]; then
    (umask 077; LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom | head -c 16 >"$account")
    rm -f "$TVK_ROOT/var/spool/torvek/wbem/TVKKRND.ACL"
  fi
  digest=$(printf 'administrator:%s' "$(cat "$account")" | md5sum | cut -c1-32 | tr a-f A-F)
  (umask 077; printf '[DefaultUserGroups]\r\nAccount=administrator:{MD5}%s;administrator\r\n' "$digest" \
    >"$base/tvkkrnd.ini")
  if [ "${TVK_WEB_DISCOVERY:-0}" = 1 ]; then
    printf '[KRNDConfiguration]\r\nActiveDiscovery=enabled\r\n' >>"$base/tvkkrnd.ini"
  fi
}

web_program=tvkwebhost

web_address() {
  if [ -n "${TVK_WEB_ADDR:-}" ]; then
    echo "$TVK_WEB_ADDR"
  elif [ -f "$TVK_ROOT/etc/snmp/installation" ]; then
    (. "$TVK_ROOT/etc/snmp/installation" && echo "${ADDRESS:-127.0.0.1}")
  else
    echo 127.0.0.1
  fi
}

web_start() {
  bin="$build/web/host/$web_program"
  if [ ! -x "$bin" ]; then
    echo "demo: no $bin" >&2
    return 1
  fi
  # Already running (a second "tools/demo start"): keep it, and its pid file.
  pid_running "$state/web.pid" "$web_program" && return 0
  base="$TVK_ROOT/opt/torvek/web"
  mkdir -p "$base"
  cp -R "$here/tools/demo.d/web/." "$base/"
  web_account "$base"
  rm -f "$state/web.url"
  set -- -a "$(web_address)" -e /opt/torvek/web -n demo -u "$state/web.url" -x admin
  [ -z "${TVK_WEB_PORT:-}" ] || set -- "$@" -p "$TVK_WEB_PORT"
  "$bin" "$@" >"$state/web.log" 2>&1 &
  echo $! > "$state/web.pid"
  for i in $(seq 1 100); do
    [ -s "$state/web.url" ] && return 0
    pid_running "$state/web.pid" || break
    sleep 0.05
  done
  echo "demo: the web server did not start; see $state/web.log" >&2
  web_stop
  return 1
}

web_stop() {
  if pid_running "$state/web.pid" "$web_program"; then pid_stop 50 "$(cat "$state/web.pid")"; fi
  rm -f "$state/web.pid" "$state/web.url"
}

web_status() {
  [ -s "$state/web.url" ] && pid_running "$state/web.pid" "$web_program" || return 1
  echo "web $(cat "$state/web.url") administrator $(cat "$state/web.account" 2>/dev/null)"
}
