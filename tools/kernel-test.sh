#!/usr/bin/env bash
# The serial code on a real kernel driver. Boots this machine's Debian kernel
# under QEMU (TCG: no KVM needed) with an initramfs made here: busybox, the
# kernel's USB host and ftdi_sio modules (with what modules.dep says they
# need), systemd-udevd and udevadm, tav-cli, the package's udev rule, a
# firmware file, and tools/kernel-test-guest.sh as its init. Two
# `-device usb-serial` adapters (FTDI chips to the guest) are joined to
# radio-sim pseudo-terminals on this machine: a cable with no radio on it and
# a radio. The guest prints its results on the console; this script checks:
#   - `ports --details` lists both adapters as FTDI 0403:6001;
#   - `cable --json` passes with no host finding on the clean guest and the
#     latency timer at 1 ms;
#   - a full write into the radio succeeds and its flash equals the file;
#   - with a ModemManager process, a brltty rule for the adapter's ids and
#     power/control "auto", `cable --json` names modemmanager, brltty and
#     autosuspend;
#   - with the package's udev rule (the driver bound afresh, then a change
#     event): ID_MM_DEVICE_IGNORE=1 on the port, power/control "on", the
#     latency timer 1 ms, and only brltty left among the findings.
# When QEMU, the kernel, its modules, busybox or udev are missing it says
# which and exits 77 (skipped). Environment: TAV_NATIVE_BUILD (the build
# with tav-cli, radio-sim, tav-fwgen), TAV_KERNEL_TEST_TIMEOUT (seconds the
# guest may take, default 300).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${TAV_NATIVE_BUILD:-$ROOT/build/default}
WORK=$BUILD/kernel-test
TIMEOUT=${TAV_KERNEL_TEST_TIMEOUT:-300}
# shellcheck source=tools/lib.sh
source "$ROOT/tools/lib.sh"

skip() {
    echo "SKIPPED: the real-kernel stage cannot run: $*" >&2
    exit 77
}

