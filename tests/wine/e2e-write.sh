#!/usr/bin/env bash
# End to end under Wine: radio-sim (the Linux program) serves a pseudo-terminal
# that the Wine prefix defines as COM7; tav-cli.exe lists the port and writes
# a firmware file through it; the flash the radio received must equal the
# file's block table byte for byte.
#
#   tests/wine/e2e-write.sh NATIVE_BUILD_DIR MINGW_BUILD_DIR
#
# The native build provides radio-sim, tav-fwgen and tav-cli (to make and read
# the firmware file); it is configured and built when they are missing.
# WINEPREFIX and a running wineserver are expected (tools/mingw-test.sh).
set -euo pipefail
NATIVE=$(realpath -m "$1")
MINGW=$(realpath -m "$2")
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
PORT=7
RADIO_CODE=" RM310 PORTABLE "

: "${WINEPREFIX:?WINEPREFIX must name the prefix of the mingw build}"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# --- native tools ------------------------------------------------------------
if [ ! -x "$NATIVE/tools/radio-sim/radio-sim" ] || [ ! -x "$NATIVE/src/cli/tav-cli" ] ||
   [ ! -x "$NATIVE/tools/fwgen/tav-fwgen" ]; then
    echo "-- building radio-sim, tav-fwgen and tav-cli (native)"
    [ -f "$NATIVE/CMakeCache.txt" ] || (cd "$ROOT" && cmake --preset default -B "$NATIVE" >/dev/null)
    cmake --build "$NATIVE" -j "${JOBS:-2}" --target radio-sim tav-fwgen tav-cli
fi
SIM=$NATIVE/tools/radio-sim/radio-sim
FWGEN=$NATIVE/tools/fwgen/tav-fwgen
CLI=$NATIVE/src/cli/tav-cli
CLI_EXE=$MINGW/src/cli/tav-cli.exe
[ -x "$CLI_EXE" ] || fail "$CLI_EXE is missing"

WORK=$MINGW/wine-e2e
rm -rf "$WORK"
mkdir -p "$WORK/ports"
cd "$WORK"

SIM_PID=
cleanup() {
    if [ -n "$SIM_PID" ] && kill -0 "$SIM_PID" 2>/dev/null; then
        kill "$SIM_PID" 2>/dev/null || true
        wait "$SIM_PID" 2>/dev/null || true
    fi
    wine reg delete 'HKLM\Software\Wine\Ports' /v "COM$PORT" /f >/dev/null 2>&1 || true
}
trap cleanup EXIT

# --- the firmware file and its block table ----------------------------------
"$FWGEN" --blocks 12 --seed 5 --out fw.hex
"$CLI" pack --hex fw.hex --out fw.tav --product-name RM310 --firm-version 1.00 \
    --product-code "$RADIO_CODE" >/dev/null
"$CLI" image fw.tav --blocks fw.blocks >/dev/null
[ -s fw.blocks ] || fail "no block table"

# --- the radio on COM7 ---------------------------------------------------------
# radio-sim registers itself in a port folder of this test: the link com7 to
# its pseudo-terminal and com7.name naming an LC-60 cable. The Wine prefix
# defines COM7 as that link; the Windows port sources read the name beside it.
TAV_PORTS_DIR=$WORK/ports "$SIM" --product-code "$RADIO_CODE" --dump flash.bin \
    --register "$PORT" --cable lc60 >sim.out 2>sim.err &
SIM_PID=$!
for _ in $(seq 1 200); do
    [ -e "ports/com$PORT" ] && grep -q '^PTY ' sim.out && break
    kill -0 "$SIM_PID" 2>/dev/null || fail "radio-sim ended: $(cat sim.err)"
    sleep 0.05
done
[ -e "ports/com$PORT" ] || fail "radio-sim made no port link"

wine reg add 'HKLM\Software\Wine\Ports' /v "COM$PORT" /d "$WORK/ports/com$PORT" /f >/dev/null
# Wine reads its port definitions when the prefix starts. The server and the
# prefix's services outlive this script's commands: they get no pipe of ours.
wineserver -k
wineserver -w
wineserver -p </dev/null >/dev/null 2>&1
wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true

# --- tav-cli.exe ports ---------------------------------------------------------
wine "$CLI_EXE" ports >ports.txt 2>ports.err || fail "tav-cli.exe ports failed: $(cat ports.err)"
tr -d '\r' <ports.txt >ports.lf
echo "-- tav-cli.exe ports:"
sed 's/^/   /' ports.lf
grep -q "^COM$PORT (LC-60)" ports.lf || fail "COM$PORT (LC-60) is not listed"

# --- tav-cli.exe write ---------------------------------------------------------
started=$SECONDS
status=0
timeout 180 wine "$CLI_EXE" write fw.tav --port "COM$PORT" --yes >write.out 2>write.err || status=$?
tr -d '\r' <write.out >write.lf
echo "-- tav-cli.exe write (status $status, $((SECONDS - started)) s):"
sed 's/^/   /' write.lf
[ "$status" -eq 0 ] || fail "tav-cli.exe write ended with $status: $(tr -d '\r' <write.err | tail -n 5)"

# The radio ends by itself after the end command and writes its flash.
for _ in $(seq 1 100); do
    kill -0 "$SIM_PID" 2>/dev/null || break
    sleep 0.05
done
sim_status=0
wait "$SIM_PID" || sim_status=$?
SIM_PID=
[ "$sim_status" -eq 0 ] || fail "radio-sim ended with $sim_status: $(tail -n 5 sim.out)"
cmp -s flash.bin fw.blocks || fail "the flash ($(stat -c %s flash.bin) bytes) differs from the block table ($(stat -c %s fw.blocks) bytes)"
echo "-- the flash equals the block table ($(($(stat -c %s fw.blocks) / 1028)) blocks)"
