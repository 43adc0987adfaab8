#!/usr/bin/env bash
# Demo: a simulated radio on a pseudo-terminal, registered as port COM7 with an
# LC-60 cable, and a sample firmware written into it with tav-cli. The window's
# demo is tools/demo-gui.sh.
# Usage: tools/demo.sh BUILD_DIR
set -euo pipefail
BUILD=${1:?usage: tools/demo.sh BUILD_DIR}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/lib.sh
source "$ROOT/tools/lib.sh"
DEMO=$ROOT/demo
CLI=$BUILD/src/cli/tav-cli
SIM=$BUILD/tools/radio-sim/radio-sim
mkdir -p "$DEMO"

# The demo's own port folder: the radio registers there, tav-cli and the
# window look there; the user's own port links stay untouched.
export TAV_PORTS_DIR=$DEMO/ports

echo "== sample firmware"
"$BUILD/tools/fwgen/tav-fwgen" --blocks 128 --seed 2026 --out "$DEMO/sample.hex"
"$CLI" pack --hex "$DEMO/sample.hex" --out "$DEMO/sample.tav" --product-name "RM310" --firm-version "1.00"
"$CLI" info "$DEMO/sample.tav"
echo

echo "== simulated radio on COM7 (LC-60 cable), 230400 bit/s line"
trap stop_radio_sim EXIT
exit_on_signals
start_radio_sim "$SIM" "$DEMO/radio.log" "$DEMO/radio.err" \
    --register 7 --cable lc60 --baud 230400 --flash-delay 2 --dump "$DEMO/flash.bin"
"$CLI" ports
echo

echo "== tav-cli write $DEMO/sample.tav --port COM7 --baud 230400"
status=0
"$CLI" write "$DEMO/sample.tav" --port COM7 --baud 230400 || status=$?
echo "== tav-cli exit status: $status"

# After a write the radio ends by itself (the end command) and leaves its
# flash in flash.bin, which is compared with the block table of the file.
if [ "$status" -eq 0 ]; then
    await_radio_sim 5 || true
else
    stop_radio_sim
fi
"$CLI" image "$DEMO/sample.tav" --blocks "$DEMO/sample.blocks" >/dev/null
if cmp -s "$DEMO/flash.bin" "$DEMO/sample.blocks"; then
    echo "== the radio's flash equals the file's block table ($(($(stat -c %s "$DEMO/flash.bin") / 1028)) blocks)"
else
    echo "== the radio's flash differs from the file's block table"
    [ "$status" -ne 0 ] || status=1
fi
exit "$status"