# --- what the stage needs -----------------------------------------------------
command -v qemu-system-x86_64 >/dev/null || skip "no qemu-system-x86_64 (package qemu-system-x86)"
kernel=$(find /boot -maxdepth 1 -name 'vmlinuz-*' -readable 2>/dev/null | sort -V | tail -n 1)
[ -n "$kernel" ] || skip "no readable kernel /boot/vmlinuz-* (package linux-image-amd64)"
release=${kernel#/boot/vmlinuz-}
modules=/lib/modules/$release
[ -f "$modules/modules.dep" ] || skip "no $modules/modules.dep for kernel $release"
busybox=$(command -v busybox || true)
[ -n "$busybox" ] || skip "no busybox (package busybox-static)"
udevd=
for f in /usr/lib/systemd/systemd-udevd /lib/systemd/systemd-udevd; do
    [ -x "$f" ] && udevd=$f && break
done
[ -n "$udevd" ] || skip "no systemd-udevd (package udev)"
udevadm=$(command -v udevadm || true)
[ -n "$udevadm" ] || skip "no udevadm (package udev)"
cpio=(cpio --quiet -o -H newc)
command -v cpio >/dev/null || cpio=("$busybox" cpio -o -H newc)
for program in src/cli/tav-cli tools/radio-sim/radio-sim tools/fwgen/tav-fwgen; do
    [ -x "$BUILD/$program" ] || { echo "FAIL: no $BUILD/$program: build it first" >&2; exit 1; }
done
CLI=$BUILD/src/cli/tav-cli

started=$EPOCHSECONDS
rm -rf "$WORK"
mkdir -p "$WORK"

# --- the initramfs ------------------------------------------------------------
image=$WORK/root
mkdir -p "$image"/{bin,usr/bin,usr/sbin,usr/lib/systemd,proc,sys,dev,run,tmp,lib/modules,etc,tav}

# A program and the libraries ldd names for it, at their own paths.
add_program() {
    local program=$1 target=$2 library
    mkdir -p "$image/$(dirname "$target")"
    cp -L "$program" "$image/$target"
    while read -r library; do
        if [ -z "$library" ] || [ -e "$image/$library" ]; then continue; fi
        mkdir -p "$image/$(dirname "$library")"
        cp -L "$library" "$image/$library"
    done < <(ldd "$program" 2>/dev/null | sed -n 's/.*=> \(\/[^ ]*\).*/\1/p; s/^[[:space:]]*\(\/[^ ]*\) (.*/\1/p')
}
add_program "$busybox" bin/busybox
add_program "$udevadm" usr/bin/udevadm
ln -s ../../bin/udevadm "$image/usr/lib/systemd/systemd-udevd"
ln -s ../usr/bin/udevadm "$image/bin/udevadm"
add_program "$CLI" usr/bin/tav-cli
cp tools/kernel-test-guest.sh "$image/init"
chmod +x "$image/init"
cp res/linux/70-tav-cables.rules "$image/tav/"
printf 'root:x:0:0:root:/root:/bin/sh\n' >"$image/etc/passwd"
printf 'root:x:0:\ndialout:x:20:\n' >"$image/etc/group"

# The modules and what they need, each after what it needs (modules.dep
# lists a module's dependencies with the last to be loaded first).
declare -A loaded=()
order=()
add_module() {
    local name=$1 line path dep deps=() i
    line=$(grep -E "(^|/)$name\.ko(\.[a-z]+)?:" "$modules/modules.dep" | head -n 1) || true
    [ -n "$line" ] || { echo "FAIL: $name is not in $modules/modules.dep" >&2; exit 1; }
    path=${line%%:*}
    read -r -a deps <<<"${line#*:}"
    for ((i = ${#deps[@]} - 1; i >= 0; i--)); do
        dep=$(basename "${deps[i]}")
        add_module "${dep%%.ko*}"
    done
    [ -z "${loaded[$name]:-}" ] || return 0
    loaded[$name]=1
    case $path in
        *.ko) cp "$modules/$path" "$image/lib/modules/$name.ko" ;;
        *) echo "FAIL: compressed module $path: not supported here" >&2; exit 1 ;;
    esac
    order+=("$name.ko")
}
for m in xhci-pci ftdi_sio; do add_module "$m"; done
# ftdi_sio is loaded after udev has started, the others before.
printf '%s\n' "${order[@]}" | grep -v '^ftdi_sio\.ko$' >"$image/lib/modules/load-order"

# The firmware the guest writes, and its block table for the flash.
"$BUILD/tools/fwgen/tav-fwgen" --blocks 6 --seed 31 --out "$image/fw.hex" >/dev/null
"$CLI" image "$image/fw.hex" --blocks "$WORK/fw.blocks" >/dev/null

(cd "$image" && find . | LC_ALL=C sort | "${cpio[@]}") | gzip -1 >"$WORK/initrd.gz"

# --- the two lines on this machine ------------------------------------------------
exit_on_signals
sims=()
stop_sims() {
    local pid
    for pid in "${sims[@]}"; do
        RADIO_SIM_PID=$pid
        stop_radio_sim
    done
}
trap 'stop_sims; [ -z "${qemu:-}" ] || kill "$qemu" 2>/dev/null || true' EXIT
SIM=$BUILD/tools/radio-sim/radio-sim
start_radio_sim "$SIM" "$WORK/cable.out" "$WORK/cable.err" --no-radio --stay
sims+=("$RADIO_SIM_PID")
cable_pty=$RADIO_SIM_PTY # set by start_radio_sim
# A radio whose write failed switches itself off and on again (the guest
# tries once more when a starved guest missed a time-out).
start_radio_sim "$SIM" "$WORK/radio.out" "$WORK/radio.err" --sessions 3 --idle-off 2000 --off-gap 200 \
    --dump "$WORK/flash.bin"
sims+=("$RADIO_SIM_PID")
radio_pty=$RADIO_SIM_PTY

# --- the guest ----------------------------------------------------------------
console=$WORK/console.log
booted=$EPOCHSECONDS
qemu-system-x86_64 -accel tcg -m 384 -smp 1 -no-reboot -nodefaults -display none -monitor none \
    -serial "file:$console" -net none \
    -kernel "$kernel" -initrd "$WORK/initrd.gz" \
    -append "console=ttyS0 quiet loglevel=3 panic=-1 no_timer_check rdinit=/init" \
    -device qemu-xhci,id=xhci \
    -chardev "serial,id=cable,path=$cable_pty" \
    -device usb-serial,bus=xhci.0,chardev=cable,serial=CABLE,always-plugged=on \
    -chardev "serial,id=radio,path=$radio_pty" \
    -device usb-serial,bus=xhci.0,chardev=radio,serial=RADIO,always-plugged=on \
    </dev/null >"$WORK/qemu.log" 2>&1 &
qemu=$!
if ! wait_for "$TIMEOUT" "the guest to power off" bash -c "! kill -0 $qemu 2>/dev/null"; then
    kill "$qemu" 2>/dev/null || true
fi
wait "$qemu" 2>/dev/null || true
qemu=
guest_seconds=$((EPOCHSECONDS - booted))

# --- the checks ---------------------------------------------------------------
failed=()
fail() {
    echo "FAIL: $*" >&2
    failed+=("$1")
}
# The output of the guest's check NAME, and its exit status.
output() { sed -n "s/^KT $1| //p" "$console" | tr -d '\r'; }
status() { sed -n "s/^KT $1 status=\([0-9]*\).*/\1/p" "$console" | tr -d '\r' | tail -n 1; }
value() { sed -n "s/^KT $1 //p" "$console" | tr -d '\r'; }
has() {
    local text=$1 part
    shift
    for part in "$@"; do
        [[ $text == *"$part"* ]] || return 1
    done
}

grep -q '^KT done' "$console" || fail "the guest did not finish in $TIMEOUT s: $(grep '^KT' "$console" | tail -n 3)"

ports=$(output ports)
[ "$(grep -c 'FTDI 0403:6001' <<<"$ports")" = 2 ] || fail "ports --details: $ports"

clean=$(output clean)
[ "$(status clean)" = 0 ] || fail "cable on the clean guest: status $(status clean): $clean"
has "$clean" '"host": []' '"timerMs": 1,' '"driver": "ftdi_sio"' || fail "cable on the clean guest: $clean"

[ "$(status write)" = 0 ] || fail "write: status $(status write): $(output write)"
if ! wait_for 10 "the radio's flash dump" cmp -s "$WORK/flash.bin" "$WORK/fw.blocks"; then
    fail "the radio's flash differs from the file's block table"
fi

! grep -q '^KT write-retry' "$console" ||
    echo "note: the guest's first write failed ($(output writelog | tail -n 1)) and was tried again"

found=$(output found)
for kind in modemmanager brltty autosuspend; do
    has "$found" "\"kind\": \"$kind\"" || fail "no $kind finding: $found"
done

has "$(output property)" "ID_MM_DEVICE_IGNORE=1" || fail "the udev rule did not mark the port: $(output property)"
[ "$(value power)" = on ] || fail "the udev rule left power/control at '$(value power)'"
[ "$(value latency)" = 1 ] || fail "the udev rule left the latency timer at '$(value latency)'"
ruled=$(output ruled)
has "$ruled" '"kind": "brltty"' || fail "with the rule: brltty's finding is gone: $ruled"
for kind in modemmanager autosuspend; do
    ! has "$ruled" "\"kind\": \"$kind\"" || fail "with the rule: still a $kind finding: $ruled"
done

echo "real kernel $release under QEMU (TCG): guest ${guest_seconds} s, stage $((EPOCHSECONDS - started)) s"
if ((${#failed[@]})); then
    echo "console: $console" >&2
    exit 1
fi
echo "real kernel stage: all checks passed"
