#!/usr/bin/env bash
# Builds the launcher's Windows dependencies as static mingw-w64 libraries from Debian's
# source packages (Debian ships only zlib for mingw): bzip2, liblzma, zstd, the brotli
# decoder, nghttp2 (the library only), libcurl (Schannel TLS, HTTP only, HTTP/2 through
# nghttp2), libsodium (minisign signatures of the release manifest) and GoogleTest, plus the
# header-only JSON library copied from the host. Everything is installed into one folder
# (default build/windows-deps/prefix); a library whose stamp is there is not built again, so a
# second run takes a second. A prefix from before HTTP/2 has the stamp "curl" but not
# "curl-h2": nghttp2 is added and libcurl rebuilt once. Unattended: adds deb-src entries for
# the configured suites when none exist, refreshes the index, downloads the sources with
# apt-get.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

work=${TARNOVEK_WINDOWS_DEPS_WORK:-$root/build/windows-deps}
prefix=${TARNOVEK_WINDOWS_DEPS:-$work/prefix}
src=$work/src
stamps=$prefix/.stamps
toolchain=$root/cmake/toolchain-mingw64.cmake
jobs=${JOBS:-$(nproc)}
host=x86_64-w64-mingw32

# Source packages and the versions the build was made with. Pinned where the security suite
# carries another version than the release (apt would pick the highest).
sources=(bzip2 xz-utils "libzstd=1.5.4+dfsg2-5" "brotli/bookworm" nghttp2 curl libsodium)
# curl-h2: libcurl with HTTP/2 (a stamp of its own, so that an older libcurl is rebuilt).
libraries=(bzip2 xz zstd brotli nghttp2 curl-h2 sodium gtest json)

mkdir -p "$work" "$src" "$prefix" "$stamps"

all_built=1
for lib in "${libraries[@]}"; do [[ -e $stamps/$lib ]] || all_built=0; done
if ((all_built)); then
  echo "windows deps: up to date in $prefix" >&2
  exit 0
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi

ensure_deb_src() {
  if grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return
  fi
  # Same suites and mirrors as the binary entries, with source types.
  local out=/etc/apt/sources.list.d/tarnovek-deb-src.sources
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      "${sudo_cmd[@]}" tee "$out" >/dev/null
  else
    grep -hE '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
      "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/tarnovek-deb-src.list >/dev/null
  fi
  "${sudo_cmd[@]}" apt-get update -q
}

# Downloads and unpacks the Debian-patched tree of one source package into $src/<dir>.
unpack() {
  local spec=$1 dir=$2
  if [[ -d $src/$dir ]]; then return; fi
  local dl=$src/download
  mkdir -p "$dl"
  (cd "$dl" && apt-get source --download-only -q "$spec" >/dev/null 2>&1) || {
    ensure_deb_src
    (cd "$dl" && apt-get source --download-only -q "$spec")
  }
  local name=${spec%%[=/]*}
  local dsc
  dsc=$(ls -t "$dl"/"${name}"_*.dsc | head -n1)
  dpkg-source --no-check -x "$dsc" "$src/$dir.tmp" >/dev/null
  mv "$src/$dir.tmp" "$src/$dir"
}

