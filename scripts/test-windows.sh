#!/usr/bin/env bash
# The Windows build and its tests: cross-compiles the launcher's libraries and the Windows
# tests with mingw-w64 and runs them under Wine. Skipped when TARNOVEK_WINDOWS=0.
# First run on a fresh machine: packages, the static dependencies (about 6 minutes, then
# cached in build/windows-deps) and a Wine prefix (build/wine-prefix).
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ${TARNOVEK_WINDOWS:-1} == 0 ]]; then
  echo "test-windows: skipped (TARNOVEK_WINDOWS=0)" >&2
  exit 0
fi

bash scripts/bootstrap.sh --windows
bash scripts/build-windows-deps.sh

jobs=$(nproc)
cmake --preset windows
# The Windows tests and, through them, every library of the launcher's backend; the
# portable part of the shell as well (its WebView2 window is built on Windows only).
cmake --build --preset windows -j "$jobs" --target windows_tests windows_install_tests tarnovek_shell \
  release_test_programs

# Start Wine's server and services once, before CTest lists the tests of each program under
# Wine (a cold start takes longer than the listing may).
scripts/wine-run.sh cmd /c exit

# The tests written for Windows (label "windows"); the portable unit tests assume POSIX paths
# in places and run in the Linux presets.
ctest --preset windows -j "$jobs" --label-regex windows
