#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Checks the hardening of a Linux executable from its ELF headers, as
readelf prints them.

usage: elfcheck.py PROGRAM
"""
import re
import subprocess
import sys

from outcome import summarise


def readelf(*options):
    return subprocess.run(["readelf", "-W", *options, sys.argv[1]], capture_output=True,
                          text=True, check=True).stdout


def main():
    headers, dynamic, symbols = readelf("-hl"), readelf("-d"), readelf("-s", "--dyn-syms")
    stack = [line for line in headers.splitlines() if "GNU_STACK" in line]
    # (what is checked, whether the headers show it)
    checks = [
        ("position-independent executable",
         re.search(r"Type: +DYN", headers) and re.search(r"FLAGS_1.*PIE", dynamic)),
        ("full RELRO: a RELRO segment", "GNU_RELRO" in headers),
        ("full RELRO: immediate binding", re.search(r"BIND_NOW|FLAGS_1.* NOW", dynamic)),
        ("non-executable stack", stack and " RW  " in stack[0]),
        ("stack protector", "__stack_chk_fail" in symbols),
        ("_FORTIFY_SOURCE", re.search(r"__[a-z]+_chk@", symbols)),
    ]
    return summarise([(name, [] if shown else ["not in the ELF headers"])
                      for name, shown in checks])


if __name__ == "__main__":
    sys.exit(main())
