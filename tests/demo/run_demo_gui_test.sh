#!/usr/bin/env bash
# `./run demo --gui` hands its further options to the window: with
# --screenshot the demo shows the window, saves its picture and ends by
# itself (what a server without a screen runs), and its radio is stopped.
#   tests/demo/run_demo_gui_test.sh SOURCE_DIR PICTURE
set -euo pipefail
SOURCE=${1:?usage: run_demo_gui_test.sh SOURCE_DIR PICTURE}
PICTURE=${2:?usage: run_demo_gui_test.sh SOURCE_DIR PICTURE}
rm -f "$PICTURE"
unset DISPLAY WAYLAND_DISPLAY
QT_QPA_PLATFORM=offscreen "$SOURCE/run" demo --gui --screenshot "$PICTURE"
if [ ! -s "$PICTURE" ]; then
    echo "run_demo_gui_test: no picture at $PICTURE" >&2
    exit 1
fi
# The radio takes its port link away when it is stopped.
if [ -e "$SOURCE/build/default/demo-gui/ports/com7" ]; then
    echo "run_demo_gui_test: the demo's radio is still registered as COM7" >&2
    exit 1
fi
echo "run_demo_gui_test: the demo ended by itself and saved $PICTURE"
