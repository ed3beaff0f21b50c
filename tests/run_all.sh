#!/usr/bin/env bash
# Builds gould2ppm and runs every test suite that this machine can run:
#   native     the release build and its end-to-end suite
# Each suite that cannot run here is named as SKIPPED, with the reason; with
# CI=true a skipped suite is a failure.
set -u
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
passed=0
failed=0
skipped=0

stage() { printf '\n=== %s ===\n' "$1"; }
pass() { passed=$((passed + 1)); echo "suite $1: PASSED"; }
fail() { failed=$((failed + 1)); echo "suite $1: FAILED"; }
skip() {
    if [ "${CI:-}" = true ]; then
        failed=$((failed + 1)); echo "suite $1: FAILED, cannot run: $2"
    else
        skipped=$((skipped + 1)); echo "suite $1: SKIPPED: $2"
    fi
}

# A configure, build and test of one preset.
run_preset() {
    cmake --preset "$1" && cmake --build --preset "$1" -j "$jobs" && ctest --preset "$1" -j "$jobs"
}

stage native
if run_preset release; then pass native; else fail native; fi

printf '\nsuites: %d passed, %d failed, %d skipped\n' "$passed" "$failed" "$skipped"
[ "$failed" -eq 0 ]
