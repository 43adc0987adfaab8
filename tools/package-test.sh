#!/usr/bin/env bash
# The packages, tested: makes them (tools/package.sh), then
#   - the .deb: lintian passes; unpacked with dpkg-deb -x, its tav-cli prints
#     its version and runs `image` and `info` on a container made with it, its
#     tav answers --help; the desktop entry is valid; the manual pages render
#     without warnings; the files are the ones an installation needs;
#   - the Windows installer, under Wine (when the Windows build exists): a
#     silent install puts the programs into Program Files\TAV with an entry in
#     the list of programs (and the Start-menu entry to TAV.exe once TAV.exe is
#     built), the installed tav-cli.exe runs; a second install into another
#     folder replaces the first in its folder (one copy, one entry) and keeps
#     the TAV.ini and TAV.access beside it; the silent uninstall removes the
#     folder, the entry and the shortcut; /D= with blanks and non-ASCII
#     characters installs there; the zip holds the programs.
#
#   tools/package-test.sh [deb] [windows]      (both when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
NATIVE=${TAV_NATIVE_BUILD:-$ROOT/build/default}
MINGW=${TAV_MINGW_BUILD:-$ROOT/build/mingw}
OUT=${TAV_PACKAGE_OUT:-$ROOT/build/package}
# shellcheck source=tools/lib.sh
source "$ROOT/tools/lib.sh"
export TAV_NATIVE_BUILD=$NATIVE TAV_MINGW_BUILD=$MINGW TAV_PACKAGE_OUT=$OUT

