#!/usr/bin/env bash
# The package step signs corvane.exe, the uninstaller and Setup when it is given a certificate:
# one made here for this run alone (self-signed, for code signing), with its password once in
# the environment and once in a file. Setup is installed under Wine into a folder of the test's
# own, so that the uninstaller NSIS wrote is read as a user gets it; osslsigncode verify reads a
# signature on each of the three and checks it against the certificate.
# Usage: signing_test.sh BUILD_DIR WINE_RUN
set -euo pipefail
build=$(cd "$1" && pwd)
wine_run=$2
work=$(mktemp -d)
installed=
cleanup() {
    if [ -n "$installed" ] && [ -f "$installed/Uninstall.exe" ]; then
        # In place (_?=), so it runs to its end before the folder goes.
        "$wine_run" "$installed/Uninstall.exe" /S "_?=$(winepath_of "$installed")" >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# Wine maps the Unix root to drive Z:.
winepath_of() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }

command -v osslsigncode >/dev/null || fail "osslsigncode is missing: bash tools/install-deps.sh windows"
command -v openssl >/dev/null || fail "openssl is missing: bash tools/install-deps.sh windows"

head -c 24 /dev/urandom | base64 | tr -d '\n' >"$work/password"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Corvane test signing" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" \
    2>/dev/null
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/cert.pfx" \
    -passout "file:$work/password"

verify() {
    osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >"$work/verify.txt" 2>&1 ||
        fail "$2 carries no signature that verifies: $(cat "$work/verify.txt")"
    grep -q "Corvane test signing" "$work/verify.txt" ||
        fail "$2 is not signed with this run's certificate: $(cat "$work/verify.txt")"
}

# The password from the environment: the whole package step, Setup with its uninstaller.
CORVANE_SIGN_PFX="$work/cert.pfx" CORVANE_SIGN_PASSWORD="$(cat "$work/password")" \
    cpack -G NSIS --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.txt" 2>&1 ||
    fail "the signed package step failed: $(cat "$work/cpack.txt")"
grep -qF "$(cat "$work/password")" "$work/cpack.txt" && fail "the password shows in the package step's output"
setup="$work/package/corvane-1.0.0-win64.exe"
verify "$setup" "Setup"

installed="$work/installed"
"$wine_run" "$setup" /S "/D=$(winepath_of "$installed")" >/dev/null 2>&1 || fail "Setup /S failed"
verify "$installed/corvane.exe" "the installed corvane.exe"
verify "$installed/Uninstall.exe" "the uninstaller"

# The password from a file: one program signed on its own.
cp "$build/corvane.exe" "$work/alone.exe"
CORVANE_SIGN_PFX="$work/cert.pfx" CORVANE_SIGN_PASSWORD_FILE="$work/password" \
    "$build/sign.sh" "$work/alone.exe" >/dev/null
verify "$work/alone.exe" "a program signed with the password from a file"
# A wrong password fails the step and leaves the program as it was.
cp "$build/corvane.exe" "$work/wrong.exe"
if CORVANE_SIGN_PFX="$work/cert.pfx" CORVANE_SIGN_PASSWORD=wrong \
    "$build/sign.sh" "$work/wrong.exe" >/dev/null 2>&1; then
    fail "signing with a wrong password succeeded"
fi
cmp -s "$build/corvane.exe" "$work/wrong.exe" || fail "a failed signing changed the program"

echo "PASS: corvane.exe, the uninstaller and Setup carry this run's signature"
