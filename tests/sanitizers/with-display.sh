#!/usr/bin/env bash
# Runs a command with a private X display, so that the sanitizer runs of the
# unit tests also go through the framework's X code (windows, cursors). libX11
# is preloaded so that its leaks keep their names for lsan.supp: the framework
# unloads it before the leak report is written.
set -euo pipefail
display=":$((200 + $$ % 500))"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true' EXIT

for _ in $(seq 100); do
    DISPLAY="$display" xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
done

DISPLAY="$display" LD_PRELOAD=libX11.so.6 "$@"
