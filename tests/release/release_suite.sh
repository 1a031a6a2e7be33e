#!/usr/bin/env bash
# The launcher's Windows release under Wine, one step per CTest test (tests/release/CMakeLists.txt):
#
#   release_suite.sh STEP BUILD_FOLDER
#
#   setup           a fresh Wine prefix; test certificates made now, the publisher's trusted in
#                   the prefix; the release made by scripts/release-windows.sh with it; an
#                   older release (0.9.0, the launcher stand-in) and badly signed installers;
#                   the HTTP server that serves them
#   install         silent install: files, shortcut, uninstall entry; the launcher starts there
#   uninstall       quiet uninstall: all gone but the game folder
#   uninstall_waits the web view's helpers still run with the data folder: the uninstaller
#                   waits for them (not for another program's), and gives up with its message
#                   when they, or a launcher elsewhere, keep running
#   uninstall_links the game's files removed on the player's word, with a folder link inside
#                   the game folder: what it points to stays
#   upgrade         over 0.9.0 with a full game folder: game untouched, version record new
#   upgrade_waits   the old launcher holds its executable a few seconds: the installer waits
#   upgrade_held    held for good: the installer gives up with its message, the old one works
#   downgrade       a silent older installer over a newer install changes nothing
#   self_update     the launcher's self-update command: the release's installer is accepted,
#                   started and upgrades the install (driven on a virtual display); another
#                   signer's and an unsigned one are refused
#   self_update_elsewhere  the same from a copy of the install in another folder (the copy is
#                   updated, the install stays as it was) and from a moved install (updated
#                   and registered where it is now)
#   finish_page     "Start TARNOVEK Launcher" is ticked when the WebView2 Runtime is found and
#                   starts the launcher; unticked, with the finish text telling so, when not
#   refuse_mismatch the release command with another publisher's certificate refuses
#   release_version the launcher's version raised in the build's settings: the release command
#                   names the release, its folder, the announced version and the installer's
#                   version record after it (the build folder is put back afterwards)
#   cleanup         ends the server and the prefix's Wine processes, removes the prefix
set -euo pipefail
step=$1
bin=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
# The build folder the suite belongs to: the release command builds and packs its launcher.
tree=$(cd "$bin/../.." && pwd)

export WINEPREFIX=$bin/prefix
export WINEDEBUG=-all
wine_run=$root/scripts/wine-run.sh
wine_bin=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver64 || command -v wineserver || echo /usr/lib/wine/wineserver64)
# Settled facts of the suite, written by setup.
facts=$bin/facts.sh

readonly KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.tarnovek.launcher'
# Where the installer looks for the WebView2 Runtime of the user.
readonly RUNTIME_KEY='HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
readonly SETUP_TITLE='TARNOVEK Launcher Setup'
readonly UNINSTALL_TITLE='TARNOVEK Launcher Uninstall'

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
check() {  # check "what" test-command...
  local what=$1
  shift
  "$@" || fail "$what"
}

wine() { "$wine_run" "$@"; }
# The release command builds the launcher; other tests share the machine meanwhile.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2}
# A Windows path as the Linux side sees it.
unix_path() { wine winepath -u "$1" 2>/dev/null | tr -d '\r'; }
# One value of the uninstall entry, or nothing (and status 1) when it or the entry is missing.
reg_value() {
  local out
  out=$(wine reg query "$KEY" /v "$1" 2>/dev/null | tr -d '\r') || return 1
  sed -n "s/^ *$1 \{4\}REG_[A-Z_]* \{4\}//p" <<<"$out" | grep .
}
entry_exists() { wine reg query "$KEY" >/dev/null 2>&1; }
entry_missing() { ! entry_exists; }
version_is() { [[ $(reg_value DisplayVersion 2>/dev/null) == "$1" ]]; }
# Polls "$@" every half second for up to $wait_s seconds.
wait_for() {
  local tries=$((${wait_s:-30} * 2))
  while ((tries-- > 0)); do
    if "$@"; then return 0; fi
    sleep 0.5
  done
  return 1
}
gone() { [[ ! -e $1 ]]; }
# Runs the launcher's self-update command with URL from the launcher's folder FOLDER (a Windows
# path), as the launcher there would, and prints what it answered. Its output goes through a
# file: the installer it starts inherits the handle and would hold a pipe open.
self_update() {
  local rc=0
  cp "$bin/self_update_run.exe" "$(unix_path "$1")/"
  wine "$1\\self_update_run.exe" "$2" >"$bin/work/self_update.out" 2>&1 || rc=$?
  tr -d '\r' <"$bin/work/self_update.out"
  return $rc
}
signed_by_publisher() {
  osslsigncode verify -in "$1" -CAfile "$bin/work/publisher.crt" 2>/dev/null |
    grep -q '^Signature verification: ok'
}

