#!/bin/sh
# Runs a widget test on a virtual X display, where a video surface draws with OpenGL as it does on
# a desktop; offscreen, where it does not, when no virtual display can be started.
if command -v xvfb-run >/dev/null 2>&1; then
    QT_QPA_PLATFORM=xcb exec xvfb-run -a -s "-screen 0 1280x800x24" "$@"
fi
echo "on_display.sh: xvfb-run is missing; the test runs offscreen" >&2
exec "$@"
