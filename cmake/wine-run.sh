#!/bin/sh
# Runs a Windows program under 32-bit Wine with a private prefix and no
# installer dialogs or downloads. The prefix lives in VX_WINEPREFIX, or in
# the current build tree's wine-prefix folder.
set -e
: "${VX_WINEPREFIX:=$PWD/wine-prefix}"
export WINEPREFIX="$VX_WINEPREFIX"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Tests that open windows name the virtual display of cmake/xvfb.sh; a test
# that must run without any display sets VX_NO_DISPLAY.
if [ -n "$VX_XVFB_DIR" ] && [ -s "$VX_XVFB_DIR/display" ]; then
  export DISPLAY=":$(head -n 1 "$VX_XVFB_DIR/display")"
fi
if [ -n "$VX_NO_DISPLAY" ]; then
  unset DISPLAY WAYLAND_DISPLAY
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
fi
# Windows are not handed to a window manager (there is none on a virtual
# display, and Wine would wait for it each time a window is hidden).
if [ ! -f "$WINEPREFIX/.vx-unmanaged" ]; then
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
  touch "$WINEPREFIX/.vx-unmanaged"
fi
exec wine "$@"