# A silent install; prints nothing, returns the installer's exit code.
install_silent() {
  local rc=0
  wine "$(wine winepath -w "$1" | tr -d '\r')" /S "${@:2}" || rc=$?
  return $rc
}
# Removes whatever is installed (quietly, keeping nothing), wherever the entry says, and waits
# until it is gone: the quiet uninstaller runs a copy of itself and returns before it has
# finished.
reset_install() {
  local place
  if place=$(reg_value InstallLocation); then
    wine "$place\\Uninstall.exe" /S || true
    wait_s=30 wait_for gone "$(unix_path "$place")/Uninstall.exe" || fail "the uninstaller did not finish"
    wait_s=10 wait_for entry_missing || fail "the uninstaller left its entry"
  elif entry_exists; then
    fail "the uninstall entry names no folder"
  fi
  rm -rf "$app_dir"
}
# The quiet uninstaller of the install, run in place ("_?=", which like "/D=" must end the
# command line unquoted: given here in pieces that Wine joins with spaces) so that its exit
# code and message reach the caller. It cannot delete itself then.
uninstall_in_place() {
  local pieces
  read -r -a pieces <<<"_?=$app_dir_win"
  wine "$app_dir_win\\Uninstall.exe" /S "${pieces[@]}"
}
# The controls of the windows whose title begins with $1 (window_controls.exe), one a line;
# with $2, also presses the button of that text.
controls() { wine "$bin/window_controls.exe" "$@" 2>/dev/null | tr -d '\r'; }
press() { controls "$1" "$2" >/dev/null; }
# Whether a window titled $1... shows a control of class $2 with the text $3 (its "&" left out).
shows_control() { controls "$1" | tr -d '&' | grep -q "^$2	.*	$3\$"; }
# The check state ("checked", "unchecked") of the check box with the text $2 in windows titled $1...
check_state() { controls "$1" | awk -F'\t' -v text="$2" '$1 == "Button" && $3 == text { print $2 }'; }
# The version record of a program (file_version.exe).
version_record() { wine "$bin/file_version.exe" "$(wine winepath -w "$1" | tr -d '\r')" | tr -d '\r'; }
# The four-number form of a version: 1.0.1 -> 1.0.1.0.
quad() { awk -F. '{ printf "%d.%d.%d.%d", $1, $2, $3, $4 }' <<<"$1"; }
# Starts a stand-in program that holds its executable (and with --user-data-dir=FOLDER also
# FOLDER\lockfile) for $2 seconds, -1 for good: the executable $1 run from its own folder with
# the further arguments. Adds the process to `holders`; returns once it holds.
holders=()
start_holder() {
  local program=$1 folder
  folder=$(dirname "$program")
  shift
  rm -f "$folder/holding"
  (cd "$folder" && exec "$wine_run" "$(wine winepath -w "$program" | tr -d '\r')" --hold "$@") \
    >/dev/null 2>&1 &
  holders+=($!)
  wait_s=30 wait_for test -f "$folder/holding" || fail "$(basename "$program") did not start holding"
}
end_holders() {
  local p
  for p in "${holders[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${holders[@]}"; do wait "$p" 2>/dev/null || true; done
  holders=()
}
fill_game_folder() {
  mkdir -p "$app_dir/game/data/maps"
  head -c 3000000 /dev/urandom >"$app_dir/game/data/maps/world.pak"
  printf 'client' >"$app_dir/game/tarnovek_game.exe"
  printf '1.4.2' >"$app_dir/game/version.txt"
  (cd "$app_dir/game" && find . -type f -exec sha256sum {} + | sort -k2) >"$bin/game.sums"
}
game_folder_unchanged() {
  (cd "$app_dir/game" && find . -type f -exec sha256sum {} + | sort -k2) | cmp -s - "$bin/game.sums"
}
# Starts the installed launcher from its place and prints its exit code. The stand-in ends
# with 0; the real launcher finds no web view runtime here, shows its missing-runtime dialog
# (answered with Return when the first argument is "dialog") and ends with 101.
installed_launcher_exit_code() {
  local rc=0 pid
  (cd "$app_dir" && exec timeout 60 "$wine_run" "$app_dir_win\\tarnovek-launcher.exe") >/dev/null 2>&1 &
  pid=$!
  if [[ ${1:-} == dialog ]]; then
    wait_s=30 wait_for dialog_shown '^Error$' || fail "the launcher showed no missing-runtime dialog"
    xdotool key --window "$(xdotool search --name '^Error$' | head -1)" Return 2>/dev/null
  fi
  wait $pid || rc=$?
  echo "$rc"
}
dialog_shown() { xdotool search --name "$1" >/dev/null 2>&1; }
dialog_gone() { ! dialog_shown "$1"; }
# Drives the installer's window, as a player, from its welcome page (Next) through the
# progress page (the install found, so no folder page) to its finish page, and prints the
# window. Fails when a page does not come.
installer_to_finish_page() {
  local window
  wait_s=60 wait_for dialog_shown "^$SETUP_TITLE\$" || fail "the installer's window did not show"
  window=$(xdotool search --name "^$SETUP_TITLE\$" | head -1)
  wait_s=30 wait_for shows_control "$SETUP_TITLE" Button "Next >" || fail "no welcome page"
  xdotool key --window "$window" Return 2>/dev/null
  wait_s=60 wait_for shows_control "$SETUP_TITLE" Button "Start TARNOVEK Launcher" ||
    fail "the installer came to no finish page"
  echo "$window"
}

