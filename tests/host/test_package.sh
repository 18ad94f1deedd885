#!/usr/bin/env bash
# Makes the Debian package of a build with cpack and checks what it holds: the program, its
# library where the program finds it, the desktop entry (valid) and the icons, and that it
# depends on the libraries the program links.
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
cd "$build"
cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; fail "cpack -G DEB failed"; }
deb=$(ls "$out"/*.deb)
echo "package: $(basename "$deb")"
dpkg-deb -c "$deb" | awk '{print $6}' >"$out/files"
for file in ./usr/bin/Cobaltine ./usr/lib/cobaltine/libapp.so ./usr/share/applications/cobaltine.desktop; do
  grep -qxF "$file" "$out/files" || fail "$file is not in the package"
done
for size in 16 24 32 48 64 128 256 512; do
  grep -qxF "./usr/share/icons/hicolor/${size}x${size}/apps/cobaltine.png" "$out/files" ||
    fail "the ${size} pixel icon is not in the package"
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
for dependency in libqt6widgets6 libqt6network6 qt6-qpa-plugins libssl3; do
  grep -q "\b$dependency\b" <<<"$depends" || fail "the package does not depend on $dependency"
done
dpkg-deb -x "$deb" "$out/root"
desktop-file-validate "$out/root/usr/share/applications/cobaltine.desktop" || fail "the desktop entry is not valid"
grep -qx 'Exec=Cobaltine %F' "$out/root/usr/share/applications/cobaltine.desktop" || fail "Exec does not take %F"
# The run path, not the build tree, leads the installed program to its library.
found=$(ldd "$out/root/usr/bin/Cobaltine" | awk '$1 == "libapp.so" {print $3}')
[ -n "$found" ] && [ "$(realpath "$found")" = "$out/root/usr/lib/cobaltine/libapp.so" ] ||
  fail "the installed program does not find its library: libapp.so => ${found:-nothing}"
echo "all passed"
