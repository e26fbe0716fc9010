#!/bin/sh
# Builds the product and its release archive twice more, in two folders of
# different path lengths, and requires the same bytes from both: each
# executable must be the one under test, and the two archives and checksum
# files must be identical, hold what a release holds and check out.
# reproducible.sh SOURCE_DIR TOOLCHAIN_FILE WORK_DIR PROGRAM.exe VERSION
set -eu
source_dir=$1 toolchain=$2 work=$3 program=$4 version=$5
a=$work/a b=$work/a-much-longer-folder-name
zip=varkelin-$version-win32.zip
rm -rf "$work"
for folder in "$a" "$b"; do
  cmake -S "$source_dir" -B "$folder" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$folder" --target varkelin release >/dev/null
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
finish
