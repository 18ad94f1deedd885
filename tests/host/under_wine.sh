#!/usr/bin/env bash
# Runs a Windows test program under Wine, headless, in a Wine prefix of its own that is removed
# afterwards. When Wine cannot start here, says why and exits 77, which CTest reports as skipped.
set -uo pipefail
program=$1
shift
skip() {
  echo "SKIPPED: $*"
  exit 77
}
command -v wine >/dev/null || skip "wine is not installed (scripts/bootstrap installs it)"
prefix=$(mktemp -d)
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k 2>/dev/null
  rm -rf "$prefix"
}
trap cleanup EXIT
# No display: Wine's null graphics driver still creates windows. Setting it also creates the prefix.
if ! timeout 300 wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >"$prefix/start.log" 2>&1; then
  skip "Wine could not start: $(tail -n 3 "$prefix/start.log" | tr '\n' ' ')"
fi
wineserver -w
timeout 300 wine "$program" "$@"
