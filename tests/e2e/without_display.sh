# Without a display: the app says so in one line and fails; run.sh renders the
# demo phrase instead. Arguments: the standalone app, the repository's root.
source "$(dirname "$0")/common.sh"
app=$1
root=$2
unset DISPLAY

set +e
message=$(timeout 20 "$app" 2>&1 >/dev/null)
status=$?
set -e
[ "$status" -eq 1 ] || fail "the app exited with $status, not 1 (said: $message)"
[ "$(printf '%s\n' "$message" | wc -l)" -eq 1 ] || fail "more than one line: $message"
grep -q "graphical display" <<<"$message" || fail "the message does not name the display: $message"
grep -q "qelvane-render" <<<"$message" || fail "the message does not point to qelvane-render: $message"

# run.sh, as a newcomer runs it over ssh (everything is installed and built already).
cd "$e2e_tmp"
output=$(timeout 240 bash "$root/scripts/run.sh" 2>&1) || fail "run.sh failed: $output"
[ -s "$e2e_tmp/qelvane-demo.wav" ] || fail "run.sh wrote no demo: $output"
grep -q "$e2e_tmp/qelvane-demo.wav" <<<"$output" || fail "run.sh does not say where the demo is: $output"
seconds=$(python3 -c "import sys, wave; w = wave.open(sys.argv[1]); print(int(w.getnframes() / w.getframerate()))" "$e2e_tmp/qelvane-demo.wav")
[ "$seconds" -ge 10 ] || fail "the demo lasts only $seconds s"
echo "the app refused in one line; run.sh rendered a ${seconds} s demo"