what=("$@")
((${#what[@]})) || what=(deb windows)
wanted() { [[ " ${what[*]} " == *" $1 "* ]]; }

failed=()
fail() {
    echo "FAIL: $*" >&2
    failed+=("$1")
}

version=$(project_version "$NATIVE")
[ -n "$version" ] || version=$(project_version "$MINGW")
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
if wanted deb; then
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
fi

# --- Windows installer ----------------------------------------------------------
if ! wanted windows; then
    :
elif [ -f "$MINGW/CMakeCache.txt" ] && command -v wine >/dev/null; then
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

    # Worked as a user does (tests/drive-window.exe presses Install, then
    # Close): each page says the version it installs.
    wine "$setup" </dev/null >/dev/null 2>&1 &
    status=0
    timeout 120 wine "$MINGW/tests/drive-window.exe" 100 --installer </dev/null 2>&1 | tr -d '\r' >"$WORK/pages.txt" ||
        status=$?
    wait
    [ "$status" -eq 0 ] || fail "the installer's pages could not be worked: $(cat "$WORK/pages.txt")"
    grep -qxF "  Setup will install TAV $version into the following folder." "$WORK/pages.txt" ||
        fail "the folder page does not name the version: $(cat "$WORK/pages.txt")"
    unversioned=$(awk -v v="  TAV $version" '/^page /{if (p && !s) print p; p=$0; s=0} $0==v{s=1} END{if (p && !s) print p}' "$WORK/pages.txt")
    grep -qF "title: TAV $version Setup" "$WORK/pages.txt" || fail "the title does not name the version"
    [ "$(grep -c '^page ' "$WORK/pages.txt")" -ge 2 ] || fail "fewer than two pages: $(cat "$WORK/pages.txt")"
    [ -z "$unversioned" ] || fail "pages without the version: $unversioned"

    # Silent: the installation there is replaced in its folder.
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
    if [ ! -f "$WORK/fw.tav" ]; then
        "$NATIVE/tools/fwgen/tav-fwgen" --blocks 3 --out "$WORK/fw.hex" >/dev/null
        "$NATIVE/src/cli/tav-cli" pack --hex "$WORK/fw.hex" --out "$WORK/fw.tav" >/dev/null
    fi
    cp "$WORK/fw.tav" "$WINEPREFIX/drive_c/fw.tav"
    installed=$(wine "$programs/tav-cli.exe" --version </dev/null 2>/dev/null | tr -d '\r') || true
    [ "$installed" = "tav-cli $version_text" ] || fail "installed tav-cli.exe --version printed: $installed"
    json=$(wine "$programs/tav-cli.exe" image 'C:\fw.tav' </dev/null 2>/dev/null | tr -d '\r') || true
    case $json in *'"load": 0'*'"blockCount": 3'*) ;; *) fail "installed tav-cli.exe image printed: $json" ;; esac

    # A second install, into another folder: the first is replaced in its
    # folder, with the settings and access codes beside it; one copy, one entry.
    printf '[Initialize]\r\nCOM_PORT=5\r\n' >"$programs/TAV.ini"
    printf 'access codes\r\n' >"$programs/TAV.access"
    # (The installer gives each program its build's time: an old time on the
    # installed one shows whether it was replaced.)
    touch -d '2000-01-01' "$programs/tav-cli.exe"
    replaced() { [ "$(stat -c %Y "$programs/tav-cli.exe")" != "$(date -d 2000-01-01 +%s)" ]; }
    other=$WINEPREFIX/drive_c/Other\ TAV
    rm -rf "$other"
    # (Each word its own argument: Wine joins them with blanks and quotes none,
    # so the installer gets /D= unquoted, as typed at a prompt.)
    wine "$setup" /S '/D=C:\Other' TAV </dev/null >/dev/null 2>&1 || fail "the second installer failed"
    wait_for 60 "the second installer to replace tav-cli.exe" replaced ||
        fail "the second install did not replace the programs in Program Files\\TAV"
    [ ! -e "$other" ] || fail "the second install made another copy: $(ls "$other")"
    [ "$(cat "$programs/TAV.ini")" = $'[Initialize]\r\nCOM_PORT=5\r' ] || fail "the second install changed TAV.ini"
    [ "$(cat "$programs/TAV.access")" = $'access codes\r' ] || fail "the second install changed TAV.access"
    entries=$(wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' </dev/null 2>/dev/null |
        tr -d '\r' | grep -ci 'Uninstall\\TAV' || true)
    [ "$entries" = 1 ] || fail "$entries entries in the list of programs after the second install"
    location=$(wine reg query "$key" /v InstallLocation </dev/null 2>/dev/null | tr -d '\r') || true
    case $location in *'Program Files\TAV') ;; *) fail "the entry names another folder: $location" ;; esac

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

    # /D= as NSIS documents it: the last argument, unquoted, blanks and any
    # characters in the folder's name.
    named='C:\Programme Jörg\TAV ファーム'
    named_unix=$WINEPREFIX/drive_c/Programme\ Jörg/TAV\ ファーム
    read -ra words <<<"/D=$named"
    wine "$setup" /S "${words[@]}" </dev/null >/dev/null 2>&1 || fail "the installer with /D= failed"
    wait_for 60 "the installer's uninstall.exe in $named" test -f "$named_unix/uninstall.exe" ||
        fail "no installation in $named"
    [ -f "$named_unix/tav-cli.exe" ] || fail "no tav-cli.exe in $named"
    [ ! -e "$programs" ] || fail "the install with /D= went into Program Files\\TAV"
    # The entry's folder, whole: the exported key is UTF-16 text.
    wine reg export "$key" 'C:\entry.reg' /y </dev/null >/dev/null 2>&1 || true
    location=$(iconv -f UTF-16 -t UTF-8 "$WINEPREFIX/drive_c/entry.reg" 2>/dev/null | tr -d '\r' |
        sed -n 's/^"InstallLocation"="\(.*\)"$/\1/p' | sed 's/\\\\/\\/g')
    rm -f "$WINEPREFIX/drive_c/entry.reg"
    [ "$location" = "$named" ] || fail "the entry for /D= names: $location"
    wine "$named_unix/uninstall.exe" /S </dev/null >/dev/null 2>&1 || fail "the uninstaller of $named failed"
    wait_for 60 "the uninstaller to remove $named" test ! -e "$named_unix" || fail "the uninstaller left $named"
    rm -rf "$WINEPREFIX/drive_c/Programme Jörg"
else
    echo "-- Windows installer: skipped (no Windows build in $MINGW, or no Wine)"
fi

if ((${#failed[@]})); then
    echo "== packages: FAILED: ${failed[*]}" >&2
    exit 1
fi
echo "== packages: all passed"
