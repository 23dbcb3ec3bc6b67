#!/usr/bin/env bash
# The standalone app's CPU use with its window open and no notes playing, under
# Xvfb on a dummy JACK server: what the window, the framework's timers and the
# audio callback rendering silence cost while nothing sounds.
# usage: idle_cpu.sh PATH_TO_STANDALONE [SECONDS]
source "$(dirname "$0")/../tests/e2e/common.sh"

app=$(realpath "${1:?usage: idle_cpu.sh PATH_TO_STANDALONE [SECONDS]}")
seconds=${2:-20}

start_standalone "$app"
pid=$app_pid
sleep 2

# Nanoseconds on a CPU, summed over all the app's threads (finer than clock ticks).
cpu_ns() { cat /proc/"$pid"/task/*/schedstat | awk '{ sum += $1 } END { printf "%d", sum }'; }
before=$(cpu_ns)
sleep "$seconds"
after=$(cpu_ns)
python3 -c "print(f'idle CPU: {100 * ($after - $before) / 1e9 / $seconds:.2f}% of one core over $seconds s')"
