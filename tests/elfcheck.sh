#!/bin/sh
# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
# Checks the hardening of a Linux executable from its ELF headers:
# elfcheck.sh PROGRAM
set -u
program=$1
. "$(dirname "$0")/check.sh"
headers=$(readelf -hlW "$program")
dynamic=$(readelf -dW "$program")
symbols=$(readelf -sW --dyn-syms "$program")

check "position-independent executable" sh -c 'echo "$1" | grep -q "Type: *DYN" && echo "$2" | grep -q "FLAGS_1.*PIE"' - "$headers" "$dynamic"
check "full RELRO: a RELRO segment" sh -c 'echo "$1" | grep -q GNU_RELRO' - "$headers"
check "full RELRO: immediate binding" sh -c 'echo "$1" | grep -Eq "BIND_NOW|FLAGS_1.* NOW"' - "$dynamic"
check "non-executable stack" sh -c 'echo "$1" | grep GNU_STACK | grep -Eq " RW  "' - "$headers"
check "stack protector" sh -c 'echo "$1" | grep -q __stack_chk_fail' - "$symbols"
check "_FORTIFY_SOURCE" sh -c 'echo "$1" | grep -Eq "__[a-z]+_chk@"' - "$symbols"
finish
