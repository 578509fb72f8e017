#!/usr/bin/env bash
# The icon handler's part of the demonstration: registers the module in the
# given Wine prefix, writes the two icons of each native file as PNG
# pictures on a checkerboard, and unregisters the module again.
#   scripts/demo-icons.sh <wine prefix> <output folder> <file.qrf>...
# Needs the Windows tree (build/win32) built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 3 ] || { echo "usage: $0 <wine prefix> <output folder> <file.qrf>..." >&2; exit 2; }
prefix=$(realpath -m "$1") out=$2
shift 2
module="$root/build/win32/iconhandler/bv_lib_vx_iconShellEx.dll"
snapshot="$root/build/win32/iconhandler/icon_snapshot.exe"
[ -f "$module" ] && [ -f "$snapshot" ] || { echo "build the Windows tree first (build/win32)" >&2; exit 1; }
mkdir -p "$out"
wine_path() { echo "Z:$(realpath "$1" | sed 's|/|\\|g')"; }
run() { VX_WINEPREFIX="$prefix" "$root/cmake/wine-run.sh" "$@"; }

run regsvr32 /s "$(wine_path "$module")"
echo "Registered the icon handler in $prefix"
files=()
for f in "$@"; do files+=("$(wine_path "$f")"); done
status=0
run "$(wine_path "$snapshot")" "$(wine_path "$out")" "${files[@]}" || status=$?
run regsvr32 /s /u "$(wine_path "$module")"
echo "Unregistered the icon handler"
exit $status
