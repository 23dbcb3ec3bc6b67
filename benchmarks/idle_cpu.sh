#!/usr/bin/env bash
# The standalone app's CPU use with its window open and no notes playing, under
# Xvfb on a dummy JACK server: the cost of the voice view's thirty repaints a
# second and of the audio callback rendering silence.
# usage: idle_cpu.sh PATH_TO_STANDALONE [SECONDS]
source "$(dirname "$0")/../tests/e2e/common.sh"

app=$(realpath "${1:?usage: idle_cpu.sh PATH_TO_STANDALONE [SECONDS]}")
seconds=${2:-20}

start_jack
start_display
export HOME="$e2e_tmp/home"
mkdir -p "$HOME"

spawn "$app" >"$e2e_tmp/app.log" 2>&1
pid=${e2e_pids[-1]}
timeout 30 xdotool search --sync --onlyvisible --name '^qelvane$' >/dev/null || fail "no window titled qelvane"
sleep 2

ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
before=$(ticks)
sleep "$seconds"
after=$(ticks)
python3 -c "print(f'idle CPU: {100 * ($after - $before) / $(getconf CLK_TCK) / $seconds:.1f}% of one core over $seconds s')"
