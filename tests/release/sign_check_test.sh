#!/usr/bin/env bash
# The signing check of scripts/sign-windows.sh against certificates made here: one made for
# code signing passes, one that Windows (and so every installed launcher) would refuse for a
# signature is refused with a text that names what it lacks; a check without a time-stamp
# server warns that the signatures end with the certificate, one with a server does not.
#
#   sign_check_test.sh WORK_FOLDER
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$1
rm -rf "$work"
mkdir -p "$work"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# name, the certificate's extensions (-addext items, "|" between them), the expected outcome:
# "ok", or a piece of the refusal's text.
cases=(
  "code_signing|extendedKeyUsage=codeSigning|keyUsage=digitalSignature|ok"
  "code_signing_among_others|extendedKeyUsage=serverAuth,codeSigning|ok"
  "no_extended_key_usage|keyUsage=digitalSignature|has no extended key usage, so it lacks \"Code Signing\" (1.3.6.1.5.5.7.3.3)"
  "server_only|extendedKeyUsage=serverAuth,clientAuth|its extended key usage is TLS Web Server Authentication, TLS Web Client Authentication, which lacks \"Code Signing\" (1.3.6.1.5.5.7.3.3)"
  "key_may_not_sign|extendedKeyUsage=codeSigning|keyUsage=keyEncipherment|is Key Encipherment, which lacks \"Digital Signature\""
)

for row in "${cases[@]}"; do
  IFS='|' read -r -a items <<<"$row"
  name=${items[0]}
  expected=${items[-1]}
  extensions=()
  for item in "${items[@]:1:${#items[@]}-2}"; do extensions+=(-addext "$item"); done
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=tarnovek" "${extensions[@]}" \
    -keyout "$work/$name.key" -out "$work/$name.crt" 2>/dev/null
  rc=0
  TARNOVEK_PUBLISHER_NAME=tarnovek TARNOVEK_SIGN_CERT=$work/$name.crt \
    TARNOVEK_SIGN_KEY=$work/$name.key TARNOVEK_SIGN_TIMESTAMP_URL=http://127.0.0.1:9/ \
    bash "$root/scripts/sign-windows.sh" --check 2>"$work/$name.err" || rc=$?
  if [[ $expected == ok ]]; then
    [[ $rc == 0 ]] || fail "$name: refused: $(cat "$work/$name.err")"
  elif [[ $rc == 0 ]]; then
    fail "$name: accepted a certificate that Windows would refuse for a signature"
  elif ! grep -qF -- "$expected" "$work/$name.err" || ! grep -q "^sign-windows: refusing to sign" "$work/$name.err"; then
    fail "$name: the refusal does not say what is missing: $(cat "$work/$name.err")"
  fi
done

# The time-stamp: a warning naming the certificate's end without a server, none with one.
expires=$(openssl x509 -in "$work/code_signing.crt" -noout -enddate | sed 's/^notAfter=//')
for server in "" http://127.0.0.1:9/; do
  TARNOVEK_PUBLISHER_NAME=tarnovek TARNOVEK_SIGN_CERT=$work/code_signing.crt \
    TARNOVEK_SIGN_KEY=$work/code_signing.key TARNOVEK_SIGN_TIMESTAMP_URL=$server \
    bash "$root/scripts/sign-windows.sh" --check 2>"$work/timestamp.err" ||
    fail "the check with time-stamp server \"$server\" failed: $(cat "$work/timestamp.err")"
  if [[ -z $server ]]; then
    grep -qF "warning: signing without a time-stamp (TARNOVEK_SIGN_TIMESTAMP_URL is not set): the signatures stop being valid when the certificate expires ($expires)" \
      "$work/timestamp.err" || fail "no warning about signing without a time-stamp: $(cat "$work/timestamp.err")"
  elif [[ -s $work/timestamp.err ]]; then
    fail "a check with a time-stamp server said: $(cat "$work/timestamp.err")"
  fi
done

((failures == 0)) || exit 1
echo "sign check: all cases passed"
