#!/usr/bin/env bash
# The packages, tested: makes them (tools/package.sh), then
#   - the .deb: lintian passes; unpacked with dpkg-deb -x, its tav-cli prints
#     its version and runs `image` and `info` on a container made with it, its
#     tav answers --help; the desktop entry is valid; the manual pages render
#     without warnings; the files are the ones an installation needs;
#   - the Windows installer, under Wine (when the Windows build exists): a
#     silent install puts the programs into Program Files\TAV with an entry in
#     the list of programs (and the Start-menu entry to TAV.exe once TAV.exe is
#     built), the installed tav-cli.exe runs, and the silent uninstall removes
#     the folder, the entry and the shortcut; the zip holds the programs.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
NATIVE=${TAV_NATIVE_BUILD:-$ROOT/build/default}
MINGW=${TAV_MINGW_BUILD:-$ROOT/build/mingw}
OUT=${TAV_PACKAGE_OUT:-$ROOT/build/package}
# shellcheck source=tools/lib.sh
source "$ROOT/tools/lib.sh"
export TAV_NATIVE_BUILD=$NATIVE TAV_MINGW_BUILD=$MINGW TAV_PACKAGE_OUT=$OUT

failed=()
fail() {
    echo "FAIL: $*" >&2
    failed+=("$1")
}

version=$(project_version "$NATIVE")
# --version says the version as the window's title does, then the file
# version: "Ver.1.00.01 (1.0.1.0)".
IFS=. read -r vmajor vminor vthird _ <<<"$version"
version_text=$(printf 'Ver.%d.%02d' "$vmajor" "$vminor")
[ "${vthird:-0}" -eq 0 ] || version_text+=$(printf '.%02d' "$vthird")
version_text+=" ($version)"
WORK=$OUT/test
rm -rf "$WORK"
mkdir -p "$WORK"

# --- Debian package -----------------------------------------------------------
echo "-- Debian package"
tools/package.sh deb
deb=$OUT/tav_${version}_amd64.deb
[ -f "$deb" ] || fail "no $deb"

echo "-- lintian"
if ! lintian --fail-on error,warning --display-info "$deb"; then
    fail "lintian reports errors or warnings"
fi

root=$WORK/deb
dpkg-deb -x "$deb" "$root"
expected=(usr/bin/tav usr/bin/tav-cli usr/bin/ConvKit usr/share/applications/tav.desktop
          usr/share/man/man1/tav.1.gz usr/share/man/man1/tav-cli.1.gz usr/share/man/man1/ConvKit.1.gz
          usr/share/bash-completion/completions/tav-cli usr/lib/udev/rules.d/70-tav-cables.rules
          usr/share/icons/hicolor/48x48/apps/tav.png usr/share/icons/hicolor/256x256/apps/tav.png
          usr/share/doc/tav/copyright)
for f in "${expected[@]}"; do
    [ -f "$root/$f" ] || fail "the package lacks /$f"
done
unexpected=$(cd "$root" && find . -type f ! -path './usr/*')
[ -z "$unexpected" ] || fail "files outside /usr: $unexpected"
depends=$(dpkg-deb -f "$deb" Depends)
case $depends in *libqt6widgets6*) ;; *) fail "Depends lacks Qt: $depends" ;; esac

desktop-file-validate "$root/usr/share/applications/tav.desktop" || fail "desktop entry"
for page in tav tav-cli ConvKit; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man page $page: $warnings"
done
bash -n "$root/usr/share/bash-completion/completions/tav-cli" || fail "completion script"

cli=$root/usr/bin/tav-cli
# (Outputs are taken whole before they are searched: a pipe into grep -q
# could fail under pipefail when grep stops reading early.)
[ "$("$cli" --version)" = "tav-cli $version_text" ] || fail "tav-cli --version"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/tav" --version)" = "tav $version_text" ] || fail "tav --version"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/ConvKit" --version)" = "ConvKit $version_text" ] || fail "ConvKit --version"
help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/tav" --help)
case $help in *-MANU*) ;; *) fail "tav --help" ;; esac
"$NATIVE/tools/fwgen/tav-fwgen" --blocks 3 --out "$WORK/fw.hex" >/dev/null
"$cli" pack --hex "$WORK/fw.hex" --out "$WORK/fw.tav" >/dev/null || fail "tav-cli pack"
json=$("$cli" image "$WORK/fw.tav") || fail "tav-cli image"
case $json in *'"load": 0'*'"blockCount": 3'*) ;; *) fail "tav-cli image printed: $json" ;; esac
pane=$("$cli" info "$WORK/fw.tav") || fail "tav-cli info"
case $pane in *"[PRODUCT NAME   ]"*) ;; *) fail "tav-cli info printed: $pane" ;; esac

