#!/usr/bin/env bash
# The editor in the standalone app under Xvfb on a JACK server: a click on the
# on-screen keyboard gives it the focus, then the computer key "k" plays a note
# on the JACK outputs while "z", which is not mapped, plays nothing; a chord
# held on the computer keys shows its voices as orbs in the voice view; a key
# clicked and then left by Tab and by the pointer is not drawn as hovered.
# usage: editor_in_standalone.sh PATH_TO_STANDALONE [SCREENSHOT.png]
source "$(dirname "$0")/common.sh"

app=$(realpath "${1:?usage: editor_in_standalone.sh PATH_TO_STANDALONE [SCREENSHOT.png]}")
screenshot=${2:-}

start_jack
start_display
export HOME="$e2e_tmp/home"
mkdir -p "$HOME"

spawn "$app" >"$e2e_tmp/app.log" 2>&1
window=$(wait_for_window) || fail "no window titled qelvane"
wait_for_port '^qelvane:out_2$'
sleep 1 # let the first paint land

eval "$(xdotool getwindowgeometry --shell "$window")"
# The editor (1180 x 790) sits inside the window's border, under its title bar.
border=$(((WIDTH - 1180) / 2))
editorX=$((X + border))
editorY=$((Y + HEIGHT - 790 - border))

# The voice view's rectangle in the editor at its initial size.
view_geometry="546x552+$((editorX + 612))+$((editorY + 86))"
import -window root -crop "$view_geometry" "$e2e_tmp/view-empty.png"

record()
{
    jack_rec -f "$e2e_tmp/$1.wav" -d 1 -b 32 qelvane:out_1 qelvane:out_2 >/dev/null
    wav_stats "$e2e_tmp/$1.wav"
}

# A click on a white key near the keyboard's left end (the keyboard starts at 26, 670).
xdotool mousemove $((editorX + 26 + 100)) $((editorY + 670 + 85)) click 1
sleep 1.5 # the clicked note's release is over

quiet=$(record before-keys)
echo "after the click: $quiet"
[[ $quiet == *"peak=0.000000 "* ]] || fail "not silent before any key: $quiet"

xdotool keydown k
sleep 0.2
playing=$(record key-k)
xdotool keyup k
echo "holding k: $playing"
peak=$(sed -n 's/.*peak=\([^ ]*\).*/\1/p' <<<"$playing")
python3 -c "import sys; sys.exit(0 if 0.01 < $peak < 1.0 else 1)" || fail "the k key played nothing: $playing"

sleep 1.5
xdotool keydown z
sleep 0.2
unmapped=$(record key-z)
xdotool keyup z
echo "holding z: $unmapped"
[[ $unmapped == *"peak=0.000000 "* ]] || fail "the unmapped z key played something: $unmapped"

# A chord: its voices appear as orbs where the view was empty.
chord="a d g j l"
for key in $chord; do xdotool keydown "$key"; done
sleep 1
import -window root -crop "$view_geometry" "$e2e_tmp/view-chord.png"
[ -n "$screenshot" ] && import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$screenshot" && echo "screenshot: $screenshot"
for key in $chord; do xdotool keyup "$key"; done

changed=$(compare -metric AE -fuzz 10% "$e2e_tmp/view-empty.png" "$e2e_tmp/view-chord.png" null: 2>&1 || true)
echo "voice view pixels changed by the chord: $changed"
[ "${changed%% *}" -gt 1500 ] 2>/dev/null || fail "no orbs appeared in the voice view ($changed pixels changed)"
# A key clicked and left by Tab and then by the pointer is drawn as it was
# before, not as hovered: a patch of a white key below the black keys.
key_geometry="8x20+$((editorX + 26 + 22 * 20 + 7))+$((editorY + 670 + 70))"
xdotool mousemove $((editorX + 300)) $((editorY + 30))
sleep 0.5
import -window root -crop "$key_geometry" "$e2e_tmp/key-untouched.png"
xdotool mousemove $((editorX + 26 + 22 * 20 + 11)) $((editorY + 670 + 80)) click 1
sleep 0.3
xdotool key Tab
xdotool mousemove $((editorX + 300)) $((editorY + 30))
sleep 0.5
import -window root -crop "$key_geometry" "$e2e_tmp/key-after.png"
stale=$(compare -metric AE -fuzz 2% "$e2e_tmp/key-untouched.png" "$e2e_tmp/key-after.png" null: 2>&1 || true)
echo "key pixels still changed after click, Tab and moving away: $stale"
[ "${stale%% *}" = 0 ] || fail "the key stays drawn as hovered ($stale pixels differ)"
echo "PASS"