# The launcher's version setting of the build as it was before release_version raised it
# (kept in raised-version.txt while raised), put back and built.
restore_version() {
  [[ -f $bin/raised-version.txt ]] || return 0
  local line
  line=$(cat "$bin/raised-version.txt")
  sed -i "s|^TARNOVEK_LAUNCHER_VERSION:STRING=.*|$line|" "$tree/CMakeCache.txt"
  cmake --build "$tree" --target tarnovek-launcher >"$bin/restore-version.log" 2>&1 ||
    echo "the launcher of $tree could not be built again: see $bin/restore-version.log" >&2
  rm -f "$bin/raised-version.txt"
}

# Wine's desktop stays on the display of the process that made it, for as long as the prefix's
# server runs (consecutive steps share it), and each windowed step has a display of its own
# from xvfb-run. So a windowed step begins with a fresh server, whose windows then show on the
# step's display.
if [[ -n ${DISPLAY:-} && $step != setup ]]; then
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
fi

case $step in
setup)
  # A release_version step that was stopped before it put the build's version back.
  restore_version
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX" "$bin/work" "$bin/served" "$bin/http"
  mkdir -p "$bin/work" "$bin/served"
  wine cmd /c exit
  # Certificates made now: the publisher built into the launcher, and another.
  publisher=$(sed -n 's/^  !define PUBLISHER "\(.*\)"$/\1/p' "$bin/../../installer/settings.nsh")
  [[ -n $publisher ]] || fail "no publisher name in the build's installer settings"
  for who in publisher other; do
    name=$publisher
    [[ $who == other ]] && name="Other Publisher"
    openssl req -x509 -newkey rsa:2048 -days 2 -subj "/CN=$name" \
      -addext "extendedKeyUsage=codeSigning" -passout pass:test-password \
      -keyout "$bin/work/$who.key" -out "$bin/work/$who.crt" 2>/dev/null
  done
  wine "$bin/trust_certificate.exe" "$(wine winepath -w "$bin/work/publisher.crt" | tr -d '\r')"

  export TARNOVEK_SIGN_CERT=$bin/work/publisher.crt TARNOVEK_SIGN_KEY=$bin/work/publisher.key
  export TARNOVEK_SIGN_PASSWORD=test-password
  bash "$root/scripts/release-windows.sh" --build-dir "$tree" --out "$bin/work/release" \
    --url "http://127.0.0.1/files/TARNOVEK-Launcher-Setup.exe"
  # The older release: the launcher stand-in as version 0.9.0, signed the same way.
  cp "$bin/launcher_stand_in.exe" "$bin/work/old-launcher.exe"
  TARNOVEK_PUBLISHER_NAME=$publisher bash "$root/scripts/sign-windows.sh" "$bin/work/old-launcher.exe"
  TARNOVEK_PUBLISHER_NAME=$publisher makensis -V2 -NOCD \
    "-DSETTINGS=$bin/../../installer/settings.nsh" -DVERSION=0.9.0 -DVERSION_QUAD=0.9.0.0 \
    "-DLAUNCHER_EXE=$bin/work/old-launcher.exe" "-DLOADER_DLL=$bin/work/old-launcher.exe" \
    "-DOUTFILE=$bin/work/old-setup.exe" \
    "-DSIGN_COMMAND=bash \"$root/scripts/sign-windows.sh\"" "$root/installer/launcher.nsi"
  # What the self-update step downloads: the release's installer, the same signed by another
  # publisher, and unsigned.
  cp "$bin/work/release/TARNOVEK-Launcher-Setup.exe" "$bin/served/publisher.exe"
  osslsigncode remove-signature -in "$bin/served/publisher.exe" -out "$bin/served/unsigned.exe" >/dev/null
  cp "$bin/served/unsigned.exe" "$bin/served/other.exe"
  TARNOVEK_PUBLISHER_NAME="Other Publisher" TARNOVEK_SIGN_CERT=$bin/work/other.crt \
    TARNOVEK_SIGN_KEY=$bin/work/other.key bash "$root/scripts/sign-windows.sh" "$bin/served/other.exe"
  bash "$root/tests/windows/http_fixture.sh" start "$bin/http" "$bin/served"

  local_win=$(wine cmd /c 'echo %LOCALAPPDATA%' | tr -d '\r')
  appdata_win=$(wine cmd /c 'echo %APPDATA%' | tr -d '\r')
  {
    printf 'publisher=%q\n' "$publisher"
    printf 'version=%q\n' "$(sed -n 's/^  !define VERSION "\(.*\)"$/\1/p' "$tree/installer/settings.nsh")"
    # The real launcher finds no web view runtime under Wine and ends with 101.
    printf 'launcher_exit_code=101\n'
    printf 'app_dir_win=%q\n' "$local_win\\Programs\\TARNOVEK Launcher"
    printf 'app_dir=%q\n' "$(unix_path "$local_win\\Programs\\TARNOVEK Launcher")"
    printf 'data_dir=%q\n' "$(unix_path "$local_win\\com.tarnovek.launcher")"
    printf 'data_dir_win=%q\n' "$local_win\\com.tarnovek.launcher"
    # A second place for the launcher: a copy of the install, or the install moved there.
    printf 'elsewhere_win=%q\n' "$local_win\\Games\\TARNOVEK Launcher Copy"
    printf 'elsewhere=%q\n' "$(unix_path "$local_win\\Games\\TARNOVEK Launcher Copy")"
    printf 'start_menu=%q\n' "$(unix_path "$appdata_win\\Microsoft\\Windows\\Start Menu\\Programs")"
  } >"$facts"
  # The signed launcher as the release installs it, for comparing installs with.
  source "$facts"
  install_silent "$bin/work/release/TARNOVEK-Launcher-Setup.exe" || fail "installing the release"
  cp "$app_dir/tarnovek-launcher.exe" "$bin/work/release-launcher.exe"
  reset_install
  ;;

