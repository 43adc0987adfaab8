#!/usr/bin/env bash
# Fails when a C++ source of the project is not laid out as .clang-format says,
# and names the files. Mend them with: clang-format -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -d .git ] || git rev-parse --git-dir >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
else
    mapfile -t files < <(find src tests tools bench -name '*.cpp' -o -name '*.h' | sort)
fi

if output=$(clang-format --dry-run --Werror "${files[@]}" 2>&1); then
    echo "format: ${#files[@]} files as .clang-format says"
    exit 0
fi
echo "format: these files are not laid out as .clang-format says:" >&2
grep -o '^[^:]*:[0-9]*:[0-9]*: error' <<<"$output" | cut -d: -f1 | sort -u | sed 's/^/  /' >&2
echo "mend them with: clang-format -i FILE..." >&2
exit 1
