#!/usr/bin/env bash
# A picture of TAV.exe's window taken under Wine's null display driver, for
# the docs: builds the mingw preset's TAV.exe when missing, lists a folder of
# sample firmware files in it, and saves the window as PNG.
#
#   tools/windows-screenshot.sh [--x11] [--dpi N] [--folder NAME] [--locale L] [--file NAME]
#                               [--convkit | --password] [OUT.png]
#                                          (default docs/screenshot-windows.png)
#
#   --x11        under Xvfb with Wine's X11 driver (real fonts and frames)
#   --dpi N      the screen's resolution (96 is 100 %, 192 is 200 %)
#   --folder N   the program folder's name (a Japanese one, say)
#   --locale L   the Unix locale Wine runs under (ja_JP.UTF-8: code page 932)
#   --file N     the newest sample file's name (a Japanese one, say)
#   --convkit    ConvKit.exe with the first sample's HEX file instead of TAV.exe
#   --password   the whole screen while TAV.exe -MANU shows its Password dialog
#
# Uses the Wine prefix of tools/mingw-test.sh (build/mingw/wineprefix) and the
# native build's tav-fwgen and tav-cli (build/default) for the sample files.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
X11=0
DPI=96
FOLDER=
LOCALE=C.UTF-8
FILE=
WHAT=window
while [ $# -gt 0 ]; do
    case $1 in
        --x11) X11=1 ;;
        --dpi) DPI=$2; shift ;;
        --folder) FOLDER=$2; shift ;;
        --locale) LOCALE=$2; shift ;;
        --file) FILE=$2; shift ;;
        --convkit) WHAT=convkit ;;
        --password) WHAT=password ;;
        *) break ;;
    esac
    shift
done
OUT=$(realpath -m "${1:-docs/screenshot-windows.png}")
BUILD=$ROOT/build/mingw
NATIVE=${TAV_NATIVE_BUILD:-$ROOT/build/default}
# shellcheck source=tools/lib.sh
source "$ROOT/tools/lib.sh"

[ -f "$BUILD/src/ui_win32/TAV.exe" ] && [ -f "$BUILD/src/convkit/ConvKit.exe" ] && [ -f "$BUILD/tests/drive-window.exe" ] ||
    { cmake --preset mingw >/dev/null && cmake --build --preset mingw --target tav_win32 convkit_win32 drive-window; }
[ -x "$NATIVE/src/cli/tav-cli" ] && [ -x "$NATIVE/tools/fwgen/tav-fwgen" ] ||
    { cmake --preset default >/dev/null && cmake --build --preset default --target tav-cli tav-fwgen; }

wine_env "$BUILD"
wine_headless
export LC_ALL=$LOCALE

XVFB_PID=
TEMP=$(mktemp -d)
WORK=$TEMP
restore() {
    # The prefix is the tests' too: back to the null driver and 96 dpi.
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f </dev/null >/dev/null 2>&1 || true
    wine reg delete 'HKCU\Software\Wine\Fonts\Replacements' /v Tahoma /f </dev/null >/dev/null 2>&1 || true
    wine_headless
    wineserver -k >/dev/null 2>&1 || true
    [ -z "$XVFB_PID" ] || kill "$XVFB_PID" 2>/dev/null || true
    rm -rf "$TEMP"
}
trap restore EXIT
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$DPI" /f </dev/null >/dev/null 2>&1
if [ "$X11" = 1 ]; then
    Xvfb :57 -screen 0 2560x1600x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    export DISPLAY=:57
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d x11 /f </dev/null >/dev/null 2>&1
fi
# Japanese text in the status bar's font: a Japanese font of the system
# (fonts-ipafont-gothic) stands in for it, as on a Japanese Windows.
if [[ $LOCALE == ja* ]]; then
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Tahoma /d IPAGothic /f </dev/null >/dev/null 2>&1
fi
# The resolution and the driver are read when the prefix starts.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
if [ -n "$FOLDER" ]; then
    WORK=$WORK/$FOLDER
    mkdir -p "$WORK"
fi
cp "$BUILD/src/ui_win32/TAV.exe" "$WORK/"
for n in 1 2 3; do
    "$NATIVE/tools/fwgen/tav-fwgen" --blocks $((4 * n)) --seed "$n" --out "$WORK/fw$n.hex"
    "$NATIVE/src/cli/tav-cli" pack --hex "$WORK/fw$n.hex" --out "$WORK/RM310_V1.0$n.tav" --product-name RM310 \
        --firm-version "1.0$n" --product-code " RM310 PORTABLE " >/dev/null
    [ "$n" = 1 ] || rm "$WORK/fw$n.hex"
    touch -d "2026-0$n-1$n 09:0$n:00" "$WORK/RM310_V1.0$n.tav"
done
[ -z "$FILE" ] || mv "$WORK/RM310_V1.03.tav" "$WORK/$FILE"
drive() {  # the picture the driver takes, while the program runs: drive OPTION PROGRAM [ARGUMENT...]
    local option=$1
    shift
    (cd "$WORK" && timeout 60 wine "$@" </dev/null >/dev/null 2>&1 &)
    (cd "$WORK" && timeout 60 wine "$BUILD/tests/drive-window.exe" 50 "$option" --shots shot </dev/null) || true
    mv "$WORK/shot-${option#--}.bmp" "$WORK/shot.bmp" 2>/dev/null || true
    wineserver -w
}
case $WHAT in
    window) (cd "$WORK" && timeout 60 wine TAV.exe --screenshot shot.bmp </dev/null >/dev/null 2>&1) ;;
    convkit)
        cp "$BUILD/src/convkit/ConvKit.exe" "$WORK/"
        drive --convkit ConvKit.exe fw1.hex ;;
    password)
        echo "factory floor" | "$NATIVE/src/cli/tav-cli" access-code set manufacturing --stdin --file "$WORK/TAV.access" >/dev/null
        drive --password TAV.exe -MANU ;;
esac
[ -s "$WORK/shot.bmp" ] || { echo "no picture was taken" >&2; exit 1; }

python3 "$ROOT/tools/bmp-to-png.py" "$WORK/shot.bmp" "$OUT"
