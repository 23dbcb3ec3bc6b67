#!/usr/bin/env bash
# Head tracking in the standalone app: first-order ambisonics on four JACK
# outputs, the state listening for a tracker on a port of this computer. A
# note held on the computer keyboard is recorded while a tracker's packet,
# sent over UDP, turns the head 90 degrees left: the field after it is the
# field before it turned, X' = Y and Y' = -X (the voice's slow orbit aside).
# A second app asking for the same port says so and plays on untracked.
# usage: head_tracking_in_standalone.sh PATH_TO_STANDALONE
source "$(dirname "$0")/common.sh"

app=$(realpath "${1:?usage: head_tracking_in_standalone.sh PATH_TO_STANDALONE}")

port=$(python3 -c '
import random, socket
for _ in range(100):
    p = random.randint(20000, 59999)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind(("127.0.0.1", p)); print(p); break
    except OSError:
        pass
    finally:
        s.close()')

start_jack -P 4
start_display
export HOME="$e2e_tmp/home"
# The slowest orbit, so that the voice barely moves while the head turns.
tracked="<PARAMETERS space=\"ambisonics\" headTracking=\"$port\"><PARAM id=\"motion\" value=\"0.0\"/></PARAMETERS>"
write_settings 1111 "$tracked"

spawn "$app" >"$e2e_tmp/app.log" 2>&1
window=$(wait_for_window) || fail "no window titled qelvane"
wait_for_port '^qelvane:out_4$'
sleep 1
# The UDP sockets bound to 127.0.0.1 at the port, from the kernel's own table.
sockets_on_port()
{
    awk -v address="$(printf '0100007F:%04X' "$port")" '$2 == address' /proc/net/udp | wc -l
}
[ "$(sockets_on_port)" = 1 ] || fail "nothing listens on 127.0.0.1:$port"

focus_on_screen_keyboard "$window"
xdotool keydown k
sleep 0.3
jack_rec -f "$e2e_tmp/turn.wav" -d 3 -b 32 qelvane:out_1 qelvane:out_2 qelvane:out_3 qelvane:out_4 >/dev/null &
recorder=$!
sleep 1.2
python3 - "$port" <<'PY'
import socket, struct, sys
packet = b"/ypr\0\0\0\0,fff\0\0\0\0" + struct.pack(">fff", 90.0, 0.0, 0.0)
socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(packet, ("127.0.0.1", int(sys.argv[1])))
PY
wait "$recorder"
xdotool keyup k

python3 - "$e2e_tmp/turn.wav" <<'PY' || fail "the field did not turn with the head"
import math, sys, wave, array
w = wave.open(sys.argv[1])
n, rate = w.getnchannels(), w.getframerate()
samples = array.array("i", w.readframes(w.getnframes()))
assert n == 4, f"{n} channels recorded"
W, Y, Z, X = (samples[c::4] for c in range(4))

def direction(start, end):
    a, b = int(start * rate), int(end * rate)
    ww = sum(float(W[i]) ** 2 for i in range(a, b))
    assert ww > 0, "no sound"
    return (sum(float(X[i]) * W[i] for i in range(a, b)) / ww, sum(float(Y[i]) * W[i] for i in range(a, b)) / ww)

before, after = direction(0.2, 1.0), direction(1.6, 2.8)
expected = (before[1], -before[0])
angle = lambda v: math.degrees(math.atan2(v[1], v[0]))
off = abs((angle(after) - angle(expected) + 180) % 360 - 180)
print(f"(X, Y)/W before {before[0]:+.3f} {before[1]:+.3f}, after {after[0]:+.3f} {after[1]:+.3f}: {off:.1f} degrees from the turned field")
assert math.hypot(*before) > 0.3, "the voice is not off the centre"
assert off < 20, "the field is not the one before, turned"
assert abs(math.hypot(*after) / math.hypot(*before) - 1) < 0.3, "the turn changed how far the voice is"
PY

# A second app on the same port is told, and still plays.
export HOME="$e2e_tmp/home2"
write_settings 11 "$tracked"
spawn "$app" >"$e2e_tmp/app2.log" 2>&1
wait_for_window >/dev/null || fail "no second window"
for _ in $(seq 50); do
    [ "$(xdotool search --onlyvisible --name '^qelvane$' 2>/dev/null | wc -l)" -ge 2 ] && break
    sleep 0.1
done
sleep 1
[ "$(sockets_on_port)" = 1 ] || fail "the port is not held by one app alone: $(sockets_on_port) sockets on it"
echo "PASS"
