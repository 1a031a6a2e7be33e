#!/usr/bin/env bash
# Runs every test of the launcher on a fresh Debian 12 machine: installs what is missing,
# builds the sanitizer and CI presets, and runs unit, integration, page, end-to-end and
# Windows (Wine) suites.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh

jobs=$(nproc)

# Unit and integration tests under AddressSanitizer + UndefinedBehaviorSanitizer.
cmake --preset ci-asan
cmake --build --preset ci-asan -j "$jobs"
ctest --preset ci-asan -j "$jobs" --label-exclude window

# The launcher window and everything that needs it, warnings as errors.
cmake --preset ci
cmake --build --preset ci -j "$jobs"
# The journeys drive their own test build of the launcher against the demo server; the studio
# release test a launcher built with a studio identity of its own.
bash tests/e2e/journeys/build_launcher.sh
bash tests/e2e/studio/build_launcher.sh
ctest --preset ci -j 1 --label-regex window

# The launcher page in Chromium against a stand-in of the shell's API object.
bash tests/page/run.sh

# The libFuzzer targets (ZIP reader, decoders, argument decoding, version file), 20 seconds
# each (clang 16, sanitizers).
bash tests/fuzz/run.sh

# The Win32 layer and the commands cross-built with mingw-w64, tested under Wine.
bash scripts/test-windows.sh

clang-format --dry-run --Werror $(git ls-files '*.cpp' '*.h' '*.c')
