#!/usr/bin/env bash
# tools/httplib-source.sh DIR
# Debian's cpp-httplib as one header (implementation included), for the
# Windows cross build: Debian's libcpp-httplib-dev holds the declarations
# only, its implementation being in the Linux shared library. The source
# package of the installed version (with Debian's patches applied) is fetched
# with apt-get into DIR, with the system's own package sources turned into
# source entries in a private list (nothing in /etc/apt changes). Prints the
# folder that holds httplib.h; does nothing when it is there already.
set -euo pipefail
DIR=$(realpath -m "${1:?usage: httplib-source.sh DIR}")
version=$(dpkg-query -W -f='${Version}' libcpp-httplib-dev 2>/dev/null || true)
if [ -z "$version" ]; then
    echo "httplib-source.sh: libcpp-httplib-dev is not installed (apt-get install libcpp-httplib-dev)" >&2
    exit 1
fi
out=$DIR/cpp-httplib-$version
if [ -f "$out/httplib.h" ]; then
    echo "$out"
    exit 0
fi
command -v dpkg-source >/dev/null || { echo "httplib-source.sh: dpkg-source (dpkg-dev) is missing" >&2; exit 1; }

apt=$DIR/apt
rm -rf "$apt"
mkdir -p "$apt/parts" "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/download"
# The system's binary sources, as source entries.
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -n 's/^deb \(.*\)/deb-src \1/p' "$f" >>"$apt/parts/system.list"
done
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt/parts/$(basename "$f")"
done
opts=(-q -o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt/parts"
      -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=root")
apt-get "${opts[@]}" update >"$apt/update.log" 2>&1 ||
    { cat "$apt/update.log" >&2; echo "httplib-source.sh: apt-get update (source entries) failed" >&2; exit 1; }
(cd "$apt/download" && apt-get "${opts[@]}" source --download-only "cpp-httplib=$version") >"$apt/source.log" 2>&1 ||
    { cat "$apt/source.log" >&2; echo "httplib-source.sh: apt-get source cpp-httplib=$version failed" >&2; exit 1; }
rm -rf "$out.tmp"
dpkg-source --no-check -x "$apt"/download/cpp-httplib_*.dsc "$out.tmp" >"$apt/extract.log" 2>&1 ||
    { cat "$apt/extract.log" >&2; exit 1; }
[ -f "$out.tmp/httplib.h" ] || { echo "httplib-source.sh: no httplib.h in the source package" >&2; exit 1; }
mv "$out.tmp" "$out"
rm -rf "$apt"
echo "$out"
