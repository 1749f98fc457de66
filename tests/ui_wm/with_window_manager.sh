#!/usr/bin/env bash
# Runs the given command on a private Xvfb screen under openbox, so windows
# are framed, placed and focused as on the shop PC.
set -euo pipefail
command -v Xvfb >/dev/null || { echo "with_window_manager: Xvfb missing (scripts/deps installs it)" >&2; exit 1; }
command -v openbox >/dev/null || { echo "with_window_manager: openbox missing (scripts/deps installs it)" >&2; exit 1; }
work="$(mktemp -d)"
xvfb_pid=""
wm_pid=""
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# A free display: Xvfb writes its number once it is ready.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "with_window_manager: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -1 "$work/display")"
# openbox runs its start-up command once it manages the screen.
openbox --sm-disable --startup "touch $work/wm_ready" >/dev/null 2>&1 &
wm_pid=$!
for _ in $(seq 200); do [ -e "$work/wm_ready" ] && break; sleep 0.05; done
[ -e "$work/wm_ready" ] || { echo "with_window_manager: openbox did not start" >&2; exit 1; }
export QT_QPA_PLATFORM=xcb
# The X platform's session-bus library keeps a buffer to the end.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
"$@"
