#!/bin/sh
# Checks that the page library exports exactly its calls (those of one archive at a time and
# the many-archive ones), and, for the DLL, that it imports system DLLs only (the C++ runtime
# is linked in).
# Usage: check_exports.sh so NM libkelvane.so | check_exports.sh dll OBJDUMP kelvane.dll
set -eu
kind=$1 tool=$2 lib=$3
want="fini_tif init_tif_fail tif_check_fail tif_close tif_get_page_fail tif_open_fail tif_open_fd_fail tif_open_reader_fail tif_page_count tif_read_page_fail tif_read_pixels_fail tif_read_pixels_many_fail tif_verify_fail"

if [ "$kind" = so ]; then
  got=$("$tool" -D --defined-only "$lib" | awk '{ print $NF }' | sort | tr '\n' ' ')
else
  dump=$("$tool" -p "$lib")
  # The names follow the "[Ordinal/Name Pointer] Table" line up to the next blank line.
  got=$(printf '%s\n' "$dump" | awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
    on && NF == 0 { on = 0 } on { print $NF }' | sort | tr '\n' ' ')
  imports=$(printf '%s\n' "$dump" | awk '/DLL Name:/ { print $3 }' | sort | tr '\n' ' ')
  echo "imports: $imports"
  for dll in $imports; do
    case $(printf '%s' "$dll" | tr 'A-Z' 'a-z') in
      kernel32.dll | msvcrt.dll) ;;
      *) echo "FAIL: imports $dll, not a system DLL"; exit 1 ;;
    esac
  done
fi
got=${got% }
echo "exports: $got"
if [ "$got" != "$want" ]; then
  echo "FAIL: want exactly: $want"
  exit 1
fi
