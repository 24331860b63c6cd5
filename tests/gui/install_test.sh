#!/usr/bin/env bash
# cmake --install into a fresh prefix: the program with its window module beside it, the
# menu entry and the icon; the installed program still links no Qt.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/quillo bin/libquillo-gui.so share/applications/quillo.desktop \
  share/icons/hicolor/32x32/apps/quillo.xpm; do
  [ -f "$prefix/$f" ] || { echo "FAIL: $f not installed" >&2; exit 1; }
done
grep -q '^Exec=quillo$' "$prefix/share/applications/quillo.desktop"
grep -q '^Icon=quillo$' "$prefix/share/applications/quillo.desktop"
"$(dirname "$0")/program_links.sh" "$prefix/bin/quillo" "$prefix/bin/libquillo-gui.so"
