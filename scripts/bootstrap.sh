#!/usr/bin/env bash
# Installs the Debian packages that the launcher needs. Idempotent: packages already present
# are skipped, and the package index is refreshed only when something is missing.
#
#   bootstrap.sh          everything: build, run, every test suite, and the Windows cross-build
#                         and Wine packages (TARNOVEK_WINDOWS=0 leaves those out)
#   bootstrap.sh --run    only what building the launcher and running its demo need
#                         (scripts/run.sh): no test tools, no browser, no Node.js
#   --windows             add the Windows packages whatever TARNOVEK_WINDOWS says
#   --print               print the package list and install nothing
set -euo pipefail

run_only=0
windows=0
print_only=0
for arg in "$@"; do
  case "$arg" in
    --run) run_only=1 ;;
    --windows) windows=1 ;;
    --print) print_only=1 ;;
    *) echo "bootstrap.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

# Building the launcher and running it against the demo server.
run_packages=(
  cmake ninja-build g++ pkg-config ccache
  libcurl4-openssl-dev libwebkit2gtk-4.1-dev libgtk-3-dev nlohmann-json3-dev libsodium-dev libssl-dev
  libbrotli-dev brotli libzstd-dev liblzma-dev libbz2-dev zlib1g-dev libisal-dev ca-certificates
  # the demo server and release packer (signing with minisign, content cuts with numpy)
  python3 minisign python3-numpy
  # a virtual display for machines without a screen (xvfb-run)
  xvfb xauth
  # run time: opening web pages in the user's browser; the page's glyphs (🔧, 🛡️)
  xdg-utils fonts-noto-color-emoji
)
# What the test suites add.
test_packages=(
  clang clang-format libclang-rt-14-dev libgtest-dev libgmock-dev googletest
  # the launcher window end to end, the page in a browser
  openbox xdotool x11-utils webkit2gtk-driver python3-selenium chromium imagemagick
  # signatures, archives made by real tools, a real static web server
  openssl zip unzip 7zip libarchive-tools nginx-light
  # the ZIP reader's fixtures, fuzzing (clang 16 with libFuzzer) and unpacking benchmark
  zstd xz-utils clang-16 libclang-rt-16-dev time
  # the swap on a FUSE file system without rename flags and hard links
  python3-fusepy fuse3
)
windows_packages=(
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 osslsigncode dpkg-dev librsvg2-bin
  # the launcher's installer
  nsis
  autoconf automake libtool
  openssl
)

packages=("${run_packages[@]}")
if ((!run_only)); then
  packages+=("${test_packages[@]}")
  # Node.js with npm may already come from elsewhere; Debian's npm conflicts with such builds.
  if ! command -v npm >/dev/null 2>&1; then packages+=(nodejs npm); fi
  if [[ "${TARNOVEK_WINDOWS:-1}" == "1" ]]; then windows=1; fi
fi
if ((windows)); then packages+=("${windows_packages[@]}"); fi

if ((print_only)); then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
echo "installing: ${missing[*]}" >&2
"${sudo_cmd[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
