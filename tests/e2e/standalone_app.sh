#!/usr/bin/env bash
# The standalone application under Xvfb on a JACK server: it opens its window
# "qelvane", registers two JACK outputs, quits through its close button, and
# brings back the sound and window position it had on the next start.
# usage: standalone_app.sh PATH_TO_STANDALONE
source "$(dirname "$0")/common.sh"

app=$(realpath "${1:?usage: standalone_app.sh PATH_TO_STANDALONE}")
state_tool="$(dirname "$0")/juce_state.py"

start_jack
start_display
export HOME="$e2e_tmp/home"
settings="$HOME/.config/qelvane.settings"
mkdir -p "$(dirname "$settings")"

# The sound a user left behind: cutoff and output changed from the defaults.
state=$(python3 "$state_tool" encode '<PARAMETERS><PARAM id="cutoff" value="1000"/><PARAM id="gain" value="-20"/></PARAMETERS>')
cat >"$settings" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="filterState" val="$state"/>
  <VALUE name="windowX" val="300"/>
  <VALUE name="windowY" val="150"/>
</PROPERTIES>
XML

setting()
{
    python3 - "$settings" "$1" <<'PY'
import sys, xml.etree.ElementTree as ET
for value in ET.parse(sys.argv[1]).getroot():
    if value.get("name") == sys.argv[2]:
        print(value.get("val"))
PY
}

saved_parameter()
{
    python3 "$state_tool" decode "$(setting filterState)" \
        | python3 -c "import sys, xml.etree.ElementTree as ET; \
print(float(ET.fromstring(sys.stdin.read().split('?>')[-1]).find(\"PARAM[@id='$1']\").get('value')))"
}

run_once()
{
    local label=$1
    "$app" >"$e2e_tmp/app-$label.log" 2>&1 &
    local pid=$!
    e2e_pids+=("$pid")

    local window
    window=$(wait_for_window) || fail "$label: no window titled qelvane"
    wait_for_port '^qelvane:out_1$'
    wait_for_port '^qelvane:out_2$'

    local x y
    eval "$(xdotool getwindowgeometry --shell "$window")"
    x=$X y=$Y
    echo "$label: window at $x,$y, $WIDTH x $HEIGHT; JACK outputs: $(jack_lsp | grep '^qelvane:' | tr '\n' ' ')"
    [ "$x" = 300 ] && [ "$y" = 150 ] || fail "$label: window at $x,$y instead of 300,150"

    quit_through_close_button "$pid" "$window" "$label"
    wait "$pid" || fail "$label: exited with status $?"
}

for label in first second; do
    run_once "$label"

    cutoff=$(saved_parameter cutoff)
    gain=$(saved_parameter gain)
    echo "$label: saved cutoff $cutoff, gain $gain, window $(setting windowX),$(setting windowY)"
    [ "$cutoff" = 1000.0 ] && [ "$gain" = -20.0 ] || fail "$label: the saved sound is not the one restored"
    [ "$(setting windowX)" = 300 ] && [ "$(setting windowY)" = 150 ] || fail "$label: window position not kept"
    grep -q 'name="audioSetup"' "$settings" || fail "$label: audio setup not saved"
done
echo "PASS"
