# qelvane in a real DAW, headless: Ardour 7 with its own "None (Dummy)" audio
# backend. A session gets a MIDI track whose instrument is qelvane and a region
# of chords; its export must equal qelvane-render on the same notes, sample for
# sample (the noise is off). Then two parameters are set through Ardour's own
# controls and the session saved; opened again in new processes, the
# plug-in's saved state and the export must show them.
# Arguments: LV2 or VST3, the plug-in bundle, qelvane-render.
source "$(dirname "$0")/common.sh"
format=$1
bundle=$(realpath "$2")
render=$(realpath "$3")
scripts="$(cd "$(dirname "$0")" && pwd)/ardour"

# Ardour's settings and plug-in cache, private to this test.
export HOME="$e2e_tmp/home"
mkdir -p "$HOME"

case "$format" in
    LV2)
        export LV2_PATH="$(dirname "$bundle")"
        ;;
    VST3)
        # Ardour takes VST3 plug-ins only from its scan cache, and rescans (and
        # then ignores) a bundle that is newer than its cache entry.
        mkdir -p "$HOME/.vst3"
        cp -r "$bundle" "$HOME/.vst3/"
        find "$HOME/.vst3" -exec touch -d "-1 hour" {} +
        LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 /usr/lib/ardour7/ardour-vst3-scanner -f -q "$HOME/.vst3/qelvane.vst3" \
            || fail "Ardour's VST3 scanner failed on the bundle"
        ;;
    *) fail "unknown format $format" ;;
esac

export QELVANE_SESSION_DIR="$e2e_tmp/session"
export QELVANE_PLUGIN_FORMAT="$format"

lua()
{
    timeout 120 ardour7-lua "$scripts/$1" >"$e2e_tmp/$1.log" 2>&1 || true
    grep -q "^$2" "$e2e_tmp/$1.log" || fail "$1 did not finish: $(tail -n 5 "$e2e_tmp/$1.log")"
}

# ardour7-export can abort while it exits, after the WAV file is written
# (Ardour's own synth does it too), and once left leftover memory in the file:
# a complete file counts, a missing or damaged one is tried again.
export_session()
{
    for _ in 1 2 3; do
        rm -f "$1"
        timeout 120 ardour7-export -b float -o "$1" "$QELVANE_SESSION_DIR" qelvane >"$e2e_tmp/export.log" 2>&1 || true
        if [ -s "$1" ] && python3 "$scripts/compare.py" frames "$1" >"$e2e_tmp/frames.log" 2>&1; then
            return 0
        fi
    done
    fail "ardour7-export wrote no complete file: $(tail -n 1 "$e2e_tmp/frames.log"); $(tail -n 5 "$e2e_tmp/export.log")"
}

python3 "$scripts/compare.py" midi "$e2e_tmp/chords.mid"
python3 "$scripts/compare.py" patch "$e2e_tmp/set.qelpatch"

# The chords, exported by Ardour and rendered by qelvane-render in blocks of Ardour's size.
lua create_session.lua created
export_session "$e2e_tmp/ardour.wav"
"$render" --midi "$e2e_tmp/chords.mid" --float --block 1024 --out "$e2e_tmp/render.wav" >/dev/null
python3 "$scripts/compare.py" equal "$e2e_tmp/ardour.wav" "$e2e_tmp/render.wav" || fail "$format: Ardour's export differs from qelvane-render"

# Two parameters set through the host, saved, and everything opened again.
lua set_parameters.lua set
export_session "$e2e_tmp/ardour-set.wav"
"$render" --midi "$e2e_tmp/chords.mid" --patch "$e2e_tmp/set.qelpatch" --float --block 1024 --out "$e2e_tmp/render-set.wav" >/dev/null
python3 "$scripts/compare.py" equal "$e2e_tmp/ardour-set.wav" "$e2e_tmp/render-set.wav" \
    || fail "$format: after reopening, the export does not show the parameters set in the host"
python3 "$scripts/compare.py" state "$QELVANE_SESSION_DIR" || fail "$format: the saved plug-in state does not hold the parameters set in the host"

lua read_parameters.lua control
echo "$format: the host's controls after reopening:"
grep -iE "waveform|gain|output" "$e2e_tmp/read_parameters.lua.log" | grep -v "2 Waveform" || true
if [ "$format" = VST3 ]; then
    grep -qE "^control\s+Waveform\s+0\.5" "$e2e_tmp/read_parameters.lua.log" || fail "VST3: the host's Waveform control does not read back"
fi
echo "$format in Ardour: export equals qelvane-render, parameters survive a reopen"
