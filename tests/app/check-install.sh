#!/usr/bin/env bash
# Installs the build into a prefix of its own and checks what a desktop finds there: the
# executable (which answers --version and --help without a display), a valid desktop entry naming it and
# its icon, the icon, and the settings templates.
#
#   check-install.sh BUILD_DIR VERSION
set -euo pipefail
build="$1"
version="$2"
prefix="$(mktemp -d "${TMPDIR:-/tmp}/zelvo-install.XXXXXX")"
trap 'rm -rf -- "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/Zelvo share/applications/zelvo.desktop share/icons/hicolor/scalable/apps/zelvo.svg \
         share/doc/zelvo/examples/connections.ini share/doc/zelvo/examples/httpset.ini; do
  [ -s "$prefix/$f" ] || fail "$f is not installed"
done
[ -x "$prefix/bin/Zelvo" ] || fail "bin/Zelvo is not executable"

desktop="$prefix/share/applications/zelvo.desktop"
desktop-file-validate "$desktop" || fail "the desktop entry does not validate"
grep -qx 'Name=聯合付款登錄' "$desktop" || fail "the desktop entry's Name"
grep -qx 'Exec=Zelvo' "$desktop" || fail "the desktop entry's Exec"
grep -qx 'Icon=zelvo' "$desktop" || fail "the desktop entry's Icon"
grep -q '^Categories=.*Office;' "$desktop" || fail "the desktop entry's Categories"
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/zelvo.svg" || fail "the icon is not SVG"

# The installed executable, with no display of any kind.
out="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/Zelvo" --version)" ||
  fail "Zelvo --version exits with status $?"
[ "$out" = "聯合付款登錄 $version" ] || fail "Zelvo --version printed: $out"
# --help tells the usage and where the files go, and opens no window: without a display it
# would fail if it tried.
out="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$prefix/bin/Zelvo" --help)" ||
  fail "Zelvo --help exits with status $?"
grep -q '^用法：Zelvo \[--help | --version\]$' <<<"$out" || fail "Zelvo --help printed: $out"
grep -q 'httpset.ini' <<<"$out" || fail "Zelvo --help does not say where the settings are: $out"
echo "installed and checked in $prefix"
