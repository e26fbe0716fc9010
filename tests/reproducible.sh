#!/bin/sh
# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
# Builds the product and its release archive twice more, in two folders of
# different path lengths and under time zones a day apart, and requires the
# same bytes from both: each executable must be the one under test, and the
# two archives and checksum files must be identical, hold what a release
# holds, stored uncompressed, and check out. Where the time of the last commit
# cannot be had, the release must refuse to be made.
#
# Then it makes both releases again, signed with a code-signing certificate
# from a throwaway CA made here, and requires: a signature that verifies,
# and fails on a changed byte; the unsigned exe back when the signature is
# removed; the signed exe when the detached signature is attached to the
# other folder's unsigned build; and the same bytes from both folders.
# reproducible.sh SOURCE_DIR TOOLCHAIN_FILE WORK_DIR PROGRAM.exe VERSION
set -eu
source_dir=$1 toolchain=$2 work=$3 program=$4 version=$5
a=$work/a b=$work/a-much-longer-folder-name
zip=varkelin-$version-win32.zip
rm -rf "$work"
unset SOURCE_DATE_EPOCH VARKELIN_SIGN_CERT VARKELIN_SIGN_KEY VARKELIN_SIGN_TSA
for build in "$a Pacific/Kiritimati" "$b Etc/GMT+12"; do
  folder=${build% *}
  cmake -S "$source_dir" -B "$folder" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  TZ=${build#* } cmake --build "$folder" --target varkelin release >/dev/null
done

. "$(dirname "$0")/check.sh"
check "$a/varkelin.exe is the exe under test" cmp "$a/varkelin.exe" "$program"
check "$b/varkelin.exe is the exe under test" cmp "$b/varkelin.exe" "$program"
check "the two $zip are the same" cmp "$a/release/$zip" "$b/release/$zip"
check "the two SHA256SUMS are the same" cmp "$a/release/SHA256SUMS" "$b/release/SHA256SUMS"
check "SHA256SUMS covers $zip and varkelin.exe" sh -c \
  'cd "$1" && sha256sum -c SHA256SUMS && cut -c67- SHA256SUMS | tr "\n" " " | grep -qx "$2 varkelin.exe "' \
  - "$a/release" "$zip"
# zip_holds ZIP EXE: the archive holds EXE, README.md and LICENSE, in that
# order, byte for byte.
zip_holds() {
  /usr/bin/python3 -c '
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
want = {"varkelin.exe": sys.argv[2], "README.md": sys.argv[3], "LICENSE": sys.argv[4]}
assert z.namelist() == list(want), z.namelist()
for name, path in want.items():
    assert z.read(name) == open(path, "rb").read(), name
' "$1" "$2" "$source_dir/README.md" "$source_dir/LICENSE"
}
check "$zip holds varkelin.exe, README.md and LICENSE, as built" \
  zip_holds "$a/release/$zip" "$program"
check "every entry of $zip is stored, not compressed" /usr/bin/python3 -c '
import sys, zipfile
assert all(e.compress_type == zipfile.ZIP_STORED for e in zipfile.ZipFile(sys.argv[1]).infolist())
' "$a/release/$zip"
check "without the last commit's time, no release is made" sh -c '
  ! GIT_DIR=/nonexistent /usr/bin/python3 "$1/cmake/release.py" "$2" x.zip "$3" 2>"$2.err" &&
  grep -q SOURCE_DATE_EPOCH "$2.err" && [ ! -e "$2/x.zip" ]' - "$source_dir" "$work/no-time" "$program"

# A throwaway CA and code-signing certificate, valid from 1980, since the
# signing time is the last commit's. RSA keys: an EC signature differs on
# every run.
pki=$work/pki
mkdir -p "$pki"
cat >"$pki/ca.cnf" <<'EOF'
[ca]
default_ca = throwaway
[throwaway]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = anything
[anything]
commonName = supplied
[root]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign
[signer]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
EOF
(
  cd "$pki" && : >index.txt && echo 01 >serial
  for name in ca signer; do
    openssl req -new -newkey rsa:2048 -nodes -keyout $name.key -subj "/CN=Throwaway $name" \
      -out $name.csr 2>/dev/null
  done
  dates="-startdate 19800101000000Z -enddate 20991231235959Z"
  openssl ca -batch -config ca.cnf -selfsign -keyfile ca.key -in ca.csr -extensions root \
    $dates -out ca.pem 2>/dev/null
  openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in signer.csr \
    -extensions signer $dates -out signer.pem 2>/dev/null
)
export VARKELIN_SIGN_CERT="$pki/signer.pem" VARKELIN_SIGN_KEY="$pki/signer.key"
for folder in "$a" "$b"; do
  cmake --build "$folder" --target release >/dev/null
done

signed=$a/release/varkelin.exe
osslsigncode=$(command -v osslsigncode)
check "the signed exe differs from the unsigned one" sh -c '! cmp -s "$1" "$2"' - "$signed" "$program"
check "the signed exe verifies against the throwaway CA" \
  "$osslsigncode" verify -CAfile "$pki/ca.pem" -in "$signed"
check "a copy with one byte changed fails to verify" sh -c '
  cp "$2" "$3" && printf X | dd of="$3" bs=1 seek=1200 conv=notrunc &&
  ! cmp -s "$2" "$3" && ! "$1" verify -CAfile "$4" -in "$3"' \
  - "$osslsigncode" "$signed" "$work/changed.exe" "$pki/ca.pem"
check "removing the signature gives the unsigned exe of this build" sh -c '
  "$1" remove-signature -in "$2" -out "$3" && cmp "$3" "$4"' \
  - "$osslsigncode" "$signed" "$work/stripped.exe" "$program"
check "removing the signature gives the unsigned exe built in $b" \
  cmp "$work/stripped.exe" "$b/varkelin.exe"
# attach-signature exits with 1 on a mismatch yet still writes its output:
# both its status and the bytes count.
check "the detached signature attached to $b's unsigned exe gives the signed exe" sh -c '
  "$1" attach-signature -sigin "$2" -in "$3" -out "$4" -CAfile "$5" && cmp "$4" "$6"' \
  - "$osslsigncode" "$a/release/varkelin.exe.p7s" "$b/varkelin.exe" "$work/attached.exe" \
  "$pki/ca.pem" "$signed"
for file in "$zip" varkelin.exe varkelin.exe.p7s SHA256SUMS; do
  check "the two signed releases have the same $file" cmp "$a/release/$file" "$b/release/$file"
done
check "SHA256SUMS covers $zip, varkelin.exe and varkelin.exe.p7s" sh -c \
  'cd "$1" && sha256sum -c SHA256SUMS && cut -c67- SHA256SUMS | tr "\n" " " |
   grep -qx "$2 varkelin.exe varkelin.exe.p7s "' - "$a/release" "$zip"
check "the signed $zip holds the signed exe" zip_holds "$a/release/$zip" "$signed"
finish
