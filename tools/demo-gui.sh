#!/usr/bin/env bash
# The window on a sample firmware folder, with the simulated radio registered
# as port COM7 behind an LC-60 cable. Called by `./run demo --gui`.
#   tools/demo-gui.sh BUILD_DIR [TAV OPTIONS...]
# Further arguments go to tav (for example --screenshot FILE).
# Everything the demo makes lies in BUILD_DIR/demo-gui: the firmware folder,
# the settings (TAV.ini), the port folder and the radio's log. The radio is
# stopped when the window closes.
set -euo pipefail

BUILD=${1:?usage: demo-gui.sh BUILD_DIR}
BUILD=$(cd "$BUILD" && pwd)
shift
# shellcheck source=tools/lib.sh
source "$(dirname "$0")/lib.sh"
DEMO=$BUILD/demo-gui
FIRMWARE=$DEMO/firmware
PROGRAM=$DEMO/program
PORTS=$DEMO/ports

FWGEN=$BUILD/tools/fwgen/tav-fwgen
CLI=$BUILD/src/cli/tav-cli
SIM=$BUILD/tools/radio-sim/radio-sim
TAV=$BUILD/src/ui/tav
for tool in "$FWGEN" "$CLI" "$SIM" "$TAV"; do
    if [ ! -x "$tool" ]; then
        echo "demo-gui: $tool is missing; build first (./run build)" >&2
        exit 1
    fi
done
# Qt's offscreen platform needs no display.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
    echo "demo-gui: no display; start it inside a desktop session, or on a server without a screen:" \
        "xvfb-run -a ./run demo --gui --screenshot demo.png (saves a picture of the window and ends)" >&2
    exit 1
fi

mkdir -p "$FIRMWARE" "$PROGRAM" "$PORTS"

# Sample firmware: three containers of two products, of different dates.
make_firmware() { # name blocks seed product version date
    hex=$DEMO/$1.hex
    "$FWGEN" --blocks "$2" --seed "$3" --out "$hex"
    "$CLI" pack --hex "$hex" --out "$FIRMWARE/$1.tav" --product-name "$4" \
        --product-code " $4 PORTABLE " --firm-version "$5" >/dev/null
    rm -f "$hex"
    touch -d "$6" "$FIRMWARE/$1.tav"
}
if [ ! -f "$FIRMWARE/RM310_V110.tav" ]; then
    echo "demo-gui: making sample firmware in $FIRMWARE"
    make_firmware RM310_V100 48 1 RM310 1.00 "2026-02-02 09:30:00"
    make_firmware RM320_V200 64 2 RM320 2.00 "2026-03-16 14:05:00"
    make_firmware RM310_V110 64 3 RM310 1.10 "2026-04-20 11:15:00"
fi

# First run: the simulated port, a rate the LC-60 cable carries, the sample folder.
if [ ! -f "$PROGRAM/TAV.ini" ]; then
    printf '[Initialize]\nCOM_PORT=7\nBAUDRATE=115200\nCURRENT_DIR=%s\n' "$FIRMWARE" > "$PROGRAM/TAV.ini"
fi

TAV_PORTS_DIR=$PORTS
export TAV_PORTS_DIR

# The radio: answers every write until it is stopped; a short flash delay per
# block lets the progress bar be seen.
trap stop_radio_sim EXIT
exit_on_signals
if ! start_radio_sim "$SIM" "$DEMO/radio-sim.log" "$DEMO/radio-sim.err" \
        --register 7 --cable lc60 --stay --flash-delay 25; then
    echo "demo-gui: the simulated radio did not start; see $DEMO/radio-sim.err" >&2
    exit 1
fi

echo "demo-gui: radio on $RADIO_SIM_PTY as COM7 (LC-60); settings in $PROGRAM"
echo "demo-gui: pick COM7 (LC-60), press WRITE; the radio's log is $DEMO/radio-sim.log"
case " $* " in
    *" --screenshot "*) ;;
    *) echo "demo-gui: the window stays until it is closed (on a server without a screen, add" \
        "--screenshot FILE: a picture of the window is saved and the demo ends)" ;;
esac
"$TAV" --program-dir "$PROGRAM" "$@"
