#!/usr/bin/env bash
# The standalone app's CPU use with its window open, first with nothing
# sounding and then with sixteen computer keys held (sixteen voices orbiting in
# the voice view), under Xvfb on a dummy JACK server; both in the same run, in
# nanoseconds over all the app's threads, and each thread's share.
# usage: playing_cpu.sh PATH_TO_STANDALONE [SECONDS]
# (PLAYING_CPU_SHOT=FILE.png takes a screenshot of the playing window.)
source "$(dirname "$0")/../tests/e2e/common.sh"

app=$(realpath "${1:?usage: playing_cpu.sh PATH_TO_STANDALONE [SECONDS]}")
seconds=${2:-20}

start_standalone "$app"
pid=$app_pid
wait_for_port '^qelvane:out_2$'

eval "$(xdotool getwindowgeometry --shell "$app_window")"
border=$(((WIDTH - 1180) / 2))
editorX=$((X + border))
editorY=$((Y + HEIGHT - 790 - border))

# A click on the on-screen keyboard gives it the computer keys; its note is
# over before the idle measurement starts.
xdotool mousemove $((editorX + 126)) $((editorY + 755)) click 1
xdotool mousemove $((editorX + 5)) $((editorY + 400))
sleep 3

# Each thread's nanoseconds on a CPU, as "tid name ns" lines.
threads() {
    for task in /proc/"$pid"/task/*; do
        printf '%s %s %s\n' "${task##*/}" "$(tr ' ' '_' < "$task/comm")" "$(cut -d' ' -f1 "$task/schedstat")"
    done
}

# Measures for the given seconds and prints the total and each thread's share.
measure() {
    local label=$1 before after
    before=$(threads)
    sleep "$seconds"
    after=$(threads)
    python3 - "$label" "$seconds" "$pid" <(echo "$before") <(echo "$after") <<'PY'
import sys
label, seconds, main = sys.argv[1], float(sys.argv[2]), sys.argv[3]
def read(path):
    return {tid: (name, int(ns)) for tid, name, ns in (line.split() for line in open(path) if line.strip())}
before, after = read(sys.argv[4]), read(sys.argv[5])
used = {tid: (name, ns - before.get(tid, (name, 0))[1]) for tid, (name, ns) in after.items()}
total = sum(ns for _, ns in used.values())
print(f"{label}: {100 * total / 1e9 / seconds:.2f}% of one core over {seconds:g} s")
for tid, (name, ns) in sorted(used.items(), key=lambda item: -item[1][1]):
    if ns > 0.001 * seconds * 1e9:
        role = "message thread" if tid == main else name
        print(f"    {role:<20} {100 * ns / 1e9 / seconds:.2f}%")
PY
}

measure "idle, window open"

# Sixteen of the seventeen mapped computer keys: ten white and six black.
keys="a s d f g h j k l semicolon w e t y u o"
for key in $keys; do xdotool keydown "$key"; done
sleep 2
if [ -n "${PLAYING_CPU_SHOT:-}" ]; then import -window root "$PLAYING_CPU_SHOT"; fi
# PLAYING_CPU_PERF=FILE records a profile of the message thread while the notes are held.
if [ -n "${PLAYING_CPU_PERF:-}" ]; then spawn perf record -q -t "$pid" -o "$PLAYING_CPU_PERF" -- sleep "$seconds"; fi
measure "sixteen notes held, window open"
for key in $keys; do xdotool keyup "$key"; done
