#!/usr/bin/env bash
# The Windows build signed with a certificate of a throwaway CA made here (openssl): the signing
# variables refused where they are wrong; with a PKCS#12 file and its password file the three
# programs, the uninstaller and the installer signed and verified against that CA, each failing
# once a byte changes, and the signed installer installed, run and removed under Wine (through
# installer-test.sh); a certificate with an encrypted key signs too; a wrong password or an
# unreachable time-stamp server fails the build and leaves the program as linked, never half signed.
# The build tree is left configured for signing: scripts/windows configures it back afterwards.
# Usage: signing-test.sh <Windows build dir>   (from scripts/windows test)
set -euo pipefail
build=$(realpath "$1")
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
fail() { echo "FAIL: $*" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# A CA and a code-signing certificate it issued, for two days; the key both as PKCS#12 with a
# password and as an encrypted PEM key.
cat > "$scratch/openssl.cnf" << 'EOF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = Velora Throwaway Test CA
[ca]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
(
  cd "$scratch"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -config openssl.cnf -extensions ca
  openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=Velora Test Publisher"
  openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out signer.pem -days 2 \
    -extfile openssl.cnf -extensions signer
  printf 'a throwaway password\n' > password.txt
  printf 'not the password\n' > wrong-password.txt
  openssl pkcs12 -export -in signer.pem -inkey signer.key -certfile ca.pem -out signer.p12 -passout file:password.txt
  openssl pkey -in signer.key -aes256 -passout file:password.txt -out signer-encrypted.key
) > "$scratch/openssl.log" 2>&1 || fail "openssl: $(cat "$scratch/openssl.log")"
ca=$scratch/ca.pem

setup=$build/VeloraUpdater-Setup-$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt").exe
programs=("$build/app/VeloraUpdater.exe" "$build/app/velora-fleet.exe" "$build/scripttool/velora-script.exe")
tool=$build/scripttool/velora-script.exe

# scripts/windows configure with exactly the signing variables given (the caller's are left out).
configure() {
  env -u VELORA_SIGN_PKCS12 -u VELORA_SIGN_PASSWORD_FILE -u VELORA_SIGN_CERT -u VELORA_SIGN_KEY \
    -u VELORA_SIGN_TIMESTAMP_URL "$@" scripts/windows configure > "$scratch/configure.log" 2>&1
}
p12=(VELORA_SIGN_PKCS12="$scratch/signer.p12" VELORA_SIGN_PASSWORD_FILE="$scratch/password.txt")

# Wrong settings stop the configure with a reason, before anything is built.
refused() {
  local expected=$1
  shift
  if configure "$@"; then fail "configured with $*"; fi
  # CMake wraps its messages: the reason is looked for with the lines joined.
  tr -s '[:space:]' ' ' < "$scratch/configure.log" | grep -qF "$expected" || fail "configure with $* did not say \"$expected\": $(tail -5 "$scratch/configure.log")"
}
refused "not both" "${p12[@]}" VELORA_SIGN_CERT="$scratch/signer.pem" VELORA_SIGN_KEY="$scratch/signer.key"
refused "needs VELORA_SIGN_PASSWORD_FILE" VELORA_SIGN_PKCS12="$scratch/signer.p12"
refused "names no file" VELORA_SIGN_PKCS12="$scratch/missing.p12" VELORA_SIGN_PASSWORD_FILE="$scratch/password.txt"
refused "names no file" VELORA_SIGN_PKCS12="$scratch/signer.p12" VELORA_SIGN_PASSWORD_FILE="$scratch"
mkfifo "$scratch/fifo"
refused "no regular file" VELORA_SIGN_PKCS12="$scratch/signer.p12" VELORA_SIGN_PASSWORD_FILE="$scratch/fifo"
refused "no regular file" VELORA_SIGN_PKCS12=/dev/null VELORA_SIGN_PASSWORD_FILE="$scratch/password.txt"
refused "go together" VELORA_SIGN_CERT="$scratch/signer.pem"
refused "need a certificate" VELORA_SIGN_TIMESTAMP_URL=http://127.0.0.1:1/
refused "must be an http:// or https:// address" "${p12[@]}" VELORA_SIGN_TIMESTAMP_URL='http://127.0.0.1:1/"; touch x; "'
refused "must be an http:// or https:// address" "${p12[@]}" VELORA_SIGN_TIMESTAMP_URL=ftp://127.0.0.1/
echo "signing: wrong settings refused at configure"

# PKCS#12: every file the installer ships is signed and verifies against the test's CA. The files
# are named relative to the folder of the call, as a distributor may.
(cd "$scratch" && env -u VELORA_SIGN_CERT -u VELORA_SIGN_KEY -u VELORA_SIGN_TIMESTAMP_URL \
  VELORA_SIGN_PKCS12=signer.p12 VELORA_SIGN_PASSWORD_FILE=./password.txt "$root/scripts/windows" configure) \
  > "$scratch/configure.log" 2>&1 || fail "configure with a PKCS#12 file: $(tail -20 "$scratch/configure.log")"
grep -qF "set(VELORA_SIGN_PKCS12 [==[$scratch/signer.p12]==])" "$build/packaging/signing.cmake" ||
  fail "the PKCS#12 file named relative to the caller's folder was not taken from there: $(cat "$build/packaging/signing.cmake")"
grep -q "Windows signing: the programs, the uninstaller and the installer are signed" "$scratch/configure.log" ||
  fail "the configure did not say the build is signed"
cmake --build "$build" --target installer > "$scratch/build.log" 2>&1 || fail "the signed build failed: $(tail -20 "$scratch/build.log")"
for shown in "VeloraUpdater.exe (VeloraUpdater)" "velora-fleet.exe (velora-fleet)" "velora-script.exe (velora-script)" \
  "(VeloraUpdater Uninstall)" "(VeloraUpdater Setup)"; do
  grep -F -- "$shown" "$scratch/build.log" | grep -q "signed " || fail "the build did not sign $shown: $(grep -i sign "$scratch/build.log")"
done
scripts/windows-signature --ca "$ca" "${programs[@]}" "$setup" || fail "a signed file does not verify"
osslsigncode verify -CAfile "$ca" -in "$setup" 2>&1 | grep -q "Text description: VeloraUpdater Setup" ||
  fail "the installer's signature does not name it"
# Against the system's certificates alone the test's CA is unknown: the chain is what is checked.
if scripts/windows-signature "${programs[0]}" > /dev/null; then fail "a throwaway CA's signature verified without its CA"; fi
echo "signing: the programs and the installer signed by the test's certificate"
VELORA_SIGN_TEST_CA=$ca bash tests/windows/installer-test.sh "$build" "$setup" signed "$build/packaging/VeloraUpdater.cfg"

# A certificate with an encrypted key file: the settings changed, so the tool is signed anew.
configure VELORA_SIGN_CERT="$scratch/signer.pem" VELORA_SIGN_KEY="$scratch/signer-encrypted.key" \
  VELORA_SIGN_PASSWORD_FILE="$scratch/password.txt" || fail "configure with a certificate and key: $(tail -20 "$scratch/configure.log")"
cmake --build "$build" --target velora-script > "$scratch/build.log" 2>&1 || fail "signing with a key file failed: $(tail -20 "$scratch/build.log")"
grep -q "signed velora-script.exe" "$scratch/build.log" || fail "the tool was not signed anew"
scripts/windows-signature --ca "$ca" "$tool" || fail "signed with a key file, the tool does not verify"
echo "signing: a certificate and an encrypted key sign too"

# A wrong password, and a time-stamp server that does not answer: the build fails, saying why, and
# the tool is left as linked, unsigned, with no copy lying beside it.
failing_build() {
  local what=$1 expected=$2 status=0 report
  cmake --build "$build" --target velora-script > "$scratch/build.log" 2>&1 && fail "the build succeeded $what"
  tr -s '[:space:]' ' ' < "$scratch/build.log" > "$scratch/build.joined"
  grep -q "Windows signing of .*velora-script.exe failed" "$scratch/build.joined" || fail "the build $what did not say why: $(tail -20 "$scratch/build.log")"
  grep -q "$expected" "$scratch/build.joined" || fail "the build $what did not pass on \"$expected\": $(tail -20 "$scratch/build.log")"
  report=$(scripts/windows-signature --ca "$ca" "$tool") || status=$?
  [[ $status -eq 1 ]] || fail "after a failed signing $what the tool is not as linked: $report"
  [[ ! -e "$tool.signed" ]] || fail "a failed signing $what left $tool.signed"
}
configure VELORA_SIGN_PKCS12="$scratch/signer.p12" VELORA_SIGN_PASSWORD_FILE="$scratch/wrong-password.txt" || fail "configure: $(tail -20 "$scratch/configure.log")"
failing_build "with a wrong password" "Wrong password"
closed_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
configure "${p12[@]}" VELORA_SIGN_TIMESTAMP_URL="http://127.0.0.1:$closed_port/" || fail "configure: $(tail -20 "$scratch/configure.log")"
failing_build "with a time-stamp server that does not answer" "timestamping failed"
echo "signing: a wrong password and an unreachable time-stamp server fail the build, nothing half signed"
