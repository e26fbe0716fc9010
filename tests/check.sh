# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
# Reporting for the shell tests, which source this file: check NAME COMMAND...
# runs COMMAND quietly and prints ok or FAIL with NAME; finish prints the
# closing count and fails when any check failed.
failed=0 passed=0
check() {
  name=$1
  shift
  if "$@" >/dev/null 2>&1; then
    echo "ok   $name"
    passed=$((passed + 1))
  else
    echo "FAIL $name"
    failed=$((failed + 1))
  fi
}
finish() {
  echo "$passed passed, $failed failed"
  [ $failed -eq 0 ]
}
