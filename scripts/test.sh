#!/usr/bin/env bash
# Runs every test of the launcher on a fresh Debian 12 machine: installs what is missing,
# builds the sanitizer and CI presets, and runs unit, integration, page, end-to-end and
# Windows (Wine) suites.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/step-timer.sh

jobs=$(nproc)

timed_step bootstrap bash scripts/bootstrap.sh

# Unit and integration tests under AddressSanitizer + UndefinedBehaviorSanitizer.
build_asan() { cmake --preset ci-asan; cmake --build --preset ci-asan -j "$jobs"; }
timed_step "build ci-asan" build_asan
timed_step "tests ci-asan" ctest --preset ci-asan -j "$jobs" --label-exclude window

# The launcher window and everything that needs it, warnings as errors.
build_ci() { cmake --preset ci; cmake --build --preset ci -j "$jobs"; }
timed_step "build ci" build_ci
# The journeys drive their own test build of the launcher against the demo server; the studio
# release test a launcher built with a studio identity of its own.
timed_step "build journeys launcher" bash tests/e2e/journeys/build_launcher.sh
timed_step "build studio launcher" bash tests/e2e/studio/build_launcher.sh
timed_step "tests window" ctest --preset ci -j 1 --label-regex window

# The launcher page in Chromium against a stand-in of the shell's API object.
timed_step "tests page" bash tests/page/run.sh

# The libFuzzer targets (ZIP reader, decoders, argument decoding, version file), 20 seconds
# each (clang 16, sanitizers).
timed_step "fuzz (build + run)" bash tests/fuzz/run.sh

# The Win32 layer and the commands cross-built with mingw-w64, tested under Wine.
timed_step "windows deps" bash scripts/build-windows-deps.sh
timed_step "windows (build + tests)" bash scripts/test-windows.sh

timed_step clang-format bash -c "clang-format --dry-run --Werror \$(git ls-files '*.cpp' '*.h' '*.c')"
print_step_times
