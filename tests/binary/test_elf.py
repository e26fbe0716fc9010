# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""The hardening of the Linux executable (--program), from its ELF headers
as readelf prints them."""
import re
import subprocess

import pytest


@pytest.fixture(scope="module")
def readelf(program):
    """readelf's -hl, -d and -s --dyn-syms output, by name."""
    def show(*options):
        return subprocess.run(["readelf", "-W", *options, program], capture_output=True,
                              text=True, check=True).stdout
    return {"headers": show("-hl"), "dynamic": show("-d"), "symbols": show("-s", "--dyn-syms")}


def non_executable_stack(headers):
    stack = [line for line in headers.splitlines() if "GNU_STACK" in line]
    return stack and " RW  " in stack[0]


# (what is checked, whether readelf's output shows it)
@pytest.mark.parametrize("shown", [
    pytest.param(lambda e: re.search(r"Type: +DYN", e["headers"]) and
                 re.search(r"FLAGS_1.*PIE", e["dynamic"]), id="position-independent executable"),
    pytest.param(lambda e: "GNU_RELRO" in e["headers"], id="full RELRO: a RELRO segment"),
    pytest.param(lambda e: re.search(r"BIND_NOW|FLAGS_1.* NOW", e["dynamic"]),
                 id="full RELRO: immediate binding"),
    pytest.param(lambda e: non_executable_stack(e["headers"]), id="non-executable stack"),
    pytest.param(lambda e: "__stack_chk_fail" in e["symbols"], id="stack protector"),
    pytest.param(lambda e: re.search(r"__[a-z]+_chk@", e["symbols"]), id="_FORTIFY_SOURCE"),
])
def test_hardening(readelf, shown):
    assert shown(readelf), "not in the ELF headers"
