#!/usr/bin/env bash
# Demo: a simulated radio on a pseudo-terminal, registered as port COM7 with an
# LC-60 cable, and a sample firmware written into it with tav-cli; with 1 as
# the second argument the window's demo runs instead.
# Usage: tools/demo.sh BUILD_DIR [1]
set -euo pipefail
BUILD=$1
GUI=${2:-0}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
# The window has its own demo script.
if [ "$GUI" = 1 ]; then
    exec "$ROOT/tools/demo-gui.sh" "$BUILD"
fi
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
"$SIM" --register 7 --cable lc60 --baud 230400 --flash-delay 2 --dump "$DEMO/flash.bin" \
    >"$DEMO/radio.log" 2>"$DEMO/radio.err" &
SIM_PID=$!
trap 'kill "$SIM_PID" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    grep -q '^PTY ' "$DEMO/radio.log" 2>/dev/null && break
    kill -0 "$SIM_PID" 2>/dev/null || { cat "$DEMO/radio.err" >&2; exit 1; }
    sleep 0.05
done
"$CLI" ports
echo

echo "== tav-cli write $DEMO/sample.tav --port COM7 --baud 230400"
status=0
"$CLI" write "$DEMO/sample.tav" --port COM7 --baud 230400 || status=$?
echo "== tav-cli exit status: $status"

# The radio ends by itself after the end command; then its flash is compared
# with the block table of the file.
for _ in $(seq 100); do
    kill -0 "$SIM_PID" 2>/dev/null || break
    sleep 0.05
done
kill "$SIM_PID" 2>/dev/null || true
wait "$SIM_PID" 2>/dev/null || true
"$CLI" image "$DEMO/sample.tav" --blocks "$DEMO/sample.blocks" >/dev/null
if cmp -s "$DEMO/flash.bin" "$DEMO/sample.blocks"; then
    echo "== the radio's flash equals the file's block table ($(($(stat -c %s "$DEMO/flash.bin") / 1028)) blocks)"
else
    echo "== the radio's flash differs from the file's block table"
    [ "$status" -ne 0 ] || status=1
fi
exit "$status"