install)
  source "$facts"
  reset_install
  check "the release's installer is signed by the publisher" \
    signed_by_publisher "$bin/work/release/TARNOVEK-Launcher-Setup.exe"
  check "the silent install succeeds" install_silent "$bin/work/release/TARNOVEK-Launcher-Setup.exe"
  for f in tarnovek-launcher.exe WebView2Loader.dll Uninstall.exe; do
    check "$f is installed" test -f "$app_dir/$f"
  done
  check "the installed launcher is signed" signed_by_publisher "$app_dir/tarnovek-launcher.exe"
  check "the uninstaller is signed" signed_by_publisher "$app_dir/Uninstall.exe"
  check "nothing but the launcher's files" test "$(ls "$app_dir" | tr '\n' ' ')" = \
    "Uninstall.exe WebView2Loader.dll tarnovek-launcher.exe "
  check "the Start-menu shortcut" test -f "$start_menu/TARNOVEK Launcher.lnk"
  check "the shortcut points at the launcher" grep -aq "tarnovek-launcher.exe" "$start_menu/TARNOVEK Launcher.lnk"
  declare -A want=(
    [DisplayName]="TARNOVEK Launcher"
    [DisplayVersion]="$version"
    [Publisher]="$publisher"
    [DisplayIcon]="$app_dir_win\\tarnovek-launcher.exe,0"
    [InstallLocation]="$app_dir_win"
    [UninstallString]="\"$app_dir_win\\Uninstall.exe\""
    [QuietUninstallString]="\"$app_dir_win\\Uninstall.exe\" /S"
    [NoModify]="0x1"
    [NoRepair]="0x1"
  )
  for name in "${!want[@]}"; do
    got=$(reg_value "$name") || fail "the uninstall entry has no $name"
    [[ $got == "${want[$name]}" ]] || fail "uninstall entry $name: \"$got\", expected \"${want[$name]}\""
  done
  size=$(reg_value EstimatedSize)
  launcher_kib=$(($(stat -c %s "$app_dir/tarnovek-launcher.exe") / 1024))
  ((size >= launcher_kib && size < launcher_kib + 4096)) ||
    fail "EstimatedSize $size KiB for a launcher of $launcher_kib KiB"
  check "no game folder is made by the installer" test ! -e "$app_dir/game"
  code=$(installed_launcher_exit_code dialog)
  [[ $code == "$launcher_exit_code" ]] ||
    fail "the installed launcher ended with $code, expected $launcher_exit_code"
  ;;

uninstall)
  source "$facts"
  reset_install
  install_silent "$bin/work/release/TARNOVEK-Launcher-Setup.exe" || fail "install"
  fill_game_folder
  mkdir -p "$data_dir/EBWebView/Default"
  printf 'cookie' >"$data_dir/EBWebView/Default/Cookies"
  wine "$app_dir_win\\Uninstall.exe" /S
  wait_s=30 wait_for gone "$app_dir/Uninstall.exe" || fail "the uninstaller did not finish"
  wait_s=10 wait_for entry_missing || fail "the uninstall entry is left"
  check "the game folder is kept" game_folder_unchanged
  check "only the game folder is left" test "$(ls -A "$app_dir")" = game
  check "the shortcut is gone" test ! -e "$start_menu/TARNOVEK Launcher.lnk"
  check "the web view's data folder is gone" test ! -e "$data_dir"
  ;;

