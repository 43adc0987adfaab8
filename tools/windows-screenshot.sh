#!/usr/bin/env bash
# A picture of TAV.exe's window taken under Wine's null display driver, for
# the docs: builds the mingw preset's TAV.exe when missing, lists a folder of
# sample firmware files in it, and saves the window as PNG.
#
#   tools/windows-screenshot.sh [OUT.png]      (default docs/screenshot-windows.png)
#
# Uses the Wine prefix of tools/mingw-test.sh (build/mingw/wineprefix) and the
# native build's tav-fwgen and tav-cli (build/default) for the sample files.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=$(realpath -m "${1:-docs/screenshot-windows.png}")
BUILD=$ROOT/build/mingw
NATIVE=${TAV_NATIVE_BUILD:-$ROOT/build/default}
# shellcheck source=tools/lib.sh
source "$ROOT/tools/lib.sh"

[ -f "$BUILD/src/ui_win32/TAV.exe" ] || { cmake --preset mingw >/dev/null && cmake --build --preset mingw --target tav_win32; }
[ -x "$NATIVE/src/cli/tav-cli" ] && [ -x "$NATIVE/tools/fwgen/tav-fwgen" ] ||
    { cmake --preset default >/dev/null && cmake --build --preset default --target tav-cli tav-fwgen; }

wine_env "$BUILD"
wine_headless

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cp "$BUILD/src/ui_win32/TAV.exe" "$WORK/"
for n in 1 2 3; do
    "$NATIVE/tools/fwgen/tav-fwgen" --blocks $((4 * n)) --seed "$n" --out "$WORK/fw$n.hex"
    "$NATIVE/src/cli/tav-cli" pack --hex "$WORK/fw$n.hex" --out "$WORK/RM310_V1.0$n.tav" --product-name RM310 \
        --firm-version "1.0$n" --product-code " RM310 PORTABLE " >/dev/null
    rm "$WORK/fw$n.hex"
    touch -d "2026-0$n-1$n 09:0$n:00" "$WORK/RM310_V1.0$n.tav"
done
(cd "$WORK" && timeout 60 wine TAV.exe --screenshot shot.bmp </dev/null >/dev/null 2>&1)
[ -s "$WORK/shot.bmp" ] || { echo "no picture was taken" >&2; exit 1; }

python3 - "$WORK/shot.bmp" "$OUT" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
offset = struct.unpack_from("<I", data, 10)[0]
width, height = struct.unpack_from("<ii", data, 18)
stride = (width * 3 + 3) & ~3
rows = []
for y in range(height):
    start = offset + (height - 1 - y) * stride
    bgr = data[start:start + width * 3]
    rgb = bytearray(width * 3)
    rgb[0::3], rgb[1::3], rgb[2::3] = bgr[2::3], bgr[1::3], bgr[0::3]
    rows.append(b"\0" + bytes(rgb))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
open(sys.argv[2], "wb").write(png)
print(f"{sys.argv[2]}: {width} x {height} pixels")
PY
