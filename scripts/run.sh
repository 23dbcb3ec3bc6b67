#!/usr/bin/env bash
# Builds qelvane on a fresh Debian 12 machine and starts the standalone instrument.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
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
