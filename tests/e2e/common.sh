# Shared by the end-to-end tests: a private JACK server and X display that are
# started for one test and always stopped after it.
set -euo pipefail

e2e_tmp=$(mktemp -d)
e2e_pids=()

# Stops what the test started, last first: a JACK client closing after its
# server is gone can wait for ever, so clients go before the server, and
# whatever has not stopped ten seconds after being asked is killed.
e2e_cleanup()
{
    local i pid
    for ((i = ${#e2e_pids[@]} - 1; i >= 0; i--)); do
        pid=${e2e_pids[i]}
        kill "$pid" 2>/dev/null || continue
        timeout 10 tail --pid="$pid" -f /dev/null 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$e2e_tmp"
}
trap e2e_cleanup EXIT
trap 'exit 1' INT TERM

fail()
{
    echo "FAIL: $*" >&2
    exit 1
}

# Runs a command in the background and remembers it for the cleanup.
spawn()
{
    "$@" &
    e2e_pids+=("$!")
}

# A JACK server without hardware, private to this test; arguments go to its
# dummy driver (such as -P 16 for sixteen playback ports).
start_jack()
{
    export JACK_DEFAULT_SERVER="qelvane-e2e-$$"
    export JACK_NO_AUDIO_RESERVATION=1
    # A JACK server killed without its shutdown keeps its slot in the shared
    # registry, and only eight fit; with no server running, start afresh.
    if ! pgrep -x jackd >/dev/null; then
        rm -f /dev/shm/jack-shm-registry /dev/shm/jack_sem.* 2>/dev/null || true
    fi
    spawn jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 "$@" >"$e2e_tmp/jackd.log" 2>&1
    timeout 20 jack_wait -w >/dev/null 2>&1 || fail "jackd did not start: $(cat "$e2e_tmp/jackd.log")"
}

# An X display, private to this test.
start_display()
{
    local display=":$((100 + $$ % 800))"
    spawn Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp -noreset >"$e2e_tmp/xvfb.log" 2>&1
    export DISPLAY="$display"
    for _ in $(seq 100); do
        if xdpyinfo >/dev/null 2>&1; then
            # A key held by the test is one press, as a player's is: under Xvfb
            # the server's key repeat is not always recognised as repeat.
            xset r off
            return 0
        fi
        sleep 0.1
    done
    fail "Xvfb did not start: $(cat "$e2e_tmp/xvfb.log")"
}

# Waits until a JACK port whose name matches the pattern exists.
wait_for_port()
{
    for _ in $(seq 200); do
        jack_lsp 2>/dev/null | grep -qE "$1" && return 0
        sleep 0.1
    done
    fail "no JACK port matching $1 (ports: $(jack_lsp 2>/dev/null | tr '\n' ' '))"
}

# Prints peak, rms and a count of suspicious samples of a recorded WAV file.
wav_stats()
{
    python3 - "$1" <<'PY'
import sys, wave, array
w = wave.open(sys.argv[1])
assert w.getsampwidth() == 4, "expected 32-bit PCM"
samples = array.array("i", w.readframes(w.getnframes()))
full = 2 ** 31
peak = max((abs(s) for s in samples), default=0) / full
rms = (sum((s / full) ** 2 for s in samples) / max(1, len(samples))) ** 0.5
# A NaN or infinity reaching the converter comes out pinned to full scale.
pinned = sum(1 for s in samples if s in (-full, full - 1))
print(f"frames={w.getnframes()} channels={w.getnchannels()} peak={peak:.6f} rms={rms:.6f} pinned={pinned}")
PY
}

# The first visible window titled "qelvane", waited for up to 30 s. xdotool
# dies of an X error when a window it has listed is gone before it asks about
# it (as one the app opens and closes while it starts may be), so it is asked
# again until a window answers.
wait_for_window()
{
    local deadline=$((SECONDS + 30)) found
    while [ "$SECONDS" -lt "$deadline" ]; do
        found=$(xdotool search --onlyvisible --name '^qelvane$' 2>/dev/null | head -n1)
        if [ -n "$found" ]; then
            echo "$found"
            return 0
        fi
        sleep 0.2
    done
    return 1
}

# The standalone app on a private JACK server and display, with a home of its
# own; sets app_pid and app_window once its window shows.
start_standalone()
{
    start_jack
    start_display
    export HOME="$e2e_tmp/home"
    mkdir -p "$HOME"

    spawn "$1" >"$e2e_tmp/app.log" 2>&1
    app_pid=${e2e_pids[-1]}
    app_window=$(wait_for_window) || fail "no window titled qelvane"
}

# Writes the standalone app's settings file into $HOME: JACK at 48 kHz with
# the outputs ticked (a string of 1s, one for each) and the state of an XML
# document, as the app keeps them on quit.
write_settings()
{
    local outputs=$1 xml=$2 state
    state=$(python3 "$(dirname "${BASH_SOURCE[0]}")/juce_state.py" encode "$xml")
    mkdir -p "$HOME/.config"
    cat >"$HOME/.config/qelvane.settings" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000" audioDeviceBufferSize="256" audioDeviceOutChans="$outputs"/>
  </VALUE>
  <VALUE name="filterState" val="$state"/>
</PROPERTIES>
XML
}

# Quits the standalone app through its window's close button (the
# framework's own title bar: the button at its right end) and waits for it to
# end. A click that comes while a freshly shown window is still settling can
# be lost (the app then sits idle, its window up), so a click the app has not
# ended after within four seconds is given again; an app still running after
# three clicks has not quit.
quit_through_close_button()
{
    local pid=$1 window=$2 label=$3
    local click geometry X Y WIDTH HEIGHT SCREEN
    for click in 1 2 3; do
        # Gone already: the app is ending.
        geometry=$(xdotool getwindowgeometry --shell "$window" 2>/dev/null) || break
        eval "$geometry"
        [ "$click" = 1 ] || echo "$label: still running four seconds after the close button's click; clicking it again" >&2
        xdotool mousemove $((X + WIDTH - 20)) $((Y + 15)) click 1
        for _ in $(seq 40); do
            kill -0 "$pid" 2>/dev/null || return 0
            sleep 0.1
        done
    done
    for _ in $(seq 60); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    fail "$label: still running after its close button was pressed"
}

# Gives the on-screen keyboard the keyboard focus with a click on it (the
# click's own note is over well before the caller plays), so that the
# computer keys play notes. The editor (1180 x 790) sits inside the window's
# border, under its title bar.
focus_on_screen_keyboard()
{
    eval "$(xdotool getwindowgeometry --shell "$1")"
    local border=$(((WIDTH - 1180) / 2))
    xdotool mousemove $((X + border + 126)) $((Y + HEIGHT - 790 - border + 755)) click 1
    sleep 1.5
}
