#!/usr/bin/env bash
# The Debian package unpacked into a folder of its own, as dpkg would install it: its
# commands on the PATH reach the tool folder and convert a fixture chunk to exactly what the
# build's own wdl2lua writes, its lua2wdl compiles the source back as the build's does, and
# its manual pages, desktop entry and MIME type are the ones the system tools accept.
#   package-installed.sh PACKAGE-FOLDER BUILT-TOOL-FOLDER FIXTURES SOURCE-FOLDER
set -euo pipefail
packages=$1 built=$2 fixtures=$3 source=$4
export LC_ALL=C.UTF-8 ASAN_OPTIONS=detect_leaks=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

package=$(ls "$packages"/wendle-decompiler_*.deb)
root=$work/root
dpkg-deb -x "$package" "$root"

# Qt 6 libraries and the platform plugins, no development or sanitizer packages.
depends=$(dpkg-deb -f "$package" Depends)
echo "Depends: $depends"
grep -q 'libqt6widgets6' <<<"$depends"
grep -q 'qt6-qpa-plugins' <<<"$depends"
if grep -Eq -- '-dev\b|libasan|libubsan' <<<"$depends"; then
  echo "the package depends on a build-only package" >&2
  exit 1
fi

# The commands are links into the tool folder, relative so that they hold in any root.
for program in wendle-decompiler wdl2lua lua2wdl; do
  link=$root/usr/bin/$program
  [ -L "$link" ] || { echo "$link is not a link" >&2; exit 1; }
  case "$(readlink "$link")" in /*) echo "$link points outside the package root" >&2; exit 1 ;; esac
  [ -x "$(readlink -f "$link")" ]
done
tool=$(dirname "$(readlink -f "$root/usr/bin/wdl2lua")")
[ -x "$tool/lua/luac32.exe" ]

# The installed tools against the build's, on a fixture chunk and on its decompiled source.
# The lister runs from the tool folder: with none there, wdl2lua fails, so a layout that
# does not hold shows.
mkdir "$work/in" "$work/installed" "$work/built"
cp "$fixtures/chunks/level.wdl" "$fixtures/programs/game-inventory.wdl" "$work/in/"
for chunk in level game-inventory; do
  (cd "$work/in" && "$root/usr/bin/wdl2lua" -o "$work/installed" "$chunk.wdl")
  (cd "$work/in" && "$built/wdl2lua" -o "$work/built" "$chunk.wdl")
  cmp "$work/installed/$chunk.wdl.lua" "$work/built/$chunk.wdl.lua"
  cp "$work/built/$chunk.wdl.lua" "$work/installed/$chunk.wdl.lua" # the same source for both
  (cd "$work/installed" && "$root/usr/bin/lua2wdl" "$chunk.wdl.lua")
  (cd "$work/built" && "$built/lua2wdl" "$chunk.wdl.lua")
  cmp "$work/installed/$chunk.wdl" "$work/built/$chunk.wdl"
done
echo "installed wdl2lua and lua2wdl give the build's output"

# The window answers on the terminal, and says in one line that it has no display.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/wendle-decompiler" --version
if env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/wendle-decompiler" \
  2>"$work/err"; then
  echo "the window started without a display" >&2
  exit 1
fi
[ "$(wc -l <"$work/err")" -eq 1 ]

# Manual pages, desktop entry, MIME type and icon where the system looks for them.
man1=$root/usr/share/man/man1
"$source/tests/install/check-manpages.sh" \
  "$man1/wdl2lua.1.gz" "$root/usr/bin/wdl2lua" \
  "$man1/lua2wdl.1.gz" "$root/usr/bin/lua2wdl" \
  "$man1/wendle-decompiler.1.gz" "$root/usr/bin/wendle-decompiler"
# `man wdl2lua` finds the package's page where the package puts its pages.
[ "$(MANPATH="$root/usr/share/man" man -w wdl2lua)" = "$man1/wdl2lua.1.gz" ]
desktop-file-validate "$root/usr/share/applications/wendle-decompiler.desktop"
[ -s "$root/usr/share/icons/hicolor/scalable/apps/wendle-decompiler.svg" ]
cp -r "$root/usr/share/mime" "$work/mime"
XDG_DATA_DIRS=$work update-mime-database "$work/mime"
grep -q '^50:application/x-lua32-chunk:\*\.wdl$' "$work/mime/globs2"
grep -q 'application/x-lua32-chunk' "$work/mime/magic"
echo "the package is whole"
