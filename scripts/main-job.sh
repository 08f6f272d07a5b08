#!/usr/bin/env bash
# The main job: builds encode and decode natively and for Windows, makes the sample pages
# and packs them into one page archive, lists what any unzip tool finds in it, then gives
# the pages back with decode into a folder of their own and shows that they came back.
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

echo
echo "== decode pages.zip (natively without a display: the page list)"
# With a display decode would open its window and wait for it to be closed.
env -u DISPLAY -u WAYLAND_DISPLAY "$root/build/native/bin/decode" pages.zip
echo "== decode back/pages.zip /Y"
rm -rf back
mkdir back
cp pages.zip back/
"$root/build/native/bin/decode" back/pages.zip /Y
echo
# decode writes its own fixed header (palette black, white; no resolution): the pixel rows,
# from byte 62 on, must be the sample's own, and the size the same.
status=0
while read -r page; do
  page=${page//\\//}
  if cmp -s <(tail -c +63 "$page") <(tail -c +63 "back/$page") &&
    [ "$(stat -c %s "$page")" = "$(stat -c %s "back/$page")" ]; then
    echo "came back: back/$page ($(stat -c %s "back/$page") bytes, the same pixel rows)"
  else
    echo "DIFFERS: back/$page"
    status=1
  fi
done < <(tr -d '"\r' <pages.txt | tr ' ' '\n' | grep -v '^/' | grep .)
exit $status
