#!/usr/bin/env bash
# Builds qelvane and its tests on a fresh Debian 12 machine and runs them all:
# the whole suite in a release build; its Debian package, checked, installed
# and removed; the unit tests again under ThreadSanitizer,
# and again under AddressSanitizer and UndefinedBehaviorSanitizer; then every
# fuzz target for a minute.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
source scripts/sanitizer-options.sh

jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$jobs"
ctest --test-dir build --output-on-failure --parallel "$jobs"

# The Debian package, made from that build: lintian and the metadata
# validators, then installed with apt, used, and purged without a trace.
deb=$(bash scripts/package.sh)
bash tests/package/check_package.sh "$deb" build/tests/QelvaneVst3HostTest_artefacts/Release/QelvaneVst3HostTest

# The engine shares voices between the audio and the message thread; this build
# checks that it does so without data races.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQELVANE_SANITIZE=thread -DQELVANE_BUILD_PLUGIN_FORMATS=OFF
cmake --build build-tsan --parallel "$jobs" --target QelvaneTests
ctest --test-dir build-tsan --output-on-failure --parallel "$jobs" --label-regex unit

# Memory errors, leaks and undefined behaviour, in the unit tests and under the
# fuzzers. clang builds the framework with these sanitizers far faster than gcc.
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQELVANE_SANITIZE="address;undefined" -DQELVANE_FUZZ=ON -DQELVANE_BUILD_PLUGIN_FORMATS=OFF
cmake --build build-asan --parallel "$jobs" --target QelvaneTests qelvane-render \
      QelvaneStateBlobFuzzer QelvanePatchTextFuzzer QelvaneMidiBytesFuzzer QelvaneMidiFileFuzzer QelvaneSofaDumpFuzzer \
      QelvaneOscPacketFuzzer
bash tests/sanitizers/with-display.sh \
    ctest --test-dir build-asan --output-on-failure --parallel "$jobs" --label-regex unit

bash scripts/fuzz.sh "${QELVANE_FUZZ_SECONDS:-60}" build-asan
