#!/usr/bin/env bash
# The Windows build and its tests: cross-compiles the Windows launcher (WebView2 shell), its
# libraries and the Windows tests with mingw-w64 and runs them under Wine. Skipped when
# TARNOVEK_WINDOWS=0, and only then.
# First run on a fresh machine: packages, the static dependencies (a few minutes, then
# cached in build/windows-deps), the WebView2 SDK (restored with `dotnet` into
# build/windows/webview2-sdk) and a Wine prefix (build/wine-prefix).
#
#   test-windows.sh [deps] [build] [test]   the stages to run, in this order (default: all);
#                                           scripts/test.sh times each on its own
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ${TARNOVEK_WINDOWS:-1} == 0 ]]; then
  echo "test-windows: skipped (TARNOVEK_WINDOWS=0)" >&2
  exit 0
fi

stages=("$@")
((${#stages[@]})) || stages=(deps build test)
deps=0 build=0 test=0
for stage in "${stages[@]}"; do
  case $stage in
    deps) deps=1 ;;
    build) build=1 ;;
    test) test=1 ;;
    *) echo "test-windows: unknown stage $stage (deps, build, test)" >&2; exit 2 ;;
  esac
done

bash scripts/bootstrap.sh --windows
# The WebView2 SDK is no Debian package: the .NET SDK's client restores it (cmake/WebView2Sdk.cmake).
if ! command -v dotnet >/dev/null 2>&1; then
  echo "test-windows: the Windows launcher needs the WebView2 SDK, which is restored with the" \
    ".NET SDK's client, and \`dotnet\` was not found. Install the .NET SDK, or run with" \
    "TARNOVEK_WINDOWS=0 to leave the Windows build and its tests out." >&2
  exit 1
fi
if ((deps)); then
  bash scripts/build-windows-deps.sh
fi

jobs=$(nproc)
if ((build)); then
  cmake --preset windows
  # The Windows launcher (build/windows/launcher/tarnovek-launcher.exe with WebView2Loader.dll),
  # the Windows tests and, through them, every library of the launcher's backend; the WebView2
  # shell's tests: its stand-in engine and the dialog reader.
  cmake --build --preset windows -j "$jobs" --target tarnovek-launcher windows_tests \
    windows_install_tests release_test_programs webview2_shell_tests dialog_reader
fi
((test)) || exit 0

# Start Wine's server and services once, before CTest lists the tests of each program under
# Wine (a cold start takes longer than the listing may).
scripts/wine-run.sh cmd /c exit

# The tests written for Windows (label "windows"); the portable unit tests assume POSIX paths
# in places and run in the Linux presets. A failing test shows its output. Under Wine a test
# that drives windows on a virtual display now and then loses a window when the machine is
# busy (seen once in many runs of the release suite, not reproduced since): such a test gets a
# second run, and a real fault fails both.
ctest --preset windows -j "$jobs" --label-regex windows --output-on-failure --repeat until-pass:2
