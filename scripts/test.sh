#!/usr/bin/env bash
# Builds qelvane and its tests on a fresh Debian 12 machine and runs them all:
# the suite in a release build, then again under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$jobs"
ctest --test-dir build --output-on-failure --parallel "$jobs"

# The engine shares voices between the audio and the message thread; this build
# checks that it does so without data races.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQELVANE_SANITIZE=thread -DQELVANE_BUILD_PLUGIN_FORMATS=OFF
cmake --build build-tsan --parallel "$jobs" --target QelvaneTests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build-tsan --output-on-failure --parallel "$jobs" --label-regex unit
