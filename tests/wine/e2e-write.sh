#!/usr/bin/env bash
# End to end under Wine: radio-sim (the Linux program) serves a pseudo-terminal
# that the Wine prefix defines as COM7; tav-cli.exe lists the port and writes
# a firmware file through it; then TAV.exe, the window, writes it when WRITE is
# pressed (tests/drive-window.exe presses the buttons and answers the boxes)
# and LAST_RESULT=1 after Close. Each time the flash the radio received must
# equal the file's block table byte for byte. The program folder is named
# "Jörg" and the firmware file "日本語.tav" (outside code page 1252, the
# prefix's); once the radio has gone, COM7 is reported missing. Where the
# Japanese locale exists or can be made, TAV.exe starts twice under code page
# 932 with a Japanese folder saved in TAV.ini, tav-cli.exe reads the file, and
# tav-cli.exe station draws a failed radio's row on a console (in tmux).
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
# shellcheck source=tools/lib.sh
source "$ROOT/tools/lib.sh"
PORT=7
RADIO_CODE=" RM310 PORTABLE "
# Wine reads file names and arguments in the Unix locale's encoding: UTF-8.
# The Windows code page follows the locale's language: 1252 here.
export LC_ALL=C.UTF-8
APP_NAME="Jörg"
FW_NAME="日本語.tav"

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
TAV_EXE=$MINGW/src/ui_win32/TAV.exe
DRIVER_EXE=$MINGW/tests/drive-window.exe
CONVKIT_EXE=$MINGW/src/convkit/ConvKit.exe
for exe in "$CLI_EXE" "$TAV_EXE" "$DRIVER_EXE" "$CONVKIT_EXE"; do
    [ -f "$exe" ] || fail "$exe is missing"
done

WORK=$MINGW/wine-e2e
rm -rf "$WORK"
mkdir -p "$WORK/ports"
cd "$WORK"

TAV_PID=
TMUX_SOCKET=
cleanup() {
    [ -z "$TMUX_SOCKET" ] || tmux -L "$TMUX_SOCKET" kill-server 2>/dev/null || true
    if [ -n "$TAV_PID" ] && kill -0 "$TAV_PID" 2>/dev/null; then
        kill "$TAV_PID" 2>/dev/null || true
        wait "$TAV_PID" 2>/dev/null || true
    fi
    stop_radio_sim
    wine reg delete 'HKLM\Software\Wine\Ports' /v "COM$PORT" /f >/dev/null 2>&1 || true
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1 || true
}
trap cleanup EXIT
exit_on_signals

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
# A radio ends by itself after the end command and writes its flash.
start_radio() {  # flash file
    rm -f "ports/com$PORT" "$1"
    TAV_PORTS_DIR=$WORK/ports start_radio_sim "$SIM" sim.out sim.err --product-code "$RADIO_CODE" \
        --dump "$1" --register "$PORT" --cable lc60 || fail "radio-sim did not start"
}

check_flash() {  # flash file
    local sim_status=0
    await_radio_sim 10 || sim_status=$?
    [ "$sim_status" -eq 0 ] || fail "radio-sim ended with $sim_status: $(tail -n 5 sim.out)"
    cmp -s "$1" fw.blocks || fail "the flash ($(stat -c %s "$1") bytes) differs from the block table ($(stat -c %s fw.blocks) bytes)"
    echo "-- the flash equals the block table ($(($(stat -c %s fw.blocks) / 1028)) blocks)"
}

start_radio flash.bin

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
# Under tools/records-db.sh the write also stores its record through Wine's
# odbc32, which hands the calls to the host's unixODBC and its PostgreSQL driver.
records=()
if [ -n "${TAV_TEST_PG_PORT:-}" ]; then
    records=(--records "Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=$TAV_TEST_PG_PORT;Database=postgres;Uid=tav"
        --unit WINE-1)
    export TAV_RECORDS_PASSWORD=tav-test TAV_OUTBOX="Z:$WORK/outbox.txt"
fi
mkdir -p "$APP_NAME"
cp fw.tav "$APP_NAME/$FW_NAME"
started=$SECONDS
status=0
timeout 180 wine "$CLI_EXE" write "$APP_NAME/$FW_NAME" --port "COM$PORT" --yes "${records[@]}" >write.out 2>write.err || status=$?
tr -d '\r' <write.out >write.lf
echo "-- tav-cli.exe write (status $status, $((SECONDS - started)) s):"
sed 's/^/   /' write.lf
[ "$status" -eq 0 ] || fail "tav-cli.exe write ended with $status: $(tr -d '\r' <write.err | tail -n 5)"

