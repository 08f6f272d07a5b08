#!/usr/bin/env bash
# The main job: builds encode natively and for Windows, makes the sample pages and packs
# them into one page archive, then lists what any unzip tool finds in it.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh"

cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$(nproc)"

samples=$root/build/samples
rm -rf "$samples"
mkdir -p "$samples"
/usr/bin/python3 "$root/scripts/make-samples.py" "$samples"

cd "$samples"
echo "== encode /r=1 /d=pages.zip /s=pages.txt"
"$root/build/native/bin/encode" /r=1 /d=pages.zip /s=pages.txt
echo
echo "== what any unzip tool sees"
zipinfo pages.zip
unzip -tq pages.zip
echo "archive: $samples/pages.zip"