uninstall_waits)
  source "$facts"
  trap end_holders EXIT
  rm -rf "$bin/work/helpers"
  for who in ours foreign launcher; do
    mkdir -p "$bin/work/helpers/$who"
    name=msedgewebview2.exe
    [[ $who == launcher ]] && name=tarnovek-launcher.exe
    cp "$bin/launcher_stand_in.exe" "$bin/work/helpers/$who/$name"
  done
  ours=$bin/work/helpers/ours/msedgewebview2.exe
  foreign=$bin/work/helpers/foreign/msedgewebview2.exe
  launcher_copy=$bin/work/helpers/launcher/tarnovek-launcher.exe
  # As the runtime starts its helpers: the user data folder inside the launcher's data folder.
  ours_data="--user-data-dir=$data_dir_win\\EBWebView"
  foreign_data="--user-data-dir=$data_dir_win.other\\EBWebView"

  # A helper still writing for a few seconds after the launcher closed, and another program's
  # helper that runs on: the uninstaller waits for the first only, then removes everything.
  reset_install
  install_silent "$bin/work/release/TARNOVEK-Launcher-Setup.exe" || fail "install"
  mkdir -p "$data_dir/EBWebView/Default"
  printf 'cookie' >"$data_dir/EBWebView/Default/Cookies"
  start_holder "$ours" 5 --type=renderer "$ours_data"
  start_holder "$foreign" -1 --type=renderer "$foreign_data"
  rc=0
  uninstall_in_place 2>"$bin/work/uninstall.err" || rc=$?
  [[ $rc == 0 ]] || fail "the uninstaller ended with $rc: $(cat "$bin/work/uninstall.err")"
  check "the web view's data folder is gone" test ! -e "$data_dir"
  check "the launcher is gone" test ! -e "$app_dir/tarnovek-launcher.exe"
  check "the other program's helper still runs" kill -0 "${holders[1]}"
  end_holders
  rm -rf "$(unix_path "$data_dir_win.other")"

  # Running on: the uninstaller gives up with its message and removes nothing.
  for who in ours launcher; do
    reset_install
    install_silent "$bin/work/release/TARNOVEK-Launcher-Setup.exe" || fail "install"
    mkdir -p "$data_dir/EBWebView"
    if [[ $who == ours ]]; then
      start_holder "$ours" -1 --type=renderer "$ours_data"
      expected="The web view of TARNOVEK Launcher is still running (msedgewebview2.exe, process "
    else
      start_holder "$launcher_copy" -1
      expected="TARNOVEK Launcher is still running (tarnovek-launcher.exe, process "
    fi
    rc=0
    uninstall_in_place 2>"$bin/work/uninstall.err" || rc=$?
    [[ $rc == 3 ]] || fail "$who: the uninstaller ended with $rc, expected 3 (still running)"
    grep -qF "$expected" "$bin/work/uninstall.err" ||
      fail "$who: the uninstaller's message is missing: $(cat "$bin/work/uninstall.err")"
    check "$who: the launcher is kept" test -f "$app_dir/tarnovek-launcher.exe"
    check "$who: the web view's data folder is kept" test -d "$data_dir/EBWebView"
    check "$who: the uninstall entry is kept" entry_exists
    end_holders
  done
  reset_install
  ;;

uninstall_links)
  source "$facts"
  reset_install
  install_silent "$bin/work/release/TARNOVEK-Launcher-Setup.exe" || fail "install"
  fill_game_folder
  # A folder of the player's elsewhere, linked into the game folder. Wine makes no junction but
  # shows a link to a folder as one (a folder that is a reparse point), as Windows shows a
  # junction.
  outside=$bin/work/outside
  rm -rf "$outside"
  mkdir -p "$outside/screenshots"
  printf 'shot' >"$outside/screenshots/one.png"
  printf 'notes' >"$outside/notes.txt"
  ln -s "$outside" "$app_dir/game/data/linked"
  (cd "$outside" && find . -type f -exec sha256sum {} + | sort -k2) >"$bin/work/outside.sums"
  # The uninstaller as a player runs it: confirm, then Yes to removing the game's files.
  wine "$app_dir_win\\Uninstall.exe"
  wait_s=60 wait_for shows_control "$UNINSTALL_TITLE" Button Uninstall || fail "no confirm page"
  press "$UNINSTALL_TITLE" Uninstall || fail "could not press Uninstall"
  wait_s=60 wait_for shows_control "$UNINSTALL_TITLE" Button Yes ||
    fail "the uninstaller did not ask about the game's files"
  press "$UNINSTALL_TITLE" Yes || fail "could not answer Yes"
  wait_s=60 wait_for press "$UNINSTALL_TITLE" Close || fail "the uninstaller did not finish"
  wait_s=30 wait_for dialog_gone "^$UNINSTALL_TITLE" || fail "the uninstaller did not end"
  check "the linked folder's files are untouched" \
    cmp -s <(cd "$outside" && find . -type f -exec sha256sum {} + | sort -k2) "$bin/work/outside.sums"
  left=$(find "$app_dir/game" -type f 2>/dev/null)
  [[ -z $left ]] || fail "game files are left: $left"
  check "the uninstall entry is gone" entry_missing
  rm -f "$app_dir/game/data/linked"
  reset_install
  ;;

