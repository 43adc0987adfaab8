#!/usr/bin/env bash
# The Windows build, tested under Wine:
#   1. cross-compiles the mingw preset (tavcore, tav-cli.exe, TAV.exe, the
#      unit and window tests);
#   2. runs the unit tests and the window tests under Wine through ctest's
#      cross-compiling emulator, in a Wine prefix inside the build tree, with
#      one long-lived wineserver and Wine's null display driver (no X server);
#   3. end to end: tav-cli.exe, then TAV.exe with WRITE pressed, write a
#      firmware file through COM7 into radio-sim (the Linux build) and the
#      simulated flash must equal the file's block table
#      (tests/wine/e2e-write.sh).
# Installs the cross compiler and Wine when they are missing (as root).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${JOBS:-2}
BUILD=$ROOT/build/mingw
# The Linux build that provides radio-sim, tav-fwgen and tav-cli for the end-to-end test.
NATIVE=${TAV_NATIVE_BUILD:-$ROOT/build/default}
# shellcheck source=tools/lib.sh
source "$ROOT/tools/lib.sh"

PACKAGES=(cmake ninja-build g++ libcli11-dev libgtest-dev libgmock-dev googletest libcpp-httplib-dev dpkg-dev
          g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix wine wine64 fonts-liberation locales tmux)
# locales: the end-to-end test makes the ja_JP.UTF-8 locale to run TAV.exe under code page 932;
# tmux: its pane is the console on which tav-cli.exe station draws its table there.
# libcpp-httplib-dev, dpkg-dev: the station service's HTTP library, its header with the
# implementation taken from Debian's source package (tools/httplib-source.sh).

declare -a TIMES=()
step_start=0
step() {
    step_start=$SECONDS
    echo "== $*"
}
step_done() {
    TIMES+=("$(printf '%4ds  %s' $((SECONDS - step_start)) "$1")")
}

need_packages "${PACKAGES[@]}"

step "mingw build (cross-compiled for Windows)"
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$JOBS"
step_done "mingw build"

# One Wine prefix for every Windows program of this build; no display for
# Wine from the start, not even for the prefix's set-up.
wine_env "$BUILD"
unset DISPLAY WAYLAND_DISPLAY

step "Wine prefix and wineserver"
# The server and the prefix's services outlive the commands that start them:
# they get no pipe of ours (a caller reading this script's output would wait
# for them).
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true   # creates or updates the prefix
wine_headless
step_done "Wine start"

# Both test stages run; the script fails afterwards if either did.
failed=()
step "unit and window tests under Wine"
(cd "$BUILD" && ctest --output-on-failure -j "$JOBS" --timeout 300) || failed+=("unit tests")
step_done "unit tests (Wine)"

step "end to end under Wine: tav-cli.exe and TAV.exe write through COM7 into radio-sim"
# With PostgreSQL installed, tav-cli.exe's write also stores its record in a throw-away server.
if compgen -G "/usr/lib/postgresql/*/bin/initdb" >/dev/null; then
    tools/records-db.sh run tests/wine/e2e-write.sh "$NATIVE" "$BUILD" || failed+=("end to end")
else
    tests/wine/e2e-write.sh "$NATIVE" "$BUILD" || failed+=("end to end")
fi
step_done "end to end (Wine)"

printf '%s\n' "${TIMES[@]}"
if ((${#failed[@]})); then
    echo "== Windows build under Wine: FAILED: ${failed[*]}" >&2
    exit 1
fi
echo "== Windows build under Wine: all passed"