check_flash flash.bin
if [ -n "${TAV_TEST_PG_PORT:-}" ]; then
    rows=$("$TAV_TEST_PG_BIN/psql" -h "$TAV_TEST_PG_DIR" -p "$TAV_TEST_PG_PORT" -U tav -d postgres -Atc \
        "SELECT count(*) FROM tav_write WHERE unit = 'WINE-1' AND error = 0 AND port = 'COM$PORT'")
    [ "$rows" = 1 ] || fail "the write's record is not in the database: $(tr -d '\r' <write.err | tail -n 3)"
    echo "-- the record is in the database (odbc32 under Wine -> unixODBC -> PostgreSQL)"
fi

# --- tav-cli.exe station --listen: the HTTP service on Winsock --------------------
# A silent radio keeps COM7 present; the station's service is read from the
# Linux side on loopback, and a unit is bound with the token from its file.
start_radio_sim "$SIM" sim.out sim.err --register "$PORT" --cable lc60 --silent ||
    fail "radio-sim did not start"
printf '%s\n' 0123456789abcdef0123456789abcdef >token.txt
wine "$CLI_EXE" station fw.tav --port "COM$PORT" --listen 127.0.0.1:0 --api-token "@Z:$WORK/token.txt" \
    </dev/null >svc.out 2>svc.err &
SVC_PID=$!
wait_for 60 "the station's service to listen" grep -q 'Station page and API: http://127.0.0.1:[0-9]*/' svc.err ||
    fail "tav-cli.exe station --listen did not listen: $(tr -d '\r' <svc.err | tail -n 3)"
svc_port=$(tr -d '\r' <svc.err | sed -n 's|.*http://127.0.0.1:\([0-9]*\)/.*|\1|p' | head -n 1)
http() {  # method path [body [header]]: the whole answer
    local body=${3:-} header=${4:-}
    exec 3<>"/dev/tcp/127.0.0.1/$svc_port"
    printf '%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: %d\r\n%s\r\n%s' \
        "$1" "$2" "${#body}" "$header" "$body" >&3
    timeout 20 cat <&3 | tr -d '\r'
    exec 3<&-
}
http GET /api/v1/ports >svc-ports.txt
grep -q '^HTTP/1.1 200' svc-ports.txt && grep -q '"port": "COM'"$PORT"'", "device": ' svc-ports.txt ||
    fail "GET /api/v1/ports from tav-cli.exe station: $(cat svc-ports.txt)"
http POST "/api/v1/ports/COM$PORT/unit" '{"unit": "WINE-2"}' >svc-401.txt
http POST "/api/v1/ports/COM$PORT/unit" '{"unit": "WINE-2"}' \
    $'Authorization: Bearer 0123456789abcdef0123456789abcdef\r\n' >svc-unit.txt
grep -q '^HTTP/1.1 401' svc-401.txt && grep -q '^HTTP/1.1 200' svc-unit.txt &&
    grep -q '"unit": "WINE-2"' svc-unit.txt || fail "POST a unit to tav-cli.exe station: $(cat svc-401.txt svc-unit.txt)"
kill "$SVC_PID" 2>/dev/null || true
wait "$SVC_PID" 2>/dev/null || true
stop_radio_sim
echo "-- tav-cli.exe station --listen: /api/v1/ports has COM$PORT; a unit bound with the token, refused without"

# --- the radio gone: COM7 is missing, not a port that refused its settings ------
status=0
timeout 60 wine "$CLI_EXE" write "$APP_NAME/$FW_NAME" --port "COM$PORT" --yes >gone.out 2>gone.err || status=$?
tr -d '\r' <gone.err >gone.lf
echo "-- tav-cli.exe write with the radio gone (status $status): $(tail -n 1 gone.lf)"
[ "$status" -eq 1 ] || fail "a write to a port whose device has gone ended with $status"
grep -q "^COM$PORT .*does not exist" gone.lf || fail "the missing COM$PORT is not named missing: $(cat gone.lf)"

# --- ConvKit.exe with its fields untouched: a file the radio takes -------------
# In a folder without TAV.ini the fields are ConvKit's own defaults: the file
# it writes has tav-cli pack's product code, blanks and all, and is written
# into the radio; TAV.ini then keeps the code whole.
mkdir -p convkit
cp "$CONVKIT_EXE" convkit/ConvKit.exe
timeout 120 wine convkit/ConvKit.exe fw.hex </dev/null >convkit.out 2>&1 &
TAV_PID=$!
status=0
timeout 120 wine "$DRIVER_EXE" 100 --convkit >drive-convkit.out 2>&1 || status=$?
tr -d '\r' <drive-convkit.out >drive-convkit.lf
wait "$TAV_PID" || true
TAV_PID=
echo "-- ConvKit.exe, Convert with the fields untouched (driver status $status):"
sed 's/^/   /' drive-convkit.lf
[ "$status" -eq 0 ] && [ -f convkit/RM310_V1.00.tav ] || fail "ConvKit.exe wrote no file"
code_of() { "$CLI" image "$1" | sed -n 's/.*"productCode": "\([0-9a-f]*\)".*/\1/p'; }
[ "$(code_of convkit/RM310_V1.00.tav)" = "$(code_of fw.tav)" ] ||
    fail "ConvKit's product code $(code_of convkit/RM310_V1.00.tav) is not tav-cli pack's $(code_of fw.tav)"
