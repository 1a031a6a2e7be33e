# Sourced by tests/bench/pieces/run.sh: the static-server delta tools it measures beside the
# update by pieces, each rebuilding the new pak from the installed 1.0 pak over plain HTTP from
# the same nginx: zsync (zsyncmake's control file beside the raw pak; blocks matched at every
# offset, fetched by multi-range requests), casync (chunks of ~64 KiB in a store, one request a
# chunk, the installed pak as seed) and zchunk (one zstd file of chunks, its header compared with
# the client's own .zck of the installed pak, made on the client and not counted).

# Debian's zsync, casync and zchunk: installed for the benchmark only when missing (root), never
# part of the test packages.
install_peers() {
  local missing=()
  command -v zsyncmake >/dev/null || missing+=(zsync)
  command -v casync >/dev/null || missing+=(casync)
  command -v zckdl >/dev/null || missing+=(zchunk)
  ((${#missing[@]} == 0)) && return 0
  if ((EUID == 0)); then
    apt-get install -y "${missing[@]}" >/dev/null
  else
    echo "the benchmark compares with ${missing[*]}: apt-get install ${missing[*]}" >&2
    return 1
  fi
}

# publish_peers VERSION...: each version's pak published for the three tools under
# $work/peers/<tool>/; the client's .zck of the installed pak; the publishing timed in
# $work/peers/<tool>-<version>.time.
publish_peers() {
  local v dir
  rm -rf "$work/peers" && mkdir -p "$work/peers/zsync" "$work/peers/casync" "$work/peers/zchunk"
  for v in "$@"; do
    dir=$work/peers/zsync/$v && mkdir -p "$dir"
    ln "$clients/$v/$pak" "$dir/world.pak"
    /usr/bin/time -v -o "$work/peers/zsync-$v.time" \
      zsyncmake -u world.pak -o "$dir/world.pak.zsync" "$dir/world.pak" >/dev/null
    /usr/bin/time -v -o "$work/peers/casync-$v.time" \
      casync make --store="$work/peers/casync/store.castr" "$work/peers/casync/$v.caibx" \
      "$clients/$v/$pak" >/dev/null
    dir=$work/peers/zchunk/$v && mkdir -p "$dir"
    /usr/bin/time -v -o "$work/peers/zchunk-$v.time" \
      zck -o "$dir/world.pak.zck" "$clients/$v/$pak" >/dev/null
  done
  zck -o "$work/peers/zchunk/installed.zck" "$clients/1.0/$pak" >/dev/null
}

# peer_command TOOL VERSION BASE_URL OUT_DIR: the command that rebuilds VERSION's pak as
# OUT_DIR/world.pak from the installed pak ($base/$pak), fetching from BASE_URL.
peer_command() {
  local tool=$1 v=$2 url=$3 out=$4
  case $tool in
    zsync)
      echo "cd '$out' && zsync -q -i '$base/$pak' -o world.pak '$url/peers/zsync/$v/world.pak.zsync'" ;;
    casync)
      echo "casync extract --store='$url/peers/casync/store.castr' --seed='$base/$pak' '$url/peers/casync/$v.caibx' '$out/world.pak'" ;;
    zchunk)
      echo "cd '$out' && zckdl -q -s '$work/peers/zchunk/installed.zck' '$url/peers/zchunk/$v/world.pak.zck' && unzck world.pak.zck" ;;
  esac
}
