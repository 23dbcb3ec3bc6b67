#!/usr/bin/env bash
# The standalone app started with a damaged settings file, each kind in turn
# (a remembered state the framework cannot read among them):
# its window opens within seconds, the damaged file is kept aside as it was,
# the app says so in one line, and the next start is clean.
# usage: settings_file.sh PATH_TO_STANDALONE
source "$(dirname "$0")/common.sh"

app=$(realpath "${1:?usage: settings_file.sh PATH_TO_STANDALONE}")

start_jack
start_display
export HOME="$e2e_tmp/home"
settings="$HOME/.config/qelvane.settings"
original="$e2e_tmp/original"

# Each kind of damage, written to $settings.
damage()
{
    rm -rf "$settings" "$settings".damaged*
    mkdir -p "$(dirname "$settings")"
    case $1 in
        looping)   printf '<PROPERTIES><?pi?>x</PROPERTIES>' >"$settings" ;;
        nested)    python3 -c "print('<a>' * 30000 + '</a>' * 30000)" >"$settings" ;;
        empty)     : >"$settings" ;;
        truncated) printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="windowX" val="3' >"$settings" ;;
        junk)      head -c 4096 /dev/urandom >"$settings" ;;
        fifo)      mkfifo "$settings" ;;
        folder)    mkdir "$settings" ;;
        # Well-formed, but its remembered state has a length the framework
        # cannot allocate (it throws, and the app stopped at every start), or
        # is no state at all.
        negative)  printf '<PROPERTIES><VALUE name="filterState" val="-1.AAAA"/></PROPERTIES>' >"$settings" ;;
        huge)      printf '<PROPERTIES><VALUE name="filterState" val="4000000000.AAAA"/></PROPERTIES>' >"$settings" ;;
        nostate)   printf '<PROPERTIES><VALUE name="filterState" val="4.AAAAAA"/></PROPERTIES>' >"$settings" ;;
    esac
    [ -f "$settings" ] && cp "$settings" "$original" || true
}

# Starts the app, waits for its window, and quits it through its close button.
# Prints what it said on standard error.
start_and_quit()
{
    local label=$1 log="$e2e_tmp/app.log"
    "$app" >/dev/null 2>"$log" &
    local pid=$!
    e2e_pids+=("$pid")

    # Polled rather than waited for with --sync: the window of the start before
    # may still be going away, and asking about it then makes xdotool give up.
    local window=
    for _ in $(seq 150); do
        window=$(xdotool search --onlyvisible --name '^qelvane$' 2>/dev/null | head -n1) && [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || fail "$label: no window within 15 s ($(cat "$log"))"

    quit_through_close_button "$pid" "$window" "$label"
    wait "$pid" || fail "$label: exited with status $?"
    cat "$log"
}

for kind in looping nested empty truncated junk fifo folder negative huge nostate; do
    damage "$kind"
    said=$(start_and_quit "$kind")

    [ -e "$settings.damaged" ] || fail "$kind: the damaged file was not kept aside"
    if [ -f "$original" ]; then
        cmp -s "$original" "$settings.damaged" || fail "$kind: the file kept aside is not the one that was there"
        rm -f "$original"
    fi
    [ "$(grep -c 'settings file' <<<"$said")" = 1 ] || fail "$kind: expected one line about the settings file, got: $said"
    [ -f "$settings" ] || fail "$kind: no settings written on quit"

    again=$(start_and_quit "$kind, next start")
    [ -z "$(grep 'settings file' <<<"$again")" ] || fail "$kind: the next start is not clean: $again"
    [ "$(ls -d "$settings".damaged* | wc -l)" = 1 ] || fail "$kind: the next start moved something aside"
    echo "$kind: window opened, file kept aside, one line: $(head -c 110 <<<"$said")..."
done
echo "PASS"
