#!/usr/bin/env bash
# Runs a window test on a virtual X display (xvfb-run) in its own Wine prefix under the work folder;
# when the test asks (tests/support/WindowTest.h, TakeScreenshot), a screenshot of the display is
# saved in the work folder as <prefix><name>.png (<prefix><name> for a name ending in .bmp). Without xvfb-run the test is skipped (exit 77).
# The prefix's services are stopped afterwards and the prefix removed (BREVANTO_KEEP_PREFIXES=1 keeps it).
#   run-window-test.sh <wine-run> <test.exe> <work folder> [screenshot prefix]
set -u
wine_run=$1 test_exe=$2 work=$3 shot_prefix=${4:-}
if ! command -v xvfb-run >/dev/null; then echo "xvfb-run not found: window test skipped"; exit 77; fi
mkdir -p "$work/home"
rm -f "$work"/screenshot-request "$work"/screenshot-taken
export WINEPREFIX=$work/wineprefix HOME=$work/home BREVANTO_SHOT_DIR=$work BREVANTO_SHOT_PREFIX=$shot_prefix

xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  wine_run=$1 test_exe=$2 work=$3 shot_prefix=$4
  # Start the prefix services detached from our output (they would hold it open).
  "$wine_run" cmd /c exit </dev/null >/dev/null 2>&1
  "$wine_run" "$test_exe" --gtest_color=no & pid=$!
  while kill -0 $pid 2>/dev/null; do
    if [ -f "$work/screenshot-request" ]; then
      name=$(cat "$work/screenshot-request"); rm -f "$work/screenshot-request"
      if command -v import >/dev/null; then
        # A name ending in .bmp asks for an uncompressed BMP the test reads back; others are PNGs.
        case $name in
          *.bmp) import -window root -type TrueColor "BMP3:$work/$shot_prefix$name" ;;
          *) import -window root "$work/$shot_prefix$name.png" ;;
        esac
      fi
      touch "$work/screenshot-taken"
    fi
    sleep 0.2
  done
  wait $pid' bash "$wine_run" "$test_exe" "$work" "$shot_prefix"
rc=$?
wineserver -k >/dev/null 2>&1
wineserver -w >/dev/null 2>&1
[ -n "${BREVANTO_KEEP_PREFIXES:-}" ] || rm -rf "$WINEPREFIX" "$WINEPREFIX.lock"
exit $rc
