#!/usr/bin/env bash
# ConvKit shown end to end on a virtual X display, and its pictures for the docs:
#   linux:   tav -MANU (access code typed), File Conv starts the ConvKit that
#            lies beside tav, Convert (the fields come from the [ConvKit]
#            section of the settings), the window lists the new file, WRITE
#            puts it into radio-sim, and the simulated flash must equal the HEX
#            file's block table; saves docs/screenshot-convkit-qt.png.
#   windows: ConvKit.exe under Wine's X11 driver converts the same HEX file;
#            saves docs/screenshot-convkit-windows.png.
#
#   tools/demo-convkit.sh [linux] [windows]      (default: both)
#
# Needs xvfb, xdotool and imagemagick (import); run it under xvfb-run:
#   xvfb-run -a -s "-screen 0 1280x800x24" tools/demo-convkit.sh
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
NATIVE=${TAV_NATIVE_BUILD:-$ROOT/build/default}
MINGW=$ROOT/build/mingw
what=("$@")
((${#what[@]})) || what=(linux windows)
[ -n "${DISPLAY:-}" ] || { echo "demo-convkit: no X display (run it under xvfb-run -a)" >&2; exit 1; }
for tool in xdotool import; do
    command -v $tool >/dev/null || { echo "demo-convkit: $tool is missing (apt-get install xdotool imagemagick)" >&2; exit 1; }
done

WORK=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

cmake --build "$NATIVE" --target tav ConvKit tav-cli tav-fwgen radio-sim >/dev/null
"$NATIVE/tools/fwgen/tav-fwgen" --blocks 20 --seed 8 --out "$WORK/build42.hex" >/dev/null
"$NATIVE/src/cli/tav-cli" image "$WORK/build42.hex" --blocks "$WORK/hex.blocks" >/dev/null

window_of() {  # the visible window whose title matches the pattern $1, waiting for it
    local id=""
    for _ in $(seq 50); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) && [ -n "$id" ] && break
        sleep 0.2
    done
    echo "$id"
}

demo_linux() {
    local prog=$WORK/linux/prog fw=$WORK/linux/fw
    mkdir -p "$prog" "$fw" "$WORK/linux/ports"
    # Copies, not links: each program finds its settings in the folder it lies in.
    cp "$NATIVE/src/ui/tav" "$NATIVE/src/convkit/ConvKit" "$prog/"
    echo "factory floor" | "$NATIVE/src/cli/tav-cli" access-code set manufacturing --stdin --file "$prog/TAV.access" >/dev/null
    printf '[Initialize]\nCOM_PORT=7\nBAUDRATE=115200\nCURRENT_DIR=%s\n[ConvKit]\nHEX_FILE="%s"\nFIRM_VERSION="1.10"\nOTHER1="build 42"\n' \
        "$fw" "$WORK/build42.hex" > "$prog/TAV.ini"
    export TAV_PORTS_DIR=$WORK/linux/ports
    "$NATIVE/tools/radio-sim/radio-sim" --register 7 --cable lc60 --dump "$WORK/flash.bin" > "$WORK/radio.out" 2>&1 &
    local radio=$!
    pids+=("$radio")
    sleep 1
    "$prog/tav" -MANU >/dev/null 2>&1 &
    pids+=($!)
    sleep 2
    xdotool type --delay 30 "factory floor"
    xdotool key Return
    local main
    main=$(window_of "^TAV")
    [ -n "$main" ] || { echo "demo-convkit: the window did not open" >&2; exit 1; }
    xdotool windowfocus "$main"
    xdotool key alt+f                            # File Conv
    local kit
    kit=$(window_of "^ConvKit$")
    [ -n "$kit" ] || { echo "demo-convkit: File Conv started no ConvKit" >&2; exit 1; }
    sleep 1
    xdotool windowfocus "$kit"
    sleep 0.5
    xdotool key --window "$kit" alt+c            # Convert
    sleep 1
    import -window "$kit" "$ROOT/docs/screenshot-convkit-qt.png"
    xdotool windowkill "$kit"
    sleep 2                                      # the folder watch looks once a second
    eval "$(xdotool getwindowgeometry --shell "$main")"
    xdotool windowfocus "$main"
    xdotool mousemove $((X + 60)) $((Y + 45)) click 1   # the list's first row
    sleep 0.5
    xdotool key alt+w                            # WRITE
    for _ in $(seq 60); do grep -q '^end' "$WORK/radio.out" && break; sleep 0.5; done
    sleep 1
    xdotool key Return                           # the verdict
    sleep 0.5
    xdotool key alt+l                            # Close
    sleep 1
    kill "$radio" 2>/dev/null || true
    sleep 1
    ls "$fw"
    cmp "$WORK/flash.bin" "$WORK/hex.blocks" && echo "linux: the simulated flash equals the HEX file's blocks"
}

demo_windows() {
    [ -f "$MINGW/src/convkit/ConvKit.exe" ] || cmake --build "$MINGW" --target convkit_win32 >/dev/null
    local dir=$WORK/windows
    mkdir -p "$dir/fw"
    cp "$MINGW/src/convkit/ConvKit.exe" "$WORK/build42.hex" "$dir/"
    local zdir
    zdir="Z:${dir//\//\\}"
    printf '[Initialize]\r\nCURRENT_DIR=%s\\fw\r\n[ConvKit]\r\nFIRM_VERSION="1.10"\r\nOTHER1="build 42"\r\n' "$zdir" > "$dir/TAV.ini"
    # A prefix of its own with the X11 driver (the test prefix has the null one).
    export WINEPREFIX=$MINGW/wineprefix-x11 WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    mkdir -p "$WINEPREFIX"
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "Courier New" /d "Liberation Mono" /f </dev/null >/dev/null 2>&1
    (cd "$dir" && wine ConvKit.exe "$zdir\\build42.hex" </dev/null >/dev/null 2>&1) &
    local kit
    kit=$(window_of "^ConvKit$")
    [ -n "$kit" ] || { echo "demo-convkit: ConvKit.exe did not open" >&2; wineserver -k; exit 1; }
    sleep 1
    xdotool windowfocus "$kit"
    sleep 0.5
    xdotool key --window "$kit" alt+c
    sleep 1
    import -window "$kit" "$ROOT/docs/screenshot-convkit-windows.png"
    wineserver -k
    "$NATIVE/src/cli/tav-cli" image "$dir/fw/RM310_V1.10.tav" --blocks "$dir/tav.blocks" >/dev/null
    cmp "$dir/tav.blocks" "$WORK/hex.blocks" && echo "windows: the file reads back into the HEX file's blocks"
}

for w in "${what[@]}"; do "demo_$w"; done