grep -qxF 'PRODUCT_CODE=" RM310 PORTABLE "' <(tr -d '\r' <convkit/TAV.ini) ||
    fail "TAV.ini does not keep the product code whole: $(cat convkit/TAV.ini)"
start_radio flash-convkit.bin
status=0
timeout 180 wine "$CLI_EXE" write convkit/RM310_V1.00.tav --port "COM$PORT" --yes >convkit-write.out 2>&1 ||
    status=$?
tr -d '\r' <convkit-write.out >convkit-write.lf
[ "$status" -eq 0 ] && grep -q "Writing Complete." convkit-write.lf ||
    fail "ConvKit's file was not written (status $status): $(tail -n 5 convkit-write.lf)"
check_flash flash-convkit.bin
echo "-- ConvKit's file: tav-cli pack's product code, \"Writing Complete.\""

# --- TAV.exe: WRITE pressed in the window -------------------------------------
# The program folder holds TAV.exe and the firmware file; TAV.ini names COM7.
cp "$TAV_EXE" "$APP_NAME/TAV.exe"
printf '[Initialize]\r\nCOM_PORT=%d\r\nBAUDRATE=38400\r\nCURRENT_DIR=\r\n' "$PORT" >"$APP_NAME/TAV.ini"
start_radio flash-window.bin
started=$SECONDS
timeout 180 wine "$APP_NAME/TAV.exe" </dev/null >tav.out 2>&1 &
TAV_PID=$!
status=0
timeout 180 wine "$DRIVER_EXE" 150 >drive.out 2>&1 || status=$?
tr -d '\r' <drive.out >drive.lf
echo "-- TAV.exe, WRITE pressed (driver status $status, $((SECONDS - started)) s):"
sed 's/^/   /' drive.lf
tav_status=0
wait "$TAV_PID" || tav_status=$?
TAV_PID=
[ "$tav_status" -eq 0 ] || fail "TAV.exe ended with $tav_status: $(tail -n 5 tav.out)"
[ "$status" -eq 0 ] || fail "the window's write did not complete"
grep -q '^port: COM7 (LC-60)' drive.lf || fail "the window did not select COM7 (LC-60)"
grep -q '^LAST_RESULT=1' <(tr -d '\r' <"$APP_NAME/TAV.ini") ||
    fail "TAV.ini has no LAST_RESULT=1: $(cat "$APP_NAME/TAV.ini")"
check_flash flash-window.bin

# --- one version in both forms: the title's and that of --version -------------
title=$(sed -n 's/^window: TAV //p' drive.lf)
version_line=$(wine "$CLI_EXE" --version </dev/null 2>/dev/null | tr -d '\r')
[[ -n $title && $version_line == "tav-cli $title ("*")" ]] ||
    fail "the title says \"$title\", tav-cli.exe --version \"$version_line\""
echo "-- version: title \"TAV $title\", --version \"$version_line\""

# --- code page 932: a Japanese folder in TAV.ini, and TAV.exe starts again -------
if ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf8' && [ "$(id -u)" -eq 0 ]; then
    localedef -i ja_JP -f UTF-8 ja_JP.UTF-8 >/dev/null 2>&1 || true
fi
if locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then
    folder="ファーム Jörg"
    mkdir -p "$folder"
    cp fw.tav "$folder/$FW_NAME"
    windows_folder="Z:${WORK//\//\\}\\$folder"
    printf '[Initialize]\r\nCOM_PORT=%d\r\nCURRENT_DIR=%s\r\n' "$PORT" "$windows_folder" >"$APP_NAME/TAV.ini"
    for run in 1 2; do
        rm -f shot.bmp
        status=0
        LC_ALL=ja_JP.UTF-8 timeout 60 wine "$APP_NAME/TAV.exe" --screenshot shot.bmp </dev/null >tav932.out 2>&1 ||
            status=$?
        [ "$status" -eq 0 ] && [ -s shot.bmp ] ||
            fail "TAV.exe under code page 932 (start $run) ended with $status and no window: $(tail -n 3 tav932.out)"
        grep -qxF "CURRENT_DIR=$windows_folder" <(tr -d '\r' <"$APP_NAME/TAV.ini") ||
            fail "TAV.ini lost the folder under code page 932 (start $run): $(cat "$APP_NAME/TAV.ini")"
    done
    status=0
    LC_ALL=ja_JP.UTF-8 timeout 60 wine "$CLI_EXE" info "$folder/$FW_NAME" >info932.out 2>&1 || status=$?
    [ "$status" -eq 0 ] && grep -q "RM310" info932.out ||
        fail "tav-cli.exe info under code page 932 ended with $status: $(tail -n 3 info932.out)"
    echo "-- code page 932: TAV.exe started twice with the folder \"$folder\" kept; tav-cli.exe read $FW_NAME"
