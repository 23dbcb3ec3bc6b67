#!/usr/bin/env bash
# Runs each libFuzzer target for a while, starting from its seed corpus in
# fuzz/corpus (new inputs go to a temporary folder, not into the repository).
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [BUILD_DIR]
#
# CI gives each target 60 s; for a long run, e.g. an hour each:
#   scripts/fuzz.sh 3600
# The targets are built by scripts/test.sh in build-asan (clang, AddressSanitizer,
# UndefinedBehaviorSanitizer, libFuzzer coverage).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build-asan}
root=$PWD

source scripts/sanitizer-options.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for entry in StateBlob:state PatchText:patch MidiBytes:midi-bytes MidiFile:midi-file SofaDump:sofa-dump OscPacket:osc-packet; do
    name=${entry%%:*}
    corpus=${entry#*:}
    mkdir -p "$work/$corpus"
    extra=()
    [ "$name" = PatchText ] && extra=(-dict="$root/fuzz/xml.dict")

    # An input that takes more than ten seconds is a hang, and fails the run.
    if ! "$build/fuzz/Qelvane${name}Fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
            -print_final_stats=1 -artifact_prefix="$work/" "${extra[@]}" \
            "$work/$corpus" "$root/fuzz/corpus/$corpus" >"$work/$name.log" 2>&1; then
        tail -n 60 "$work/$name.log"
        for crash in "$work"/crash-* "$work"/timeout-* "$work"/leak-* "$work"/oom-*; do
            [ -e "$crash" ] && echo "input that failed ($crash):" && od -A x -t x1z "$crash" | head -n 20
        done
        echo "fuzz: $name FAILED"
        exit 1
    fi

    runs=$(grep -o "stat::number_of_executed_units: *[0-9]*" "$work/$name.log" | grep -o "[0-9]*$")
    echo "fuzz: $name ran $runs inputs in ${seconds} s, all clean"
done
