#!/bin/sh
# A virtual display for the Windows tests that open windows.
#   xvfb.sh start <dir>   starts Xvfb on a free display; <dir>/display holds
#                         its number, <dir>/pid its process
#   xvfb.sh stop <dir>    stops the Xvfb started there
# wine-run.sh uses the display when VX_XVFB_DIR names such a folder.
set -e
dir=$2
mkdir -p "$dir"
case "$1" in
start)
  if [ -f "$dir/pid" ] && kill -0 "$(cat "$dir/pid")" 2>/dev/null; then exit 0; fi
  rm -f "$dir/display" "$dir/pid"
  # -displayfd picks a free display number and writes it once the server is up.
  setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>"$dir/display" </dev/null >"$dir/xvfb.log" 2>&1 &
  echo $! >"$dir/pid"
  i=0
  while [ ! -s "$dir/display" ]; do
    i=$((i + 1))
    if [ $i -gt 100 ] || ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
      echo "Xvfb did not start:" >&2
      cat "$dir/xvfb.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  ;;
stop)
  if [ -f "$dir/pid" ]; then kill "$(cat "$dir/pid")" 2>/dev/null || true; fi
  rm -f "$dir/display" "$dir/pid"
  ;;
*)
  echo "usage: $0 start|stop <dir>" >&2
  exit 2
  ;;
esac
