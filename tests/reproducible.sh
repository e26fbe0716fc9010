#!/bin/sh
# Builds the product twice more, in two folders of different path lengths,
# and requires both executables to be byte for byte the one under test:
# reproducible.sh SOURCE_DIR TOOLCHAIN_FILE WORK_DIR PROGRAM.exe
set -eu
source_dir=$1 toolchain=$2 work=$3 program=$4
rm -rf "$work"
for folder in "$work/a" "$work/a-much-longer-folder-name"; do
  cmake -S "$source_dir" -B "$folder" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$folder" --target varkelin >/dev/null
done
want=$(sha256sum <"$program")
failed=0
for copy in "$work/a/varkelin.exe" "$work/a-much-longer-folder-name/varkelin.exe"; do
  if [ "$(sha256sum <"$copy")" = "$want" ]; then
    echo "ok   $copy"
  else
    echo "FAIL $copy differs from $program"
    failed=$((failed + 1))
  fi
done
echo "$((2 - failed)) passed, $failed failed"
[ $failed -eq 0 ]
