# shellcheck shell=bash
# Shell functions shared by ./run and the scripts under tools/ and tests/.
# Bash only; sourced, never run:
#   source "$ROOT/tools/lib.sh"
# Messages name the calling script.

# need_packages PACKAGE...
# Installs the Debian packages that are not installed yet, with apt-get (as
# root); ends the script when it is not root and something is missing.
need_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if ((${#missing[@]})); then
        echo "== installing: ${missing[*]}"
        if [ "$(id -u)" -ne 0 ]; then
            echo "run as root, or install: ${missing[*]}" >&2
            exit 1
        fi
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
}

# wait_for SECONDS WHAT COMMAND [ARGUMENT...]
# Runs COMMAND every tenth of a second until it succeeds. When SECONDS pass
# without success, says on stderr what it waited for and returns 1.
wait_for() {
    local seconds=$1 what=$2
    shift 2
    local now=${EPOCHREALTIME/[.,]/}
    local deadline=$((now + seconds * 1000000))
    until "$@"; do
        now=${EPOCHREALTIME/[.,]/}
        if ((now >= deadline)); then
            echo "${0##*/}: gave up after ${seconds} s waiting for $what" >&2
            return 1
        fi
        sleep 0.1
    done
}

# exit_on_signals
# Lets SIGINT, SIGTERM and SIGHUP end the script through its EXIT trap: bash
# skips that trap when a signal it does not trap ends it.
exit_on_signals() {
    trap 'exit 130' INT
    trap 'exit 143' TERM
    trap 'exit 129' HUP
}

# project_version BUILD_DIR
# The version the build in BUILD_DIR was configured with (project() in
# CMakeLists.txt).
project_version() {
    sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt"
}

# wine_env MINGW_BUILD_DIR
# Exports the Wine environment of the Windows build: its prefix
# MINGW_BUILD_DIR/wineprefix (made when missing), 64-bit, quiet, and without
# the offer to install Wine's .NET and HTML engines. The emulator command that
# cmake/mingw-toolchain.cmake gives ctest holds the same values.
wine_env() {
    export WINEPREFIX=$1/wineprefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    mkdir -p "$WINEPREFIX"
}

# wine_headless
# Windows of the prefix open on Wine's null display driver, with no X server.
# The prefix has no "Courier New", the dialogs' font; Liberation Mono has its
# metrics.
wine_headless() {
    unset DISPLAY WAYLAND_DISPLAY
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "Courier New" /d "Liberation Mono" /f \
        </dev/null >/dev/null 2>&1
}

# The radio-sim that start_radio_sim started, and its pseudo-terminal (for
# the callers).
# shellcheck disable=SC2034
RADIO_SIM_PID=
RADIO_SIM_PTY=

# start_radio_sim PROGRAM OUT ERR [OPTION...]
# Starts radio-sim in the background, its stdout into OUT and its stderr into
# ERR, and waits until it is ready: it prints "PTY <device>" once the
# pseudo-terminal and every link it was asked for (--register, --pty-link)
# exist. Sets RADIO_SIM_PID and RADIO_SIM_PTY. Returns 1 with the reason
# when radio-sim ends first or is not ready within 10 seconds. The caller
# stops it with stop_radio_sim from its EXIT trap (with exit_on_signals).
start_radio_sim() {
    local program=$1 out=$2 err=$3
    shift 3
    # Emptied here, not only by the redirection below: the wait must not read
    # the line of an earlier radio before the new one has started.
    : >"$out"
    "$program" "$@" >"$out" 2>"$err" &
    RADIO_SIM_PID=$!
    RADIO_SIM_PTY=
    if ! wait_for 10 "radio-sim to print its PTY line" _radio_sim_up_or_gone "$out"; then
        stop_radio_sim
        return 1
    fi
    local line=
    if ! IFS= read -r line <"$out" || [[ $line != "PTY "* ]]; then
        echo "${0##*/}: radio-sim ended before it was ready: $(tail -n 5 "$err")" >&2
        stop_radio_sim
        return 1
    fi
    # shellcheck disable=SC2034
    RADIO_SIM_PTY=${line#PTY }
}

# await_radio_sim SECONDS
# Waits until radio-sim ends by itself (after the end command, or its
# sessions) and returns its exit status. Still running after SECONDS, it is
# stopped and the status is 124.
await_radio_sim() {
    [ -n "$RADIO_SIM_PID" ] || return 0
    if ! wait_for "$1" "radio-sim to end by itself" _radio_sim_gone; then
        stop_radio_sim
        return 124
    fi
    local status=0
    wait "$RADIO_SIM_PID" 2>/dev/null || status=$?
    RADIO_SIM_PID=
    return "$status"
}

# stop_radio_sim
# Stops the radio-sim of start_radio_sim, if it still runs, and reaps it; one
# that does not end on SIGTERM within 5 seconds is killed.
stop_radio_sim() {
    [ -n "$RADIO_SIM_PID" ] || return 0
    kill "$RADIO_SIM_PID" 2>/dev/null || true
    if ! wait_for 5 "radio-sim to stop" _radio_sim_gone; then
        kill -KILL "$RADIO_SIM_PID" 2>/dev/null || true
    fi
    wait "$RADIO_SIM_PID" 2>/dev/null || true
    RADIO_SIM_PID=
}

_radio_sim_gone() {
    ! kill -0 "$RADIO_SIM_PID" 2>/dev/null
}

# A whole first line that starts with "PTY ", or radio-sim has ended.
_radio_sim_up_or_gone() {
    local line=
    if IFS= read -r line <"$1" && [[ $line == "PTY "* ]]; then
        return 0
    fi
    _radio_sim_gone
}
