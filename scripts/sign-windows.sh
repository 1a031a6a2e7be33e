#!/usr/bin/env bash
# Signs Windows programs in place with the studio's Authenticode certificate (osslsigncode).
#
#   sign-windows.sh --check      checks the certificate and the key, signs nothing
#   sign-windows.sh FILE...      checks them, then signs each FILE in place
#
# Everything comes from the environment, nothing from the repository:
#   TARNOVEK_PUBLISHER_NAME       the publisher name built into the launcher: the certificate's
#                                 subject name must be exactly this, or every installed
#                                 launcher would refuse the update signed with it
#   TARNOVEK_PUBLISHER_FROM       optional: the value the publisher name was taken from
#                                 ("publisher_name of the identity FILE"); a refusal then says
#                                 to set it to the certificate's name
#   TARNOVEK_SIGN_CERT            PEM file: the code-signing certificate first, then any
#                                 intermediate certificates of its chain
#   TARNOVEK_SIGN_KEY             PEM file: the certificate's private key
#   TARNOVEK_SIGN_PASSWORD        the key's password, when the key is encrypted
#   TARNOVEK_SIGN_TIMESTAMP_URL   optional: an RFC 3161 time-stamp server; a time-stamped
#                                 signature stays valid after the certificate expires, one
#                                 without a time-stamp does not (a warning says so)
#
# The certificate must be one Windows takes for code signing: its extended key usage names
# code signing, and a key usage, where it has one, allows digital signatures. Windows refuses
# any other for a signature, and so would every installed launcher.
set -euo pipefail

die() {
  echo "sign-windows: $*" >&2
  exit 1
}

cert=${TARNOVEK_SIGN_CERT:-}
key=${TARNOVEK_SIGN_KEY:-}
publisher=${TARNOVEK_PUBLISHER_NAME:-}
[[ -n $cert && -n $key ]] ||
  die "set TARNOVEK_SIGN_CERT and TARNOVEK_SIGN_KEY to the PEM files of the studio's code-signing certificate and its private key"
[[ -n $publisher ]] || die "TARNOVEK_PUBLISHER_NAME (the publisher name built into the launcher) is not set"
[[ -r $cert ]] || die "cannot read the certificate $cert"
[[ -r $key ]] || die "cannot read the private key $key"
command -v osslsigncode >/dev/null || die "osslsigncode is not installed (bash scripts/bootstrap.sh --windows)"

subject=$(openssl x509 -in "$cert" -noout -subject -nameopt utf8,sep_multiline,lname 2>/dev/null) ||
  die "$cert is not a PEM certificate"
# The launcher compares the signer's common name with its publisher name, byte for byte.
mapfile -t names < <(sed -n 's/^ *commonName=//p' <<<"$subject")
if ((${#names[@]} != 1)); then
  die "the certificate in $cert must carry exactly one common name (CN); it carries ${#names[@]}"
fi
if [[ ${names[0]} != "$publisher" ]]; then
  if [[ -n ${TARNOVEK_PUBLISHER_FROM:-} ]]; then
    die "refusing to sign: the certificate in $cert is issued to \"${names[0]}\", but the launcher accepts only updates signed by \"$publisher\" ($TARNOVEK_PUBLISHER_FROM). Every installed launcher would refuse this release. Set $TARNOVEK_PUBLISHER_FROM to \"${names[0]}\", or sign with a certificate issued to \"$publisher\"."
  fi
  die "refusing to sign: the certificate in $cert is issued to \"${names[0]}\", but the launcher accepts only updates signed by \"$publisher\" (TARNOVEK_PUBLISHER_NAME). Every installed launcher would refuse this release. Use the certificate issued to \"$publisher\", or build the launcher with that publisher name."
fi
openssl x509 -in "$cert" -noout -checkend 0 >/dev/null ||
  die "the certificate in $cert has expired"

# The values of one extension of the certificate, as OpenSSL names them ("Code Signing, ..."),
# or nothing when it has none.
extension() {
  openssl x509 -in "$cert" -noout -ext "$1" 2>/dev/null | sed -n '2,$s/^ *//p'
}
readonly code_signing="\"Code Signing\" (1.3.6.1.5.5.7.3.3)"
usages=$(extension extendedKeyUsage)
if [[ -z $usages ]]; then
  die "refusing to sign: the certificate in $cert has no extended key usage, so it lacks $code_signing. Windows takes only a certificate made for code signing, and every installed launcher would refuse this release. Use the studio's code-signing certificate."
fi
if ! grep -qE '(^|, )Code Signing(,|$)' <<<"$usages"; then
  die "refusing to sign: the certificate in $cert is not made for code signing: its extended key usage is $usages, which lacks $code_signing. Every installed launcher would refuse this release. Use the studio's code-signing certificate."
fi
key_usage=$(extension keyUsage)
if [[ -n $key_usage ]] && ! grep -qE '(^|, )Digital Signature(,|$)' <<<"$key_usage"; then
  die "refusing to sign: the key usage of the certificate in $cert is $key_usage, which lacks \"Digital Signature\": its key may not sign, and every installed launcher would refuse this release. Use the studio's code-signing certificate."
fi

# Once the certificate expires, a signature without a time-stamp no longer verifies: players
# could then neither install nor update from this release. Said once per release
# (release-windows.sh sets TARNOVEK_SIGN_TIMESTAMP_WARNED after its check).
if [[ -z ${TARNOVEK_SIGN_TIMESTAMP_URL:-} && -z ${TARNOVEK_SIGN_TIMESTAMP_WARNED:-} ]]; then
  expires=$(openssl x509 -in "$cert" -noout -enddate | sed 's/^notAfter=//')
  echo "sign-windows: warning: signing without a time-stamp (TARNOVEK_SIGN_TIMESTAMP_URL is not set): the signatures stop being valid when the certificate expires ($expires), and from then on Windows and every installed launcher refuse the signed files. Set TARNOVEK_SIGN_TIMESTAMP_URL to the RFC 3161 time-stamp server of the certificate's issuer." >&2
fi

passin=()
readpass=()
if [[ -n ${TARNOVEK_SIGN_PASSWORD+set} ]]; then
  passin=(-passin env:TARNOVEK_SIGN_PASSWORD)
  # From a pipe, so that the password never shows in the list of processes.
  readpass=(-readpass /dev/stdin)
fi
cert_key=$(openssl x509 -in "$cert" -noout -pubkey)
own_key=$(openssl pkey -in "$key" -pubout "${passin[@]}" </dev/null 2>/dev/null) ||
  die "cannot read the private key $key (encrypted keys need TARNOVEK_SIGN_PASSWORD)"
[[ $cert_key == "$own_key" ]] || die "the private key $key does not belong to the certificate $cert"

if [[ ${1:-} == --check ]]; then
  exit 0
fi

timestamp=()
if [[ -n ${TARNOVEK_SIGN_TIMESTAMP_URL:-} ]]; then
  timestamp=(-ts "$TARNOVEK_SIGN_TIMESTAMP_URL")
fi
for file in "$@"; do
  [[ -f $file ]] || die "no file $file to sign"
  signed="$file.signing"
  rm -f "$signed"
  if ! printf '%s' "${TARNOVEK_SIGN_PASSWORD:-}" |
    osslsigncode sign -certs "$cert" -key "$key" "${readpass[@]}" -h sha256 \
      -n "TARNOVEK Launcher" "${timestamp[@]}" -in "$file" -out "$signed" >/dev/null; then
    rm -f "$signed"
    die "osslsigncode could not sign $file"
  fi
  mv -f "$signed" "$file"
  echo "signed $file" >&2
done
