#!/bin/busybox sh
# shellcheck shell=dash
# The init of the real-kernel stage's guest (tools/kernel-test.sh puts it in
# the initramfs as /init). Two USB serial adapters sit on the guest's xHCI
# controller, FTDI chips to its ftdi_sio, with USB serial numbers CABLE (a
# cable with no radio on it) and RADIO (a radio on the line). The checks run
# in order; every result is a line on the console for the host to check:
#   KT <name>| <line of output>      KT <name> status=<exit status>
#   KT <name> <value>                KT done
# then the guest powers off.
/bin/busybox --install -s /bin
export PATH=/bin:/usr/bin:/usr/sbin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs run /run
mount -t tmpfs tmp /tmp

say() { echo "KT $*"; }
run() {
    name=$1
    shift
    out=$("$@" 2>&1)
    status=$?
    printf '%s\n' "$out" | sed "s/^/KT $name| /"
    say "$name status=$status"
}
end() {
    say "done"
    poweroff -f
}

# Waits up to 120 s for both adapters; sets CABLE and RADIO to their devices
# and CABLE_USB to the cable's USB device in sysfs.
find_adapters() {
    CABLE=
    RADIO=
    for _ in $(seq 1200); do
        for tty in /sys/class/tty/ttyUSB*; do
            [ -e "$tty/device" ] || continue
            usb=$(cd -P "$tty/device/../.." && pwd -P)
            case $(cat "$usb/serial" 2>/dev/null) in
                CABLE) CABLE=/dev/${tty##*/} CABLE_USB=$usb ;;
                RADIO) RADIO=/dev/${tty##*/} ;;
            esac
        done
        [ -n "$CABLE" ] && [ -n "$RADIO" ] && [ -c "$CABLE" ] && [ -c "$RADIO" ] && return 0
        sleep 0.1
    done
    say "adapters not found: $(echo /sys/class/tty/ttyUSB*)"
    end
}

while read -r m; do
    insmod "/lib/modules/$m" || say "insmod $m failed"
done </lib/modules/load-order
# udev as the system starts it: the daemon, then the devices present.
/usr/lib/systemd/systemd-udevd --daemon
udevadm trigger --action=add
udevadm settle --timeout=30
insmod /lib/modules/ftdi_sio.ko || say "insmod ftdi_sio.ko failed"
find_adapters
udevadm settle --timeout=30
say "adapters $CABLE $RADIO"

# A clean PC: no finding; the driver's latency timer brought down.
run ports tav-cli ports --details
run clean tav-cli cable --port "$CABLE" --json
run write tav-cli write /fw.hex --port "$RADIO" --debug-log /tmp/write.log
if [ "$status" != 0 ]; then
    # A guest starved of processor time (a busy host, no KVM) can miss the
    # protocol's time-outs (the radio's sync, a block's send): once more, after
    # the radio has switched itself off and on again (radio-sim --idle-off,
    # --sessions). The host says so.
    run writelog tail -n 20 /tmp/write.log
    say "write-retry"
    sleep 5
    run write tav-cli write /fw.hex --port "$RADIO" --debug-log /tmp/write.log
fi
[ "$status" = 0 ] || run writelog tail -n 40 /tmp/write.log

# What gets in the way: ModemManager running, brltty with a rule for the
# adapter's ids, USB autosuspend.
printf '#!/bin/sh\nwhile :; do sleep 1; done\n' >/usr/sbin/ModemManager
chmod +x /usr/sbin/ModemManager
/usr/sbin/ModemManager &
mm=$!
: >/usr/bin/brltty
chmod +x /usr/bin/brltty
mkdir -p /usr/lib/udev/rules.d
cat >/usr/lib/udev/rules.d/85-brltty.rules <<'EOF'
ACTION!="add", GOTO="brltty_end"
ENV{PRODUCT}=="403/6001/*", ENV{BRLTTY_BRAILLE_DRIVER}="ht", GOTO="brltty_end"
LABEL="brltty_end"
EOF
echo auto >"$CABLE_USB/power/control"
run found tav-cli cable --port "$CABLE" --json

# The package's udev rule: on add (the driver bound afresh) it marks the port
# for ModemManager and sets the latency timer; on change it turns autosuspend
# off. brltty's rule stays, and so does its finding.
cp /tav/70-tav-cables.rules /usr/lib/udev/rules.d/
udevadm control --reload
rmmod ftdi_sio
insmod /lib/modules/ftdi_sio.ko
find_adapters
udevadm settle --timeout=30
udevadm trigger --action=change "$CABLE_USB"
udevadm settle --timeout=30
run property udevadm info --query=property --name="$CABLE"
say "power $(cat "$CABLE_USB/power/control")"
say "latency $(cat "/sys/class/tty/${CABLE#/dev/}/device/latency_timer")"
run ruled tav-cli cable --port "$CABLE" --json
kill "$mm"
end