upgrade)
  source "$facts"
  reset_install
  install_silent "$bin/work/old-setup.exe" || fail "installing 0.9.0"
  [[ $(reg_value DisplayVersion) == 0.9.0 ]] || fail "0.9.0 was not recorded"
  fill_game_folder
  check "the upgrade succeeds" install_silent "$bin/work/release/TARNOVEK-Launcher-Setup.exe"
  check "the game folder is byte for byte unchanged" game_folder_unchanged
  [[ $(reg_value DisplayVersion) == "$version" ]] || fail "version record: $(reg_value DisplayVersion)"
  check "the launcher is replaced" cmp -s "$app_dir/tarnovek-launcher.exe" "$bin/work/release-launcher.exe"
  check "no file is left beside it" test "$(ls "$app_dir" | tr '\n' ' ')" = \
    "Uninstall.exe WebView2Loader.dll game tarnovek-launcher.exe "
  ;;

upgrade_waits | upgrade_held)
  source "$facts"
  reset_install
  install_silent "$bin/work/old-setup.exe" || fail "installing 0.9.0"
  fill_game_folder
  hold=6
  [[ $step == upgrade_held ]] && hold=-1
  # The old launcher, still ending: it holds its executable.
  rm -rf "$bin/work/holder"
  mkdir -p "$bin/work/holder"
  (cd "$bin/work/holder" && exec "$wine_run" "$app_dir_win\\tarnovek-launcher.exe" --hold $hold) &
  holder=$!
  trap 'kill $holder 2>/dev/null || true' EXIT
  wait_s=30 wait_for test -f "$bin/work/holder/holding" || fail "the old launcher did not start"
  kill -0 $holder 2>/dev/null || fail "the old launcher ended too early"
  rc=0
  install_silent "$bin/work/release/TARNOVEK-Launcher-Setup.exe" 2>"$bin/work/held.err" || rc=$?
  if [[ $step == upgrade_waits ]]; then
    [[ $rc == 0 ]] || fail "the installer did not wait for the launcher (exit code $rc: $(cat "$bin/work/held.err"))"
    [[ $(reg_value DisplayVersion) == "$version" ]] || fail "not upgraded"
    check "the launcher is replaced" cmp -s "$app_dir/tarnovek-launcher.exe" "$bin/work/release-launcher.exe"
  else
    [[ $rc == 3 ]] || fail "the installer ended with $rc, expected 3 (launcher still running)"
    grep -q "TARNOVEK Launcher is still running, so it cannot be replaced." "$bin/work/held.err" ||
      fail "the installer's message is missing: $(cat "$bin/work/held.err")"
    kill $holder 2>/dev/null || true
    wait $holder 2>/dev/null || true
    [[ $(reg_value DisplayVersion) == 0.9.0 ]] || fail "the version record changed"
    check "the old launcher is unchanged" cmp -s "$app_dir/tarnovek-launcher.exe" "$bin/work/old-launcher.exe"
    check "no file is left beside it" test "$(ls "$app_dir" | tr '\n' ' ')" = \
      "Uninstall.exe WebView2Loader.dll game tarnovek-launcher.exe "
    code=$(installed_launcher_exit_code)
    [[ $code == 0 ]] || fail "the old launcher no longer runs (exit code $code)"
  fi
  check "the game folder is byte for byte unchanged" game_folder_unchanged
  ;;

downgrade)
  source "$facts"
  reset_install
  install_silent "$bin/work/release/TARNOVEK-Launcher-Setup.exe" || fail "install"
  rc=0
  install_silent "$bin/work/old-setup.exe" 2>"$bin/work/downgrade.err" || rc=$?
  [[ $rc == 4 ]] || fail "the older installer ended with $rc, expected 4 (downgrade refused)"
  grep -qF "TARNOVEK Launcher $version is installed, which is newer than this version (0.9.0)" \
    "$bin/work/downgrade.err" || fail "the refusal's message is missing: $(cat "$bin/work/downgrade.err")"
  [[ $(reg_value DisplayVersion) == "$version" ]] || fail "the version record changed"
  check "the launcher is unchanged" cmp -s "$app_dir/tarnovek-launcher.exe" "$bin/work/release-launcher.exe"
  ;;

