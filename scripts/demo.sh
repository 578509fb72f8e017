#!/usr/bin/env bash
# The main job: the real plug-in module "VX Pravell.8bi", driven by the
# project's test host under 32-bit Wine as an image editor would, saves a
# corpus photograph and a grey scan as native files (lossless and visually
# lossless) and opens them again as a scripted run does: at 150 % and 50 %, at
# a crop, as greyscale and as indexed colour with the optimal and the system
# palette; one line per step gives file, size, bits per pixel, time and the
# check. Then ZEP samples opened through the stand-in ZEPDEC_32.dll, the
# codec's own demonstration through its C interface, and pictures of the
# plug-in's dialogs. Every opened document is written as PNG into the output
# folder (default build/demo). Exits non-zero when any check fails.
#   scripts/demo.sh [output-folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/packages.sh
vx_ensure_packages

out=$(mkdir -p "${1:-build/demo}" && cd "${1:-build/demo}" && pwd)
# The corpus beside the repository (for a worktree: beside its main checkout).
corpus="$root/../shared/corpus"
if [ ! -d "$corpus" ]; then
  corpus="$(cd "$(git rev-parse --git-common-dir)/.." && pwd)/../shared/corpus"
fi
echo "=== building"
cmake -S . -B build/native -G Ninja >/dev/null
cmake --build build/native -j "$(nproc)" --target zep_samples vx_demo >/dev/null
cmake -S . -B build/win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake -DVX_BENCH=OFF >/dev/null
cmake --build build/win32 -j "$(nproc)" --target vx_testhost vx_plugin_module zepdec vx_dialog_shots >/dev/null

# The test host without a display, in a Wine prefix of the demonstration's own.
module="Z:$root/build/win32/plugin/VX Pravell.8bi"
host() {
  VX_WINEPREFIX="$out/wine-prefix" VX_NO_DISPLAY=1 cmake/wine-run.sh \
    build/win32/plugin/vx_testhost.exe --plugin "$module" "$@" 2>/dev/null | tr -d '\r'
}
win() { echo "Z:$1"; }

failures=0
report() {  # report <step> <status> <details>
  printf '%-34s %-6s %s\n' "$1" "$2" "$3"
  [ "$2" = ok ] || failures=$((failures + 1))
}
# save <source.png> <target.qrf> <descriptor>: the size line of the save.
save() {
  local log
  log=$(host --desc "$3" save "$(win "$1")" "$(win "$2")") || { echo "$log" >&2; return 1; }
  echo "$log" | grep '^saved' | sed -E 's/^saved [^ ]+ //'
}
# open_as <file> <out.png> <descriptor>: the document line of the open.
open_as() {
  local log
  log=$(host --desc "$3" open "$(win "$1")" "$(win "$2")") || { echo "$log" >&2; return 1; }
  echo "$log" | grep '^document' | sed -E 's/^document //'
}
compare() { host compare "$(win "$1")" "$(win "$2")" | sed -n 's/^compare //p'; }

echo "=== native files through the plug-in"
printf '%-34s %-6s %s\n' step check details
native_images="astronaut.png page.png"
if ! grep -q "CodecError SetupDecode(" codec/engine/vx_codec.h || ! grep -q "CodecError BeginImage(" codec/engine/vx_codec.h; then
  echo "(the codec's interface does not declare its decoder and encoder operations yet)"
  native_images=""
