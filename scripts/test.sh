#!/usr/bin/env bash
# Runs every test of the launcher on a fresh Debian 12 machine: installs what is missing,
# builds the sanitizer and CI presets, and runs unit, integration, page, end-to-end and
# Windows (Wine) suites. Each step is timed (wall and CPU time): the table is printed at the
# end, and when a step fails, before the run stops with that step's status. docs/testing.md
# tells what each step runs and how long it takes.
#
#   test.sh [--from STEP]   --from: skip the steps before STEP (its name as the table shows
#                           it), to run on once what stopped a run is mended
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/step-timer.sh

while (($#)); do
  case $1 in
    --from) step_from=${2:?--from needs a step name}; shift 2 ;;
    *) echo "test.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

jobs=$(nproc)
windows=${TARNOVEK_WINDOWS:-1}

timed_step bootstrap bash scripts/bootstrap.sh

# The Windows dependencies are built from Debian's sources on a fresh machine: downloads and
# configure scripts that use one core at most, so they run beside the ASan build and its tests
# rather than on their own.
if [[ $windows != 0 ]]; then
  background_step "windows deps" bash scripts/test-windows.sh deps
fi

# Unit and integration tests under AddressSanitizer + UndefinedBehaviorSanitizer.
build_preset() { cmake --preset "$1"; cmake --build --preset "$1" -j "$jobs"; }
timed_step "build ci-asan" build_preset ci-asan
# Two tests per core: many wait most of their time on sockets, time limits (several hold a
# connection for the 30 s a request may take) and child processes, not on a core.
timed_step "tests ci-asan" ctest --preset ci-asan -j $((2 * jobs)) --label-exclude window

# The launcher window and the demo game and installer the journeys pack, optimised, warnings as
# errors: what the window tests run, and (through the compiler cache) the objects of the two
# launchers below. Every other target is compiled by the ci-asan build above with warnings as
# errors too; the tests run from there.
build_ci() {
  cmake --preset ci
  cmake --build --preset ci -j "$jobs" --target tarnovek-launcher tarnovek_demo_game tarnovek_demo_setup
}
timed_step "build ci" build_ci
# The journeys drive their own test build of the launcher against the demo server; the studio
# release test a launcher built with a studio identity of its own. Both are configured with the
# ci preset's flags beside build/ci, so the compiler cache serves all but the few objects that
# read the built-in configuration.
timed_step "build journeys launcher" bash tests/e2e/journeys/build_launcher.sh
timed_step "build studio launcher" bash tests/e2e/studio/build_launcher.sh
# The Win32 layer and the commands cross-built with mingw-w64 and tested under Wine, in the
# background from here on: the Wine release suite is a chain of steps that one Wine prefix
# runs one after another, so it leaves a core free for the window, page and fuzz steps below.
if [[ $windows != 0 ]]; then
  await_step "windows deps"
  background_step "windows build and tests" bash -c \
    'bash scripts/test-windows.sh build && bash scripts/test-windows.sh test'
fi

# The journeys and the studio release share the demo server's port and see each other's
# processes, so they hold a lock and run one at a time; the shell and security window tests,
# each with an X server and a port of its own, run beside them.
timed_step "tests window" ctest --preset ci -j "$jobs" --label-regex window

# The launcher page in Chromium against a stand-in of the shell's API object.
timed_step "tests page" bash tests/page/run.sh

# The libFuzzer targets (ZIP reader, decoders, argument decoding, version file), 20 seconds
# each, one per core at a time (clang 16, sanitizers).
timed_step "build fuzz" bash tests/fuzz/run.sh build
timed_step "fuzz" bash tests/fuzz/run.sh run

# The Windows build and its tests, started above, end here.
if [[ $windows != 0 ]]; then
  await_step "windows build and tests"
fi

timed_step clang-format bash -c "clang-format --dry-run --Werror \$(git ls-files '*.cpp' '*.h' '*.c')"
print_step_times