self_update)
  source "$facts"
  reset_install
  install_silent "$bin/work/old-setup.exe" || fail "installing 0.9.0"
  fill_game_folder
  port=$(cat "$bin/http/port.txt")
  tmp_win=$(wine cmd /c 'echo %TEMP%' | tr -d '\r')
  saved=$(unix_path "$tmp_win\\TARNOVEK-Launcher-Setup.exe")
  for signer in other unsigned; do
    rc=0
    out=$(self_update "$app_dir_win" "http://127.0.0.1:$port/files/$signer.exe") || rc=$?
    [[ $rc == 1 && $out == "failed to start installer: signature test failed: "* ]] ||
      fail "the $signer installer was not refused: $rc $out"
    check "the $signer installer is saved but not run" cmp -s "$saved" "$bin/served/$signer.exe"
  done
  [[ $(reg_value DisplayVersion) == 0.9.0 ]] || fail "a refused installer changed the install"

  out=$(self_update "$app_dir_win" "http://127.0.0.1:$port/files/publisher.exe") ||
    fail "the publisher's installer was refused: $out"
  [[ $out == "started, exit requested with code 0" ]] || fail "self-update answered: $out"
  window=$(installer_to_finish_page)
  [[ $(reg_value DisplayVersion) == "$version" ]] || fail "the installer did not upgrade"
  check "the launcher is replaced" cmp -s "$app_dir/tarnovek-launcher.exe" "$bin/work/release-launcher.exe"
  check "the game folder is byte for byte unchanged" game_folder_unchanged
  xdotool key --window "$window" Return 2>/dev/null
  wait_s=30 wait_for dialog_gone "^$SETUP_TITLE" || fail "the installer did not end"
  ;;

self_update_elsewhere)
  source "$facts"
  port=$(cat "$bin/http/port.txt")
  for how in copy moved; do
    reset_install
    rm -rf "$elsewhere"
    install_silent "$bin/work/old-setup.exe" || fail "installing 0.9.0"
    mkdir -p "$(dirname "$elsewhere")"
    if [[ $how == copy ]]; then
      cp -a "$app_dir" "$elsewhere"
    else
      mv "$app_dir" "$elsewhere"
    fi
    out=$(self_update "$elsewhere_win" "http://127.0.0.1:$port/files/publisher.exe") ||
      fail "$how: the publisher's installer was refused: $out"
    window=$(installer_to_finish_page)
    check "$how: the launcher that updated itself is replaced" \
      cmp -s "$elsewhere/tarnovek-launcher.exe" "$bin/work/release-launcher.exe"
    xdotool key --window "$window" Return 2>/dev/null
    wait_s=30 wait_for dialog_gone "^$SETUP_TITLE" || fail "$how: the installer did not end"
    if [[ $how == copy ]]; then
      # The registered install is another launcher: it and its entry stay as they were.
      check "copy: the registered launcher is untouched" \
        cmp -s "$app_dir/tarnovek-launcher.exe" "$bin/work/old-launcher.exe"
      [[ $(reg_value DisplayVersion) == 0.9.0 ]] || fail "copy: the entry's version changed"
      [[ $(reg_value InstallLocation) == "$app_dir_win" ]] || fail "copy: the entry moved to the copy"
    else
      [[ $(reg_value InstallLocation) == "$elsewhere_win" ]] ||
        fail "moved: the entry names $(reg_value InstallLocation), not the launcher's new place"
      [[ $(reg_value DisplayVersion) == "$version" ]] || fail "moved: the entry's version is old"
    fi
  done
  reset_install
  rm -rf "$elsewhere"
  ;;

finish_page)
  source "$facts"
  reset_install
  install_silent "$bin/work/release/TARNOVEK-Launcher-Setup.exe" || fail "install"
  trap 'wine reg delete "$RUNTIME_KEY" /f >/dev/null 2>&1 || true' EXIT
  # The WebView2 Runtime as its own installer registers it for the user, or none.
  for runtime in found missing; do
    if [[ $runtime == found ]]; then
      wine reg add "$RUNTIME_KEY" /v pv /d 120.0.2210.91 /f >/dev/null
    else
      wine reg delete "$RUNTIME_KEY" /f >/dev/null 2>&1 || true
    fi
    (exec "$wine_run" "$(wine winepath -w "$bin/work/release/TARNOVEK-Launcher-Setup.exe" | tr -d '\r')") \
      >/dev/null 2>&1 &
    window=$(installer_to_finish_page)
    state=$(check_state "$SETUP_TITLE" "Start TARNOVEK Launcher")
    note=0
    controls "$SETUP_TITLE" | grep -q "The WebView2 Runtime was not found on this computer" || note=$?
    if [[ $runtime == found ]]; then
      [[ $state == checked ]] || fail "runtime found: \"Start TARNOVEK Launcher\" is $state"
      [[ $note != 0 ]] || fail "runtime found: the finish page says it is missing"
      # Finish starts the new launcher from its place; with no web view runtime here after
      # all, it tells so in its dialog.
      xdotool key --window "$window" Return 2>/dev/null
      wait_s=30 wait_for dialog_shown '^Error$' ||
        fail "the launcher started by the installer showed no missing-runtime dialog"
      xdotool key --window "$(xdotool search --name '^Error$' | head -1)" Return 2>/dev/null
      wait_s=30 wait_for dialog_gone '^Error$' || fail "the launcher's dialog did not close"
    else
      [[ $state == unchecked ]] || fail "runtime missing: \"Start TARNOVEK Launcher\" is $state"
      [[ $note == 0 ]] || fail "runtime missing: the finish page does not say so"
      xdotool key --window "$window" Return 2>/dev/null
      ! wait_s=5 wait_for dialog_shown '^Error$' || fail "runtime missing: Finish started the launcher"
    fi
    wait_s=30 wait_for dialog_gone "^$SETUP_TITLE" || fail "runtime $runtime: the installer did not end"
  done
  ;;

