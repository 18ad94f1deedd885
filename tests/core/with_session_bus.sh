#!/usr/bin/env bash
# Runs a test inside a private D-Bus session, so nothing of the user's desktop is reached.
set -euo pipefail
exec dbus-run-session -- "$@"
