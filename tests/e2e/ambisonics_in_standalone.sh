#!/usr/bin/env bash
# Third-order ambisonics from the standalone app on a JACK server with sixteen
# playback ports: with sixteen outputs chosen in its audio settings (as the
# settings file keeps them) and the space set to Ambisonics, the app connects
# sixteen JACK outputs, and a note held on the computer keyboard sounds in the
# second- and third-order channels too, which stereo never feeds.
# usage: ambisonics_in_standalone.sh PATH_TO_STANDALONE
source "$(dirname "$0")/common.sh"

app=$(realpath "${1:?usage: ambisonics_in_standalone.sh PATH_TO_STANDALONE}")

start_jack -P 16
start_display
export HOME="$e2e_tmp/home"
write_settings 1111111111111111 '<PARAMETERS space="ambisonics"/>'

spawn "$app" >"$e2e_tmp/app.log" 2>&1
window=$(wait_for_window) || fail "no window titled qelvane"
wait_for_port '^qelvane:out_16$'
sleep 1

ports=()
for n in $(seq 16); do
    ports+=("qelvane:out_$n")
    jack_lsp -c "qelvane:out_$n" | grep -q "system:playback_$n" || fail "qelvane:out_$n is not connected: $(jack_lsp -c qelvane:out_$n | tr '\n' ' ')"
done

focus_on_screen_keyboard "$window"
xdotool keydown k
sleep 0.2
jack_rec -f "$e2e_tmp/ambix.wav" -d 1 -b 32 "${ports[@]}" >/dev/null
xdotool keyup k

python3 - "$e2e_tmp/ambix.wav" <<'PY' || fail "the note is not third-order ambisonics"
import sys, wave, array
w = wave.open(sys.argv[1])
channels = w.getnchannels()
samples = array.array("i", w.readframes(w.getnframes()))
full = 2 ** 31
rms = [(sum((s / full) ** 2 for s in samples[c::channels]) / (len(samples) // channels)) ** 0.5 for c in range(channels)]
pinned = sum(1 for s in samples if s in (-full, full - 1))
print("rms per channel (ACN order):", " ".join(f"{r:.4f}" for r in rms), f"pinned={pinned}")
assert channels == 16, f"{channels} channels recorded"
assert pinned == 0, "samples pinned to full scale"
assert rms[0] > 0.005, "nothing in W"
assert min(rms[4:9]) > 1e-4 and min(rms[9:16]) > 1e-4, "second or third order left empty"
PY
echo "PASS"
