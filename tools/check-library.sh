#!/usr/bin/env bash
# Checks what a user's machine will see of the library: its two exports, its shared section and
# only system DLLs imported.
set -euo pipefail
dll=$1
dump=$(i686-w64-mingw32-objdump -p "$dll")
fail=0
grep -q "file format pei-i386" <<<"$(i686-w64-mingw32-objdump -f "$dll")" || { echo "$dll: not PE32 for i386" >&2; fail=1; }
exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')
[ "$exports" = "GetNowPlayingInfo iTunesPluginMain " ] || { echo "$dll: exports are '$exports'" >&2; fail=1; }
imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$dump" | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
for i in $imports; do
  case "$i" in kernel32.dll|user32.dll|gdi32.dll|msvcrt.dll) ;; *) echo "$dll imports $i" >&2; fail=1 ;; esac
done
i686-w64-mingw32-objdump -h "$dll" | grep -A1 ' \.shared ' | grep -q SHARED || { echo "$dll: no shared .shared section" >&2; fail=1; }
[ $fail -eq 0 ] && echo "$dll: PE32 i386; exports $exports; imports $imports; .shared is shared"
exit $fail
