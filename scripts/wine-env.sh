# Sourced by the scripts: a Wine prefix of the test run's own under build/, and one
# persistent wineserver for the run. wine_up makes both, wine_down stops the server.
PA_ROOT=${PA_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
PA_WINE_RUN=${PA_WINE_RUN:-$PA_ROOT/build/wine}
export WINEPREFIX=$PA_WINE_RUN/prefix
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
PA_WINESERVER_PID=

wine_up() {
  local home=$PA_WINE_RUN/home
  rm -rf "$PA_WINE_RUN"
  mkdir -p "$home"
  # Wine's helper processes inherit our streams: keep them on a log, never on a pipe.
  HOME=$home wineserver -f -p </dev/null >"$PA_WINE_RUN/wineserver.log" 2>&1 &
  PA_WINESERVER_PID=$!
  HOME=$home wineboot -i </dev/null >"$PA_WINE_RUN/wineboot.log" 2>&1
  # A crash prints a backtrace and exits instead of waiting in the debugger dialog.
  printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]\n"ShowCrashDialog"=dword:00000000\n' \
    >"$PA_WINE_RUN/nocrashdialog.reg"
  HOME=$home wine regedit /S "$PA_WINE_RUN/nocrashdialog.reg" </dev/null >>"$PA_WINE_RUN/wineboot.log" 2>&1
  export HOME=$home
}

wine_down() {
  [ -n "$PA_WINESERVER_PID" ] || return 0
  local socket_dir=
  if [ -f "$WINEPREFIX/wineserver" ]; then socket_dir=$(cat "$WINEPREFIX/wineserver" 2>/dev/null || true); fi
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wait "$PA_WINESERVER_PID" 2>/dev/null || true
  PA_WINESERVER_PID=
  case $socket_dir in "" | /*) ;; *) socket_dir=${TMPDIR:-/tmp}/$socket_dir ;; esac
  if [ -n "$socket_dir" ] && [ -d "$socket_dir" ]; then rm -rf "$socket_dir"; fi
  return 0
}
