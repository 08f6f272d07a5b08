#!/usr/bin/env bash
# Opens the viewer on a page archive: decode.exe under Wine, on this display.
#   scripts/view.sh ARCHIVE
# Installs what is missing and builds decode.exe (preset win32) like the other scripts. The
# Wine prefix is the viewer's own, build/wine-user/prefix, made on first use: a font that
# has the page list's character set stands in for the one the list asks for, and Wine's
# own fonts are copied in for the caption buttons. PA_VIEW_BUILD=DIR uses the decode.exe
# of an existing build folder instead (DIR/bin/decode.exe), without building.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ne 1 ]; then
  echo "usage: scripts/view.sh ARCHIVE" >&2
  exit 2
fi
archive=$1
if [ ! -f "$archive" ]; then
  echo "view: no such file: $archive" >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ]; then
  echo "view: no display (DISPLAY is not set); the viewer is a window" >&2
  exit 1
fi

if [ -n "${PA_VIEW_BUILD:-}" ]; then
  decode=$(cd "$PA_VIEW_BUILD" && pwd)/bin/decode.exe
else
  "$root/scripts/setup.sh"
  (cd "$root" && cmake --preset win32 >/dev/null && cmake --build --preset win32 --target decode >/dev/null)
  decode=$root/build/win32/bin/decode.exe
fi
[ -f "$decode" ] || { echo "view: no $decode" >&2; exit 1; }

run=$root/build/wine-user
export WINEPREFIX=$run/prefix WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
if [ ! -f "$run/ready" ]; then
  echo "view: making the Wine prefix $WINEPREFIX (once)" >&2
  rm -rf "$run"
  mkdir -p "$run"
  # Wine's helper processes inherit our streams: keep them on a log.
  wineboot -i </dev/null >"$run/wineboot.log" 2>&1
  printf '%s\n' 'REGEDIT4' '' \
    '[HKEY_CURRENT_USER\Software\Wine\WineDbg]' '"ShowCrashDialog"=dword:00000000' '' \
    '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]' '"SimSun"="WenQuanYi Micro Hei Mono"' \
    >"$run/settings.reg"
  wine regedit /S "$run/settings.reg" </dev/null >>"$run/wineboot.log" 2>&1
  cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
  wineserver -w
  touch "$run/ready"
fi
exec wine "$decode" "$archive"
