#!/usr/bin/env bash
# cmake --install into a fresh prefix: the program, its window module in the library folder
# (where the installed program finds it), the menu entry and the icon; the installed program
# still links no Qt.
set -euo pipefail
build=$1
guidir=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/quillo "$guidir/libquillo-gui.so" share/applications/quillo.desktop \
  share/icons/hicolor/32x32/apps/quillo.xpm; do
  [ -f "$prefix/$f" ] || { echo "FAIL: $f not installed" >&2; exit 1; }
done
[ ! -e "$prefix/bin/libquillo-gui.so" ] || { echo "FAIL: module beside the program" >&2; exit 1; }
grep -q '^Exec=quillo$' "$prefix/share/applications/quillo.desktop"
grep -q '^Icon=quillo$' "$prefix/share/applications/quillo.desktop"
"$(dirname "$0")/program_links.sh" "$prefix/bin/quillo" "$prefix/$guidir/libquillo-gui.so"
# The installed program loads its module: the module, not the program, names the missing
# platform plugin.
mkdir "$prefix/home"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=no-such-platform QUILLO_HOME="$prefix/home" \
  timeout 60 "$prefix/bin/quillo" 2>"$prefix/stderr" || status=$?
[ "$status" -eq 0 ] || { echo "FAIL: exit status $status" >&2; cat "$prefix/stderr" >&2; exit 1; }
grep -q 'no Qt platform plugin no-such-platform' "$prefix/stderr" ||
  { echo "FAIL: the installed program did not load its module" >&2; cat "$prefix/stderr" >&2; exit 1; }
