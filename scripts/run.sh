#!/usr/bin/env bash
# Builds qelvane on a fresh Debian 12 machine and starts the standalone instrument.
# Where there is no graphical display (over ssh, say) it renders the demo phrase
# to a WAV file instead, with the offline renderer.
set -euo pipefail
caller_dir=$PWD
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release

if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
    echo "No graphical display here, so qelvane's window cannot open; rendering its demo phrase with qelvane-render instead."
    cmake --build build --parallel "$(nproc)" --target qelvane-render
    ./build/qelvane-render --out "$caller_dir/qelvane-demo.wav"
    echo "The demo is in $caller_dir/qelvane-demo.wav (play MIDI files with: ./build/qelvane-render --midi FILE)"
    exit 0
fi

cmake --build build --parallel "$(nproc)" --target Qelvane_Standalone

# Without a sound card the app needs some audio device: a silent JACK server.
no_sound_card() { [ ! -e /proc/asound/cards ] || grep -q "no soundcards" /proc/asound/cards; }
if ! JACK_NO_START_SERVER=1 jack_lsp >/dev/null 2>&1 && no_sound_card; then
    jackd --no-realtime -d dummy -r 48000 -p 256 >/dev/null 2>&1 &
    jack_pid=$!
    trap 'kill "$jack_pid" 2>/dev/null || true' EXIT
    jack_wait -w >/dev/null 2>&1 || true
fi

./build/Qelvane_artefacts/Release/Standalone/qelvane "$@"
