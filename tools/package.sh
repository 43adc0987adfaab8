#!/usr/bin/env bash
# Makes the installable packages from the builds:
#   tools/package.sh [deb] [windows]      (both when none is named)
#   - deb:     OUT/tav_<version>_amd64.deb from the Linux build (the install
#              rules, stripped; dependencies from dpkg-shlibdeps)
#   - windows: OUT/TAV-<version>-setup.exe (NSIS) and OUT/TAV-<version>-win64.zip
#              from the Windows cross build
# Builds the targets it needs first. Environment: TAV_NATIVE_BUILD (default
# build/default), TAV_MINGW_BUILD (build/mingw), TAV_PACKAGE_OUT (build/package).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
JOBS=${JOBS:-2}
NATIVE=${TAV_NATIVE_BUILD:-$ROOT/build/default}
MINGW=${TAV_MINGW_BUILD:-$ROOT/build/mingw}
OUT=${TAV_PACKAGE_OUT:-$ROOT/build/package}
# shellcheck source=tools/lib.sh
source "$ROOT/tools/lib.sh"

what=("$@")
((${#what[@]})) || what=(deb windows)

make_deb() {
    [ -f "$NATIVE/CMakeCache.txt" ] || cmake --preset default -B "$NATIVE" >/dev/null
    cmake --build "$NATIVE" -j "$JOBS" --target tav tav-cli ConvKit tav-man
    local version stage deb
    version=$(project_version "$NATIVE")
    stage=$OUT/deb-root
    deb=$OUT/tav_${version}_amd64.deb
    rm -rf "$stage" "$deb"
    mkdir -p "$stage/DEBIAN"
    DESTDIR=$stage cmake --install "$NATIVE" --prefix /usr --strip >/dev/null
    [ -x "$stage/usr/bin/tav" ] || { echo "package: the Linux build has no window (tav): Qt 6 missing?" >&2; exit 1; }
    strip --remove-section=.comment "$stage/usr/bin/tav" "$stage/usr/bin/tav-cli" "$stage/usr/bin/ConvKit"

    local doc=$stage/usr/share/doc/tav
    mkdir -p "$doc"
    sed "s/@VERSION@/$version/" packaging/debian/copyright > "$doc/copyright"
    sed "s/@VERSION@/$version/; s/@DATE@/$(date -R -d @"${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}")/" \
        packaging/debian/changelog | gzip -9 -n > "$doc/changelog.gz"
    if [ -s packaging/debian/lintian-overrides ]; then
        mkdir -p "$stage/usr/share/lintian/overrides"
        cp packaging/debian/lintian-overrides "$stage/usr/share/lintian/overrides/tav"
    fi

    # The dependencies of the two programs, as the system's packages provide them.
    local shlib_dir depends
    shlib_dir=$(mktemp -d)
    mkdir -p "$shlib_dir/debian"
    printf 'Source: tav\n\nPackage: tav\nArchitecture: amd64\n' > "$shlib_dir/debian/control"
    depends=$(cd "$shlib_dir" && dpkg-shlibdeps -O -e"$stage/usr/bin/tav" -e"$stage/usr/bin/tav-cli" -e"$stage/usr/bin/ConvKit" 2>/dev/null |
              sed -n 's/^shlibs:Depends=//p')
    rm -rf "$shlib_dir"
    [ -n "$depends" ] || { echo "package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

    chmod -R u=rwX,go=rX "$stage/usr"
    local size
    size=$(du -k -s --apparent-size "$stage/usr" | cut -f1)
    sed -e "s/@VERSION@/$version/" -e "s/@DEPENDS@/$depends/" -e "s/@SIZE@/$size/" \
        packaging/debian/control > "$stage/DEBIAN/control"
    (cd "$stage" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) > "$stage/DEBIAN/md5sums"
    chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"
    dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
    echo "Debian package:    $deb"
}

make_windows() {
    [ -f "$MINGW/CMakeCache.txt" ] || cmake --preset mingw -B "$MINGW" >/dev/null
    local targets=(tav-cli) window=0 known
    known=$(cmake --build "$MINGW" --target help)  # whole, so that no early-closed pipe fails it
    if [[ $'\n'$known == *$'\n'tav_win32:* ]]; then
        targets+=(tav_win32 convkit_win32)
        window=1
    fi
    cmake --build "$MINGW" -j "$JOBS" --target "${targets[@]}"
    local version files
    version=$(project_version "$MINGW")
    files=$OUT/windows/TAV
    rm -rf "$OUT/windows"
    mkdir -p "$files"
    cp "$MINGW/src/cli/tav-cli.exe" "$files/"
    local defines=()
    if ((window)); then
        cp "$(find "$MINGW/src" -name TAV.exe -print -quit)" "$files/"
        # The conversion tool that File Conv starts lies beside TAV.exe.
        cp "$MINGW/src/convkit/ConvKit.exe" "$files/"
        defines+=(-DWITH_WINDOW)
    else
        echo "package: this tree has no Windows window (TAV.exe) yet: the installer and the zip hold tav-cli.exe only," >&2
        echo "         and the installer makes no Start-menu entry." >&2
    fi
    # The programs as shipped carry no symbols.
    if command -v x86_64-w64-mingw32-strip >/dev/null; then
        x86_64-w64-mingw32-strip --strip-unneeded "$files"/*.exe
    fi
    local setup=$OUT/TAV-${version}-setup.exe zip=$OUT/TAV-${version}-win64.zip
    rm -f "$setup" "$zip"
    makensis -V2 -DVERSION="$version" -DSOURCE="$files" -DOUTFILE="$setup" "${defines[@]}" packaging/tav.nsi
    (cd "$OUT/windows" && zip -q -r -X "$zip" TAV)
    echo "Windows installer: $setup"
    echo "Windows zip:       $zip"
}

mkdir -p "$OUT"
for w in "${what[@]}"; do
    case $w in
        deb) make_deb ;;
        windows) make_windows ;;
        *) echo "usage: tools/package.sh [deb] [windows]" >&2; exit 64 ;;
    esac
done