else
    echo "-- code page 932: skipped (no ja_JP.UTF-8 locale, and it cannot be made here)"
fi

# --- tav-cli.exe station on a console under code page 932 -------------------------
# A radio of another product: the live table's failed row keeps its dash (the
# console gets the text as UTF-16) and redraws in place (its escape sequences
# are read, not printed). Run in tmux, whose pane is Wine's console.
if locale -a 2>/dev/null | grep -qix 'ja_JP.utf8' && command -v tmux >/dev/null; then
    rm -f "ports/com$PORT"
    TAV_PORTS_DIR=$WORK/ports start_radio_sim "$SIM" sim.out sim.err --product-code "$RADIO_CODE" \
        --register "$PORT" --cable lc60 --wrong-product || fail "radio-sim did not start"
    TMUX_SOCKET=tav-e2e-$$
    in_console() {  # LOCALE OUTPUT COMMAND...: the command's screen on a console
        local locale=$1 out=$2
        shift 2
        tmux -L "$TMUX_SOCKET" new-session -d -x 200 -y 12 \
            "LC_ALL=$locale timeout 60 wine $(printf '%q ' "$@"); echo END \$?; sleep 60"
        wait_for 70 "$1 to end in tmux" bash -c "tmux -L '$TMUX_SOCKET' capture-pane -p | grep -q '^END '" ||
            true
        tmux -L "$TMUX_SOCKET" capture-pane -p >"$out"
        tmux -L "$TMUX_SOCKET" kill-server 2>/dev/null || true
    }
    # ports names the cable as its device name says, outside either code page.
    sed -i '1s/$/ Jörg ケーブル/' "ports/com$PORT.name"
    for locale in C.UTF-8 ja_JP.UTF-8; do
        in_console "$locale" "ports-$locale.txt" "$CLI_EXE" ports
        grep -q "^COM$PORT (LC-60).*Jörg ケーブル" "ports-$locale.txt" ||
            fail "ports on a console under $locale: $(cat "ports-$locale.txt")"
    done
    echo "-- consoles of code pages 1252 and 932: ports shows the name \"… Jörg ケーブル\" whole"
    in_console ja_JP.UTF-8 station932.txt "$CLI_EXE" station fw.tav --port "COM$PORT" --rounds 1
    TMUX_SOCKET=
    stop_radio_sim
    rows=$(grep -c "^COM$PORT  FAILED Error 04 — set aside " station932.txt || true)
    [ "$rows" = 1 ] && ! grep -q '\[[0-9]*[AK]' station932.txt ||
        fail "station's table on a code page 932 console: $(cat station932.txt)"
    echo "-- code page 932 console: station's row \"FAILED Error 04 — set aside\" drawn once, in place"
fi

# --- 192 DPI: the logo is drawn where the layout puts it ----------------------
# At 96 DPI its top-left corner is at client pixel (490, 170), between the
# CONFIGURE and WRITE groups; at 192 DPI at (980, 340). Drawn unscaled it would
# sit under the file list and not show at all. (Wine's null display is
# 1024 pixels wide: the logo's left end is what the picture holds.)
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 192 /f >/dev/null
wineserver -k
wineserver -w
rm -f shot192.bmp
status=0
timeout 60 wine "$APP_NAME/TAV.exe" --screenshot shot192.bmp </dev/null >tav192.out 2>&1 || status=$?
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null
[ "$status" -eq 0 ] && [ -s shot192.bmp ] || fail "TAV.exe at 192 DPI ended with $status and no picture"
logo=$(python3 - shot192.bmp <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
offset = struct.unpack_from("<I", data, 10)[0]
width, height = struct.unpack_from("<ii", data, 18)
stride = (width * 3 + 3) & ~3
# The logo's two blues (res/logo_132.bmp), nowhere else in the window.
blues = {(16, 40, 112), (70, 110, 170)}
found = []
for y in range(height):
    row = offset + (height - 1 - y) * stride
    for x in range(width):
        b, g, r = data[row + 3 * x:row + 3 * x + 3]
        if (r, g, b) in blues:
            found.append((x, y))
print(len(found), min(x for x, _ in found) if found else -1, min(y for _, y in found) if found else -1)
PY
)
read -r count left top <<<"$logo"
echo "-- 192 DPI: $count logo pixels, the leftmost at x $left, the topmost at y $top (window pixels)"
((count > 200 && left >= 980 && top >= 340)) || fail "the logo is not where the layout puts it at 192 DPI: $logo"