fi
for image in $native_images; do
  name=${image%.png}
  src="$out/$name.png"
  cp "$corpus/$image" "$src"
  for method in lossless visual; do
    desc=""
    [ $method = visual ] && desc="vx2E=enum:vx2e:vx2w"
    qrf="$out/$name.$method.qrf"
    if line=$(save "$src" "$qrf" "$desc"); then
      report "$name: save $method" ok "$(basename "$qrf"): $line"
    else
      report "$name: save $method" FAIL "the save failed"
      continue
    fi
    back="$out/$name.$method.open.png"
    if line=$(open_as "$qrf" "$back" ""); then
      verdict=$(compare "$src" "$back")
      if [ $method = lossless ]; then
        [ "$verdict" = exact ] && s=ok || s=FAIL
        report "$name: reopen $method" $s "$line; round trip $verdict"
      else
        db=${verdict#psnr }
        if [ "$verdict" = exact ] || awk "BEGIN { exit !($db >= 30) }"; then s=ok; else s=FAIL; fi
        report "$name: reopen $method" $s "$line; $verdict dB (floor 30)"
      fi
    else
      report "$name: reopen $method" FAIL "the open failed"
    fi
  done
  qrf="$out/$name.lossless.qrf"
  [ -f "$qrf" ] || continue
  for step in "150%:vx2!=150%;vx2@=150%" "50%:vx2!=50%;vx2@=50%" \
              "crop:vx2L=64px;vx2T=48px;vx2W=256px;vx2H=192px" "grey:vx2M=enum:vx2m:vx2g" \
              "optimal palette:vx2M=enum:vx2m:vx2o" "system palette:vx2M=enum:vx2m:vx2y"; do
    label=${step%%:*}
    png="$out/$name.${label// /-}.png"
    png=${png//%/pc}
    if line=$(open_as "$qrf" "$png" "${step#*:}"); then
      report "$name: open $label" ok "$(basename "$png"): $line"
    else
      report "$name: open $label" FAIL "the open failed"
    fi
  done
done

echo "=== ZEP files, read through the stand-in ZEPDEC_32.dll"
build/native/tools/zep_samples coffee.png "$out/coffee.zep" >/dev/null
for step in "rgb:" "indexed 50%:vx2M=enum:vx2m:vx2o;vx2!=50%;vx2@=50%"; do
  label=${step%%:*}
  png="$out/coffee-zep-${label%% *}.png"
  if line=$(open_as "$out/coffee.zep" "$png" "${step#*:}"); then
    report "coffee.zep: open $label" ok "$(basename "$png"): $line"
  else
    report "coffee.zep: open $label" FAIL "the open failed"
  fi
done

echo "=== the codec through its C interface: corpus images encoded and decoded"
build/native/tools/vx_demo "$out/codec" || failures=$((failures + 1))

echo "=== the plug-in's about box, save-options and open-options dialogs, on a virtual display"
cmake/xvfb.sh start "$out/xvfb"
shots=0
VX_WINEPREFIX="$out/wine-prefix-display" VX_XVFB_DIR="$out/xvfb" cmake/wine-run.sh \
  build/win32/plugin/vx_dialog_shots.exe "$module" "$(win "$out")" || shots=$?
WINEPREFIX="$out/wine-prefix-display" wineserver -k 2>/dev/null || true
cmake/xvfb.sh stop "$out/xvfb"
[ "$shots" = 0 ] || failures=$((failures + 1))

echo "=== the shell icon handler: the icons of the native files above, registered in a prefix of its own"
cmake --build build/win32 -j "$(nproc)" --target bv_lib_vx_iconShellEx icon_snapshot >/dev/null
# A wide photograph saved by the plug-in, beside the files made above (grey ones get the default icon).
mkdir -p "$out/icons"
save "$corpus/coffee.png" "$out/icons/coffee.qrf" "" >/dev/null || failures=$((failures + 1))
if scripts/demo-icons.sh "$out/wine-prefix-icons" "$out/icons" "$out"/icons/*.qrf "$out"/*.qrf \
     "$out"/codec/*.qrf; then
  echo "Written: the 32 x 32 and 16 x 16 icons of each RGB file in $out/icons, on a checkerboard"
else
  failures=$((failures + 1))
fi

echo "Output in $out"
if [ $failures -ne 0 ]; then
  echo "$failures step(s) failed."
  exit 1
fi
echo "All steps passed."