cmake_build() {  # cmake_build <source dir> <build dir> [cmake args...] -- [targets...]
  local source=$1 build=$2
  shift 2
  local args=() targets=()
  while (($#)); do
    if [[ $1 == -- ]]; then shift; targets=("$@"); break; fi
    args+=("$1"); shift
  done
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTARNOVEK_WINDOWS_DEPS="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$prefix" "${args[@]}" >"$build.log" 2>&1 || {
    tail -n 40 "$build.log" >&2
    return 1
  }
  if ((${#targets[@]})); then
    cmake --build "$build" -j "$jobs" --target "${targets[@]}" >>"$build.log" 2>&1
  else
    cmake --build "$build" -j "$jobs" >>"$build.log" 2>&1 && cmake --install "$build" >>"$build.log" 2>&1
  fi || {
    tail -n 40 "$build.log" >&2
    return 1
  }
}

step() { echo "windows deps: $1" >&2; }

if [[ ! -e $stamps/json ]]; then
  step "nlohmann_json (headers from the host package)"
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  cp -r /usr/include/nlohmann "$prefix/include/"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
  touch "$stamps/json"
fi

if [[ ! -e $stamps/gtest ]]; then
  step "googletest (from /usr/src/googletest)"
  cmake_build /usr/src/googletest "$work/build-gtest" -Dgtest_disable_pthreads=OFF
  touch "$stamps/gtest"
fi

if [[ ! -e $stamps/bzip2 ]]; then
  step bzip2
  unpack bzip2 bzip2
  rm -rf "$work/build-bzip2" && cp -r "$src/bzip2" "$work/build-bzip2"
  make -C "$work/build-bzip2" -j "$jobs" libbz2.a CC=$host-gcc-posix AR=$host-gcc-ar-posix \
    RANLIB=$host-gcc-ranlib-posix CFLAGS="-O2 -D_FILE_OFFSET_BITS=64" >"$work/build-bzip2.log" 2>&1
  mkdir -p "$prefix/lib" "$prefix/include"
  cp "$work/build-bzip2/libbz2.a" "$prefix/lib/"
  cp "$work/build-bzip2/bzlib.h" "$prefix/include/"
  touch "$stamps/bzip2"
fi

if [[ ! -e $stamps/xz ]]; then
  step "xz (liblzma)"
  unpack xz-utils xz
  cmake_build "$src/xz" "$work/build-xz" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
    -DHAVE_GETOPT_LONG=OFF
  touch "$stamps/xz"
fi

if [[ ! -e $stamps/zstd ]]; then
  step zstd
  unpack "libzstd=1.5.4+dfsg2-5" zstd
  cmake_build "$src/zstd/build/cmake" "$work/build-zstd" -DZSTD_BUILD_PROGRAMS=OFF \
    -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_CONTRIB=OFF -DZSTD_BUILD_SHARED=OFF \
    -DZSTD_BUILD_STATIC=ON -DZSTD_LEGACY_SUPPORT=OFF
  touch "$stamps/zstd"
fi

if [[ ! -e $stamps/brotli ]]; then
  step "brotli (decoder)"
  unpack "brotli/bookworm" brotli
  cmake_build "$src/brotli" "$work/build-brotli" -DBROTLI_DISABLE_TESTS=ON \
    -- brotlidec-static brotlicommon-static
  mkdir -p "$prefix/lib" "$prefix/include"
  cp "$work/build-brotli"/libbrotlidec-static.a "$prefix/lib/libbrotlidec.a"
  cp "$work/build-brotli"/libbrotlicommon-static.a "$prefix/lib/libbrotlicommon.a"
  cp -r "$src/brotli/c/include/brotli" "$prefix/include/"
  mkdir -p "$prefix/lib/pkgconfig"
  cat >"$prefix/lib/pkgconfig/libbrotlicommon.pc" <<PC
prefix=$prefix
Name: libbrotlicommon
Description: Brotli common dictionary library
Version: 1.0.9
Libs: -L\${prefix}/lib -lbrotlicommon
Cflags: -I\${prefix}/include
PC
  cat >"$prefix/lib/pkgconfig/libbrotlidec.pc" <<PC
prefix=$prefix
Name: libbrotlidec
Description: Brotli decoder library
Version: 1.0.9
Requires.private: libbrotlicommon
Libs: -L\${prefix}/lib -lbrotlidec -lbrotlicommon
Cflags: -I\${prefix}/include
PC
  touch "$stamps/brotli"
fi

if [[ ! -e $stamps/nghttp2 ]]; then
  step "nghttp2 (the HTTP/2 library of libcurl; static, library only)"
  unpack nghttp2 nghttp2
  # CUnit is looked for to build the tests: not wanted here. HAVE_CLOCK_GETTIME off: mingw-w64
  # has both clock_gettime and GetTickCount64, and with both this nghttp2 calls a fallback it
  # never defines (an undefined time_now_sec when the launcher links); GetTickCount64 alone is
  # its Windows clock.
  cmake_build "$src/nghttp2" "$work/build-nghttp2" -DENABLE_LIB_ONLY=ON -DENABLE_APP=OFF \
    -DENABLE_HPACK_TOOLS=OFF -DENABLE_EXAMPLES=OFF -DENABLE_STATIC_LIB=ON \
    -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF -DENABLE_FAILMALLOC=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_CUnit=ON -DHAVE_CLOCK_GETTIME=OFF
  # Without NGHTTP2_STATICLIB the headers declare the functions as imported from a DLL. The
  # library has no CMake package; its pkg-config file is the one place to carry the define.
  sed -i '/^Cflags:/{/NGHTTP2_STATICLIB/!s/$/ -DNGHTTP2_STATICLIB/}' \
    "$prefix/lib/pkgconfig/libnghttp2.pc"
  touch "$stamps/nghttp2"
fi

if [[ ! -e $stamps/curl-h2 ]]; then
  step "curl (libcurl, Schannel, HTTP/2; the longest step)"
  unpack curl curl
  # CA bundle and path "none": with Schannel the launcher passes its own roots as a blob;
  # anything else would bake the Linux host's bundle path into the library.
  # HTTP/2 through the static nghttp2 above: the library's path goes into libcurl's CMake
  # package and pkg-config file, so whoever links CURL::libcurl (or -lcurl from libcurl.pc)
  # links nghttp2 too. NGHTTP2_STATICLIB for curl's own sources, which include nghttp2.h.
  # HAS_ALPN: this curl offers ALPN over Schannel only when built by MSVC, yet mingw-w64 (9 and
  # later) has the same declarations; without ALPN a TLS connection never becomes HTTP/2.
  # Schannel negotiates ALPN from Windows 8.1 on; curl itself leaves it out on older Windows
  # and under Wine, which then talk HTTP/1.1.
  rm -rf "$work/build-curl"
  cmake_build "$src/curl" "$work/build-curl" -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
    -DCURL_WINDOWS_SSPI=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DHTTP_ONLY=ON \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_ZLIB=ON -DZLIB_USE_STATIC_LIBS=ON \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
    -DUSE_NGHTTP2=ON -DNGHTTP2_INCLUDE_DIR="$prefix/include" \
    -DNGHTTP2_LIBRARY="$prefix/lib/libnghttp2.a" \
    -DCMAKE_C_FLAGS="-DNGHTTP2_STATICLIB -DHAS_ALPN=1" \
    -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
    -DENABLE_UNICODE=ON -DENABLE_THREADED_RESOLVER=ON -DENABLE_IPV6=ON
  touch "$stamps/curl-h2"
fi

if [[ ! -e $stamps/sodium ]]; then
  step "libsodium (static, minimal build: what minisign signatures need)"
  unpack libsodium sodium
  rm -rf "$work/build-sodium" && mkdir -p "$work/build-sodium"
  # Debian's tree comes without the generated configure script: autoreconf makes it. Then a
  # cross build; --enable-minimal keeps the library to the high-level API (Ed25519, BLAKE2b
  # and base64 are all in it).
  if [[ ! -x $src/sodium/configure ]]; then
    (cd "$src/sodium" && autoreconf -fi) >"$work/build-sodium.log" 2>&1 || {
      tail -n 40 "$work/build-sodium.log" >&2
      exit 1
    }
  fi
  (cd "$work/build-sodium" && "$src/sodium/configure" --host=$host --prefix="$prefix" \
    --disable-shared --enable-static --enable-minimal --disable-pie --disable-ssp \
    CC=$host-gcc-posix AR=$host-gcc-ar-posix RANLIB=$host-gcc-ranlib-posix \
    CFLAGS="-O2" >>"$work/build-sodium.log" 2>&1 &&
    make -j "$jobs" >>"$work/build-sodium.log" 2>&1 &&
    make install >>"$work/build-sodium.log" 2>&1) || {
    tail -n 40 "$work/build-sodium.log" >&2
    exit 1
  }
  touch "$stamps/sodium"
fi

step "done: $prefix"