# --- Windows installer ----------------------------------------------------------
if [ -f "$MINGW/CMakeCache.txt" ] && command -v wine >/dev/null; then
    echo "-- Windows installer"
    tools/package.sh windows
    setup=$OUT/TAV-${version}-setup.exe
    zip=$OUT/TAV-${version}-win64.zip
    listing=$(unzip -l "$zip")
    case $listing in *TAV/tav-cli.exe*) ;; *) fail "the zip lacks tav-cli.exe" ;; esac
    window=0
    [ -f "$OUT/windows/TAV/TAV.exe" ] && window=1
    if ((window)); then
        case $listing in *TAV/TAV.exe*) ;; *) fail "the zip lacks TAV.exe" ;; esac
        case $listing in *TAV/ConvKit.exe*) ;; *) fail "the zip lacks ConvKit.exe" ;; esac
    fi

    wine_env "$MINGW"
    trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
    programs=$WINEPREFIX/drive_c/Program\ Files/TAV
    shortcut=$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/TAV.lnk
    key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TAV'
    rm -rf "$programs"

    wine "$setup" /S </dev/null >/dev/null 2>&1 || fail "the installer failed"
    # The installer and the uninstaller go on detached from the command that starts them.
    wait_for 60 "the installer's uninstall.exe" test -f "$programs/uninstall.exe" ||
        fail "no uninstaller in Program Files\\TAV"
    [ -f "$programs/tav-cli.exe" ] || fail "no tav-cli.exe in Program Files\\TAV"
    if ((window)); then
        [ -f "$programs/TAV.exe" ] || fail "no TAV.exe in Program Files\\TAV"
        [ -f "$programs/ConvKit.exe" ] || fail "no ConvKit.exe beside TAV.exe in Program Files\\TAV"
        [ -f "$shortcut" ] || fail "no Start-menu entry"
        grep -aq "TAV.exe" "$shortcut" || fail "the Start-menu entry does not open TAV.exe"
    fi
    entry=$(wine reg query "$key" /v UninstallString </dev/null 2>/dev/null) || true
    case $entry in *uninstall.exe*) ;; *) fail "no entry in the list of programs" ;; esac
    cp "$WORK/fw.tav" "$WINEPREFIX/drive_c/fw.tav"
    installed=$(wine "$programs/tav-cli.exe" --version </dev/null 2>/dev/null | tr -d '\r') || true
    [ "$installed" = "tav-cli $version_text" ] || fail "installed tav-cli.exe --version printed: $installed"
    json=$(wine "$programs/tav-cli.exe" image 'C:\fw.tav' </dev/null 2>/dev/null | tr -d '\r') || true
    case $json in *'"load": 0'*'"blockCount": 3'*) ;; *) fail "installed tav-cli.exe image printed: $json" ;; esac

    # A user's settings in the application data stay after the uninstall.
    appdata=$(wine cmd.exe /c 'echo %LOCALAPPDATA%' </dev/null 2>/dev/null | tr -d '\r')
    appdata=$(winepath -u "$appdata" 2>/dev/null)/TAV
    mkdir -p "$appdata"
    printf '[Initialize]\r\nCOM_PORT=7\r\n' > "$appdata/TAV.ini"

    wine "$programs/uninstall.exe" /S </dev/null >/dev/null 2>&1 || fail "the uninstaller failed"
    wait_for 60 "the uninstaller to remove Program Files\\TAV" test ! -e "$programs" ||
        fail "the uninstaller left Program Files\\TAV: $(ls "$programs")"
    [ ! -e "$shortcut" ] || fail "the uninstaller left the Start-menu entry"
    if wine reg query "$key" </dev/null >/dev/null 2>&1; then fail "the uninstaller left its entry"; fi
    [ -f "$appdata/TAV.ini" ] || fail "the uninstaller removed the user's settings"
    rm -rf "$WINEPREFIX/drive_c/fw.tav" "$appdata"
else
    echo "-- Windows installer: skipped (no Windows build in $MINGW, or no Wine)"
fi

if ((${#failed[@]})); then
    echo "== packages: FAILED: ${failed[*]}" >&2
    exit 1
fi
echo "== packages: all passed"
