#!/usr/bin/env bash
# Makes the release in build/release/: Release builds without tests for Linux and 32-bit
# Windows, from them with CPack the .tar.gz (Linux, one tree with everything) and the .zip
# (Windows), and the Debian packages page-archiver, libkelvane1 and libkelvane-dev from a
# build for /usr (scripts/debian-packages.py).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh"

out=$root/build/release
mkdir -p "$out"
rm -f "$out"/*.deb "$out"/*.tar.gz "$out"/*.zip
for system in native win32; do
  # A fresh cache each time, so that no option left from an earlier configure slips in.
  cmake --preset "release-$system" --fresh >/dev/null
  cmake --build --preset "release-$system" -j "$(nproc)"
  cpack --config "$out/$system/CPackConfig.cmake" -B "$out" >/dev/null
done
PA_JOBS=$(nproc) "$root/scripts/debian-packages.py" "$out/debian" "$out" >/dev/null
rm -rf "$out/_CPack_Packages"
echo "== packages in $out"
ls -l "$out"/*.deb "$out"/*.tar.gz "$out"/*.zip
