#!/usr/bin/env bash
# The demonstration: builds what it needs, then drives the plug-in through the
# project's test host as an image editor would, on samples made from the
# corpus. Everything it writes goes to build/demo/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/packages.sh
vx_ensure_packages

out=build/demo
mkdir -p "$out"
echo "=== building"
cmake -S . -B build/native -G Ninja >/dev/null
cmake --build build/native --target zep_samples >/dev/null
cmake -S . -B build/win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake -DVX_BENCH=OFF >/dev/null
cmake --build build/win32 --target vx_testhost vx_plugin_module zepdec >/dev/null

# The test host without a display, in a Wine prefix of the demonstration's own.
host() {
  VX_WINEPREFIX="$root/$out/wine-prefix" VX_NO_DISPLAY=1 cmake/wine-run.sh \
    build/win32/plugin/vx_testhost.exe "$@"
}
win() { echo "Z:$root/$1"; }

echo "=== ZEP files, read through the stand-in ZEPDEC_32.dll"
build/native/tools/zep_samples coffee.png "$out/coffee.zep"
echo "--- opened as RGB"
host open "$(win "$out/coffee.zep")" "$(win "$out/coffee-zep-rgb.png")"
echo "--- opened as indexed colour with the palette the library chooses, at half size"
host --desc "vx2M=enum:vx2m:vx2o;vx2!=50%;vx2@=50%" open "$(win "$out/coffee.zep")" \
  "$(win "$out/coffee-zep-indexed.png")"
echo "Written: $out/coffee-zep-rgb.png, $out/coffee-zep-indexed.png"

echo "=== the codec through its C interface: corpus images encoded and decoded"
cmake --build build/native --target vx_demo >/dev/null
build/native/tools/vx_demo "$out/codec"

echo "=== the plug-in's about box and save-options dialog, on a virtual display"
cmake --build build/win32 --target vx_dialog_shots vx_plugin_module >/dev/null
cmake/xvfb.sh start "$root/$out/xvfb"
shots=0
VX_WINEPREFIX="$root/$out/wine-prefix-display" VX_XVFB_DIR="$root/$out/xvfb" cmake/wine-run.sh \
  build/win32/plugin/vx_dialog_shots.exe "$(win "build/win32/plugin/VX Pravell.8bi")" "$(win "$out")" ||
  shots=$?
WINEPREFIX="$root/$out/wine-prefix-display" wineserver -k 2>/dev/null || true
cmake/xvfb.sh stop "$root/$out/xvfb"
[ "$shots" = 0 ]
