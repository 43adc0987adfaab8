#!/usr/bin/env bash
# Pictures of TAV.exe's window during writes, for the docs: under Xvfb with
# Wine's X11 driver, radio-sim (the Linux build) serves COM7 and
# tests/drive-window.exe presses WRITE and takes each picture at its moment:
#
#   docs/screenshot-win32-write-wait.png      the Writing prompt counting down
#   docs/screenshot-win32-write-retry.png     a block refused once and sent again
#   docs/screenshot-win32-write-progress.png  block n of N, rate and time left
#   docs/screenshot-win32-write-result.png    the last result below the bar
#   docs/screenshot-win32-error04.png         the one box of Error 04
#
#   tools/windows-write-screenshots.sh [OUT_DIR]      (default docs)
#
# Uses the mingw build's TAV.exe and drive-window.exe and its Wine prefix
# (tools/mingw-test.sh), and the native build's radio-sim, tav-fwgen and
# tav-cli (build/default); builds what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=$(realpath -m "${1:-docs}")
BUILD=$ROOT/build/mingw
NATIVE=${TAV_NATIVE_BUILD:-$ROOT/build/default}
PORT=7
RADIO_CODE=" RM310 PORTABLE "
# shellcheck source=tools/lib.sh
source "$ROOT/tools/lib.sh"

[ -f "$BUILD/src/ui_win32/TAV.exe" ] && [ -f "$BUILD/tests/drive-window.exe" ] ||
    { cmake --preset mingw >/dev/null && cmake --build --preset mingw --target tav_win32 drive-window; }
[ -x "$NATIVE/tools/radio-sim/radio-sim" ] && [ -x "$NATIVE/src/cli/tav-cli" ] &&
    [ -x "$NATIVE/tools/fwgen/tav-fwgen" ] ||
    { cmake --preset default >/dev/null && cmake --build --preset default --target radio-sim tav-cli tav-fwgen; }

wine_env "$BUILD"
export LC_ALL=C.UTF-8
WORK=$(mktemp -d)
XVFB_PID=
restore() {
    stop_radio_sim
    # The prefix is the tests' too: back to the null driver, without COM7.
    wine reg delete 'HKLM\Software\Wine\Ports' /v "COM$PORT" /f </dev/null >/dev/null 2>&1 || true
    wine reg delete 'HKCU\Software\Wine\X11 Driver' /v Decorated /f </dev/null >/dev/null 2>&1 || true
    wine_headless
    wineserver -k >/dev/null 2>&1 || true
    [ -z "$XVFB_PID" ] || kill "$XVFB_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap restore EXIT
exit_on_signals

# An X server of its own: the first free display.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$WORK/display" >/dev/null 2>&1 &
XVFB_PID=$!
wait_for 10 "Xvfb to start" test -s "$WORK/display"
export DISPLAY=:$(cat "$WORK/display")
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d x11 /f </dev/null >/dev/null 2>&1
# No window manager: Wine draws the frames and captions itself.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f </dev/null >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "Courier New" /d "Liberation Mono" /f \
    </dev/null >/dev/null 2>&1
mkdir -p "$WORK/ports" "$WORK/app"
wine reg add 'HKLM\Software\Wine\Ports' /v "COM$PORT" /d "$WORK/ports/com$PORT" /f </dev/null >/dev/null 2>&1
# The driver and the ports are read when the prefix starts.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
wineserver -p </dev/null >/dev/null 2>&1

cd "$WORK"
"$NATIVE/tools/fwgen/tav-fwgen" --blocks 24 --seed 3 --out fw.hex
"$NATIVE/src/cli/tav-cli" pack --hex fw.hex --out app/RM310_V1.10.tav --product-name RM310 \
    --firm-version 1.10 --product-code "$RADIO_CODE" >/dev/null
cp "$BUILD/src/ui_win32/TAV.exe" app/
printf '[Initialize]\r\nCOM_PORT=%d\r\nBAUDRATE=38400\r\nCURRENT_DIR=\r\n' "$PORT" >app/TAV.ini

# run NAME [DRIVER OPTION...] -- [RADIO OPTION...]: one write in a fresh TAV.exe.
run() {
    local name=$1 driver=() radio=()
    shift
    while [ $# -gt 0 ] && [ "$1" != -- ]; do driver+=("$1"); shift; done
    shift
    radio=("$@")
    rm -f "ports/com$PORT"
    TAV_PORTS_DIR=$WORK/ports start_radio_sim "$NATIVE/tools/radio-sim/radio-sim" "sim-$name.out" "sim-$name.err" \
        --product-code "$RADIO_CODE" --register "$PORT" --cable lc60 --baud 38400 "${radio[@]}" ||
        { echo "radio-sim did not start" >&2; exit 1; }
    (cd app && timeout 120 wine TAV.exe </dev/null >"../tav-$name.out" 2>&1) &
    local tav=$!
    local status=0
    timeout 120 wine "$BUILD/tests/drive-window.exe" 100 --shots "$name" "${driver[@]}" >"drive-$name.out" 2>&1 ||
        status=$?
    wait "$tav" || true
    stop_radio_sim
    tr -d '\r' <"drive-$name.out" | sed 's/^/   /'
    # The Error 04 run has no "Writing Complete." and ends with 1.
    [ "$status" -eq 0 ] || [ "$name" = error ] || echo "drive-window.exe ($name) ended with $status" >&2
}

run wait --cancel-wait -- --silent
run write -- --flash-delay 120 --nak-block 8 --times 1
run error -- --wrong-product

# BMP (bottom-up BGR) to PNG.
png() {
    [ -s "$1" ] || { echo "no picture $1" >&2; return 1; }
    python3 "$ROOT/tools/bmp-to-png.py" "$1" "$2"
}
mkdir -p "$OUT"
failed=0
png wait-wait.bmp "$OUT/screenshot-win32-write-wait.png" || failed=1
png write-retry.bmp "$OUT/screenshot-win32-write-retry.png" || failed=1
png write-progress.bmp "$OUT/screenshot-win32-write-progress.png" || failed=1
png write-result.bmp "$OUT/screenshot-win32-write-result.png" || failed=1
png error-box-Error.bmp "$OUT/screenshot-win32-error04.png" || failed=1
exit "$failed"
