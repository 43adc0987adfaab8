#!/usr/bin/env bash
# Demo: a sample firmware file, shown by tav-cli.
set -euo pipefail
BUILD=$1
echo "demo: not yet assembled"
