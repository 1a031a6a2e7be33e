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
#   upgrade         over 0.9.0 with a full game folder: game untouched, version record new
#   upgrade_waits   the old launcher holds its executable a few seconds: the installer waits
#   upgrade_held    held for good: the installer gives up with its message, the old one works
#   downgrade       a silent older installer over a newer install changes nothing
#   self_update     the launcher's self-update command: the release's installer is accepted,
#                   started and upgrades the install (driven on a virtual display); another
#                   signer's and an unsigned one are refused
#   refuse_mismatch the release command with another publisher's certificate refuses
#   cleanup         ends the server and the prefix's Wine processes, removes the prefix
set -euo pipefail
step=$1
bin=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)

export WINEPREFIX=$bin/prefix
export WINEDEBUG=-all
wine_run=$root/scripts/wine-run.sh
wine_bin=$(command -v wine64 || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver64 || command -v wineserver || echo /usr/lib/wine/wineserver64)
# Settled facts of the suite, written by setup.
facts=$bin/facts.sh

readonly KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.tarnovek.launcher'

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
# Runs the launcher's self-update command with URL and prints what it answered. Its output goes
# through a file: the installer it starts inherits the handle and would hold a pipe open.
self_update() {
  local rc=0
  wine "$bin/self_update_run.exe" "$1" >"$bin/work/self_update.out" 2>&1 || rc=$?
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
# Removes whatever is installed (quietly, keeping nothing) and waits until it is gone: the quiet
# uninstaller runs a copy of itself and returns before it has finished.
reset_install() {
  if entry_exists; then
    wine "$app_dir_win\\Uninstall.exe" /S || true
    wait_s=30 wait_for gone "$app_dir/Uninstall.exe" || fail "the uninstaller did not finish"
    wait_s=10 wait_for entry_missing || fail "the uninstaller left its entry"
  fi
  rm -rf "$app_dir"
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
  bash "$root/scripts/release-windows.sh" --preset windows --out "$bin/work/release" \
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
    # The real launcher finds no web view runtime under Wine and ends with 101.
    printf 'launcher_exit_code=101\n'
    printf 'app_dir_win=%q\n' "$local_win\\Programs\\TARNOVEK Launcher"
    printf 'app_dir=%q\n' "$(unix_path "$local_win\\Programs\\TARNOVEK Launcher")"
    printf 'data_dir=%q\n' "$(unix_path "$local_win\\com.tarnovek.launcher")"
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
    [DisplayVersion]="1.0.0"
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

upgrade)
  source "$facts"
  reset_install
  install_silent "$bin/work/old-setup.exe" || fail "installing 0.9.0"
  [[ $(reg_value DisplayVersion) == 0.9.0 ]] || fail "0.9.0 was not recorded"
  fill_game_folder
  check "the upgrade succeeds" install_silent "$bin/work/release/TARNOVEK-Launcher-Setup.exe"
  check "the game folder is byte for byte unchanged" game_folder_unchanged
  [[ $(reg_value DisplayVersion) == 1.0.0 ]] || fail "version record: $(reg_value DisplayVersion)"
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
    [[ $(reg_value DisplayVersion) == 1.0.0 ]] || fail "not upgraded"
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
  grep -q "TARNOVEK Launcher 1.0.0 is installed, which is newer than this version (0.9.0)" \
    "$bin/work/downgrade.err" || fail "the refusal's message is missing: $(cat "$bin/work/downgrade.err")"
  [[ $(reg_value DisplayVersion) == 1.0.0 ]] || fail "the version record changed"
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
    out=$(self_update "http://127.0.0.1:$port/files/$signer.exe") || rc=$?
    [[ $rc == 1 && $out == "failed to start installer: signature test failed: "* ]] ||
      fail "the $signer installer was not refused: $rc $out"
    check "the $signer installer is saved but not run" cmp -s "$saved" "$bin/served/$signer.exe"
  done
  [[ $(reg_value DisplayVersion) == 0.9.0 ]] || fail "a refused installer changed the install"

  out=$(self_update "http://127.0.0.1:$port/files/publisher.exe") ||
    fail "the publisher's installer was refused: $out"
  [[ $out == "started, exit requested with code 0" ]] || fail "self-update answered: $out"
  # The installer runs with no arguments, as for a player: welcome page, then (the install
  # found, so no folder page) the progress page and the finish page.
  wait_s=60 wait_for dialog_shown '^TARNOVEK Launcher Setup$' || fail "the installer's window did not show"
  window=$(xdotool search --name '^TARNOVEK Launcher Setup$' | head -1)
  xdotool key --window "$window" Return 2>/dev/null
  wait_s=60 wait_for version_is 1.0.0 || fail "the installer did not upgrade"
  check "the launcher is replaced" cmp -s "$app_dir/tarnovek-launcher.exe" "$bin/work/release-launcher.exe"
  check "the game folder is byte for byte unchanged" game_folder_unchanged
  # Finish, with "Start TARNOVEK Launcher" ticked: the new launcher starts from its place and,
  # with no web view runtime here, tells so in its dialog.
  xdotool key --window "$window" Return 2>/dev/null
  if [[ $launcher_exit_code == 101 ]]; then
    wait_s=30 wait_for dialog_shown '^Error$' ||
      fail "the launcher started by the installer showed no missing-runtime dialog"
    xdotool key --window "$(xdotool search --name '^Error$' | head -1)" Return 2>/dev/null
    wait_s=30 wait_for dialog_gone '^Error$' || fail "the launcher's dialog did not close"
  fi
  wait_s=30 wait_for dialog_gone '^TARNOVEK Launcher Setup$' || fail "the installer did not end"
  ;;

refuse_mismatch)
  source "$facts"
  rc=0
  TARNOVEK_SIGN_CERT=$bin/work/other.crt TARNOVEK_SIGN_KEY=$bin/work/other.key \
    TARNOVEK_SIGN_PASSWORD=test-password \
    bash "$root/scripts/release-windows.sh" --preset windows --out "$bin/work/refused" \
    2>"$bin/work/refused.err" >/dev/null || rc=$?
  [[ $rc != 0 ]] || fail "the release command signed with another publisher's certificate"
  grep -q "refusing to sign: the certificate in .* is issued to \"Other Publisher\", but the launcher accepts only updates signed by \"$publisher\"" \
    "$bin/work/refused.err" || fail "no clear refusal: $(cat "$bin/work/refused.err")"
  check "no release folder is made" test ! -e "$bin/work/refused"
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
