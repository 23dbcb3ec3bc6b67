#!/usr/bin/env bash
# Builds qelvane on a fresh Debian 12 machine and starts the standalone instrument.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$(nproc)" --target Qelvane_Standalone
exec ./build/Qelvane_artefacts/Release/Standalone/qelvane "$@"