refuse_mismatch)
  source "$facts"
  rc=0
  TARNOVEK_SIGN_CERT=$bin/work/other.crt TARNOVEK_SIGN_KEY=$bin/work/other.key \
    TARNOVEK_SIGN_PASSWORD=test-password \
    bash "$root/scripts/release-windows.sh" --build-dir "$tree" --out "$bin/work/refused" \
    2>"$bin/work/refused.err" >/dev/null || rc=$?
  [[ $rc != 0 ]] || fail "the release command signed with another publisher's certificate"
  grep -q "refusing to sign: the certificate in .* is issued to \"Other Publisher\", but the launcher accepts only updates signed by \"$publisher\"" \
    "$bin/work/refused.err" || fail "no clear refusal: $(cat "$bin/work/refused.err")"
  check "no release folder is made" test ! -e "$bin/work/refused"
  ;;

release_version)
  source "$facts"
  # The version raised in the build's settings, as a studio does between two releases, and
  # the build not configured since: the release command builds, and only then knows the
  # version of what it packs.
  cache=$tree/CMakeCache.txt
  grep '^TARNOVEK_LAUNCHER_VERSION:STRING=' "$cache" >"$bin/raised-version.txt" ||
    fail "the build has no TARNOVEK_LAUNCHER_VERSION setting"
  trap restore_version EXIT
  raised=$(awk -F. -v OFS=. '{ $NF = $NF + 1; print }' <<<"$version")
  sed -i "s|^TARNOVEK_LAUNCHER_VERSION:STRING=.*|TARNOVEK_LAUNCHER_VERSION:STRING=$raised|" "$cache"
  releases=$bin/work/releases
  rm -rf "$releases"
  mkdir -p "$releases/$version"
  printf 'published' >"$releases/$version/TARNOVEK-Launcher-Setup.exe"
  rc=0
  TARNOVEK_SIGN_CERT=$bin/work/publisher.crt TARNOVEK_SIGN_KEY=$bin/work/publisher.key \
    TARNOVEK_SIGN_PASSWORD=test-password \
    bash "$root/scripts/release-windows.sh" --build-dir "$tree" --releases "$releases" \
    --url "http://127.0.0.1/files/TARNOVEK-Launcher-Setup.exe" >/dev/null 2>"$bin/work/version.err" ||
    rc=$?
  [[ $rc == 0 ]] || fail "the release command failed: $(tail -20 "$bin/work/version.err")"
  grep -qF "release-windows: release $raised signed by \"$publisher\" in $releases/$raised" \
    "$bin/work/version.err" || fail "the release command named another release: $(tail -3 "$bin/work/version.err")"
  check "the earlier release is untouched" test "$(cat "$releases/$version/TARNOVEK-Launcher-Setup.exe")" = published
  installer=$releases/$raised/TARNOVEK-Launcher-Setup.exe
  check "the release folder is named after the version" test -f "$installer"
  announced=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["launcher"]["version"])' \
    "$releases/$raised/launcher-version.json")
  [[ $announced == "$raised" ]] || fail "launcher-version.json announces $announced, not $raised"
  for item in "fixed $(quad "$raised")" "ProductVersion $raised" "FileVersion $raised"; do
    version_record "$installer" | grep -qxF "$item" ||
      fail "the installer's version record lacks \"$item\": $(version_record "$installer" | tr '\n' ' ')"
  done
  # What it installs is that version too.
  reset_install
  install_silent "$installer" || fail "installing $raised"
  [[ $(reg_value DisplayVersion) == "$raised" ]] || fail "the installer recorded $(reg_value DisplayVersion)"
  for item in "fixed $(quad "$raised")" "ProductVersion $raised"; do
    version_record "$app_dir/tarnovek-launcher.exe" | grep -qxF "$item" ||
      fail "the installed launcher's version record lacks \"$item\""
  done
  # Signed without a time-stamp server: said before signing and again with the result.
  grep -q "sign-windows: warning: signing without a time-stamp" "$bin/work/version.err" ||
    fail "no warning about signing without a time-stamp"
  [[ $(grep -c "warning: signing without a time-stamp" "$bin/work/version.err") == 1 ]] ||
    fail "the time-stamp warning is repeated for every signed file"
  grep -q "release-windows: warning: signed without a time-stamp" "$bin/work/version.err" ||
    fail "the release's summary does not say it has no time-stamp"
  reset_install
  ;;

cleanup)
  bash "$root/tests/windows/http_fixture.sh" stop "$bin/http" || true
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX" "$WINEPREFIX.lock"
  ;;

*)
  fail "unknown step $step"
  ;;
esac
