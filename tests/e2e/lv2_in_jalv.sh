#!/usr/bin/env bash
# The LV2 plug-in in a real host: jalv on a JACK server, notes from
# jack_midiseq into its MIDI input, its output recorded with jack_rec.
# usage: lv2_in_jalv.sh LV2_BUNDLE_DIR
source "$(dirname "$0")/common.sh"

bundle=$(cd "${1:?usage: lv2_in_jalv.sh LV2_BUNDLE_DIR}" && pwd)
export LV2_PATH="$(dirname "$bundle")"
uri="urn:qelvane:qelvane"

lv2ls | grep -qx "$uri" || fail "lv2ls does not list $uri"
lv2info "$uri" >"$e2e_tmp/lv2info.txt" || fail "lv2info failed"
grep -q "Name: *qelvane$" "$e2e_tmp/lv2info.txt" || fail "lv2info does not name the plug-in qelvane"

# The seventeen parameters, as LV2 patch parameters, in layout order.
expected="waveform waveform2 oscMix detune noise attack decay sustain release cutoff resonance filterEnv drive spread depth motion gain"
listed=$(sed -n '/patch:writable/,/;/p' "$bundle/dsp.ttl" | grep -o 'plug:[A-Za-z0-9]*' | sed 's/plug://' | tr '\n' ' ' | sed 's/ $//')
[ "$listed" = "$expected" ] || fail "parameters listed as: $listed"

start_jack

# Runs jalv as JACK client NAME; its console reads commands from its input,
# so that input is a pipe this script keeps open.
start_jalv()
{
    local name=$1 fd
    shift
    mkfifo "$e2e_tmp/$name.in"
    jalv -n "$name" "$@" <"$e2e_tmp/$name.in" >"$e2e_tmp/$name.log" 2>&1 &
    e2e_pids+=("$!")
    exec {fd}>"$e2e_tmp/$name.in"
}

start_jalv qelvane "$uri"
wait_for_port '^qelvane:audio_out_2$'

jack_rec -f "$e2e_tmp/silence.wav" -d 1 -b 32 qelvane:audio_out_1 qelvane:audio_out_2 >/dev/null
read -r silence <<<"$(wav_stats "$e2e_tmp/silence.wav")"
echo "without notes: $silence"
[[ $silence == *"peak=0.000000 "* ]] || fail "output without notes is not silent: $silence"

# A C and an E, each held for half of a one-second loop.
spawn jack_midiseq qelvane-seq 48000 0 60 24000 24000 64 24000 >/dev/null 2>&1
wait_for_port '^qelvane-seq:out$'
jack_connect qelvane-seq:out qelvane:in

jack_rec -f "$e2e_tmp/notes.wav" -d 2 -b 32 qelvane:audio_out_1 qelvane:audio_out_2 >/dev/null
read -r notes <<<"$(wav_stats "$e2e_tmp/notes.wav")"
echo "with notes: $notes"
[[ $notes == *"channels=2 "* ]] || fail "expected a stereo recording: $notes"
peak=$(sed -n 's/.*peak=\([^ ]*\).*/\1/p' <<<"$notes")
python3 -c "import sys; sys.exit(0 if 0.01 < $peak < 1.0 else 1)" || fail "recording with notes has peak $peak"
[[ $notes == *" pinned=0" ]] || fail "recording holds samples pinned at full scale (NaN or infinity): $notes"

# A saved state restored by the host: the output 28 dB lower than the default patch's.
statedir="$e2e_tmp/state"
mkdir -p "$statedir"
blob=$(python3 "$(dirname "$0")/juce_state.py" encode '<PARAMETERS><PARAM id="gain" value="-36"/></PARAMETERS>')
cat >"$statedir/manifest.ttl" <<TTL
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<state.ttl> a pset:Preset ; lv2:appliesTo <$uri> ; rdfs:seeAlso <state.ttl> .
TTL
cat >"$statedir/state.ttl" <<TTL
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
<> a pset:Preset ;
   lv2:appliesTo <$uri> ;
   state:state [ <$uri:StateString> "$blob" ] .
TTL

start_jalv qelvane-restored -l "$statedir" "$uri"
wait_for_port '^qelvane-restored:in$'
jack_connect qelvane-seq:out qelvane-restored:in
jack_rec -f "$e2e_tmp/restored.wav" -d 2 -b 32 qelvane-restored:audio_out_1 qelvane-restored:audio_out_2 >/dev/null
read -r restored <<<"$(wav_stats "$e2e_tmp/restored.wav")"
echo "restored state: $restored"
restored_peak=$(sed -n 's/.*peak=\([^ ]*\).*/\1/p' <<<"$restored")
python3 -c "import sys; sys.exit(0 if 0 < $restored_peak < $peak * 0.1 else 1)" \
    || fail "restored state not applied: peak $restored_peak against $peak"
echo "PASS"
