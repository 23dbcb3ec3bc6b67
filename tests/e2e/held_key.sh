#!/usr/bin/env bash
# A computer key held down in the standalone app, with the X server's key
# repeat on and fast, and the machine busy: one note sounds, from the press
# to the release. (A key repeat taken for a release and a new press would
# start the note again and again, each start stacking a new voice on the
# last one's release: each shows in the recording as a sudden rise.)
# usage: held_key.sh PATH_TO_STANDALONE
source "$(dirname "$0")/common.sh"

app=$(realpath "${1:?usage: held_key.sh PATH_TO_STANDALONE}")
start_standalone "$app"
wait_for_port '^qelvane:out_2$'
sleep 1 # let the first paint land

# Repeats 150 ms after the press, then 40 times a second.
xset r on
xset r rate 150 40

focus_on_screen_keyboard "$app_window"

# Both cores busy, as on a machine doing other work.
for _ in 1 2; do
    spawn sh -c 'while :; do :; done'
done

jack_rec -f "$e2e_tmp/held.wav" -d 3 -b 32 qelvane:out_1 qelvane:out_2 >/dev/null &
recorder=$!
sleep 0.2
xdotool keydown k
sleep 2.5
xdotool keyup k
wait "$recorder"

python3 - "$e2e_tmp/held.wav" <<'PY' || fail "the held key did not sound as one note"
import math, sys, wave, array
w = wave.open(sys.argv[1])
rate, channels = w.getframerate(), w.getnchannels()
samples = array.array("i", w.readframes(w.getnframes()))
window = rate // 100  # 10 ms
levels = []
for start in range(0, len(samples) // channels - window, window):
    chunk = samples[start * channels:(start + window) * channels]
    levels.append(math.sqrt(sum((s / 2 ** 31) ** 2 for s in chunk) / len(chunk)))

first = next((i for i, level in enumerate(levels) if level > 1e-4), None)
if first is None:
    sys.exit("the key sounded nothing")

# After the note's attack and decay (0.27 s), a held note only drifts with
# its orbit; a note started again rises by several dB within 10 ms.
rises = [(i * 10, 20 * math.log10(levels[i] / levels[i - 1]))
         for i in range(first + 35, len(levels)) if levels[i - 1] > 1e-4 and levels[i] > levels[i - 1] * 10 ** (2.0 / 20)]
print(f"sounding from {first * 10} ms; sudden rises after its attack: {len(rises)}" + (f", the first at {rises[0][0]} ms by {rises[0][1]:.1f} dB" if rises else ""))
sys.exit(1 if rises else 0)
PY
echo "PASS"
