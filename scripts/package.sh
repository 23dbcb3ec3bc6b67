#!/usr/bin/env bash
# Builds the Debian package of qelvane from a release build, and prints its path:
#   scripts/package.sh            -> build/qelvane_VERSION_ARCH.deb
# Install it with  sudo apt install ./build/qelvane_*.deb  and remove it with
# sudo apt remove qelvane.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh >&2

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >&2
cmake --build build --parallel "$(nproc)" >&2
(cd build && rm -f qelvane_*.deb && cpack -G DEB >&2)

ls "$PWD"/build/qelvane_*.deb
