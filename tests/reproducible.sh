#!/bin/sh
# Builds the product and its release archive twice more, in two folders of
# different path lengths and under time zones a day apart, and requires the
# same bytes from both: each executable must be the one under test, and the
# two archives and checksum files must be identical, hold what a release
# holds, stored uncompressed, and check out. Where the time of the last commit
# cannot be had, the release must refuse to be made.
# reproducible.sh SOURCE_DIR TOOLCHAIN_FILE WORK_DIR PROGRAM.exe VERSION
set -eu
source_dir=$1 toolchain=$2 work=$3 program=$4 version=$5
a=$work/a b=$work/a-much-longer-folder-name
zip=varkelin-$version-win32.zip
rm -rf "$work"
unset SOURCE_DATE_EPOCH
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
check "$zip holds varkelin.exe, README.md and LICENSE, as built" /usr/bin/python3 -c '
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
want = {"varkelin.exe": sys.argv[2], "README.md": sys.argv[3], "LICENSE": sys.argv[4]}
assert z.namelist() == list(want), z.namelist()
for name, path in want.items():
    assert z.read(name) == open(path, "rb").read(), name
' "$a/release/$zip" "$program" "$source_dir/README.md" "$source_dir/LICENSE"
check "every entry of $zip is stored, not compressed" /usr/bin/python3 -c '
import sys, zipfile
assert all(e.compress_type == zipfile.ZIP_STORED for e in zipfile.ZipFile(sys.argv[1]).infolist())
' "$a/release/$zip"
check "without the last commit's time, no release is made" sh -c '
  ! GIT_DIR=/nonexistent /usr/bin/python3 "$1/cmake/release.py" "$2" x.zip "$3" 2>"$2.err" &&
  grep -q SOURCE_DATE_EPOCH "$2.err" && [ ! -e "$2/x.zip" ]' - "$source_dir" "$work/no-time" "$program"
finish
