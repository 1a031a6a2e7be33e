#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the launcher needs.
# Idempotent: packages already present are skipped, and the package index is refreshed
# only when something is missing. Pass --windows to add the cross-build and Wine packages.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config clang clang-format libclang-rt-14-dev
  libcurl4-openssl-dev libwebkit2gtk-4.1-dev libgtk-3-dev nlohmann-json3-dev libsodium-dev
  libbrotli-dev brotli libzstd-dev liblzma-dev libbz2-dev zlib1g-dev libisal-dev ca-certificates
  libgtest-dev libgmock-dev googletest
  # run time: opening web pages in the user's browser
  xdg-utils
  # tests and tools
  python3 xvfb xauth openbox xdotool x11-utils webkit2gtk-driver python3-selenium
  minisign openssl zip unzip 7zip libarchive-tools chromium imagemagick
  # the ZIP reader's fixtures, fuzzing (clang 16 with libFuzzer) and unpacking benchmark
  zstd xz-utils clang-16 libclang-rt-16-dev time
  # the page's glyphs (🔧, 🛡️) in the launcher window and its screenshots
  fonts-noto-color-emoji
)
# Node.js with npm may already come from elsewhere; Debian's npm conflicts with such builds.
if ! command -v npm >/dev/null 2>&1; then packages+=(nodejs npm); fi
windows_packages=(
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 osslsigncode dpkg-dev librsvg2-bin
  openssl
)
if [[ "${1:-}" == "--windows" || "${TARNOVEK_WINDOWS:-1}" == "1" ]]; then
  packages+=("${windows_packages[@]}")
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
