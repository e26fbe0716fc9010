# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""The real tool on the real platform (the Linux stand-in, or Wine): the
banner, the warning where the system reports too old a version, then the
counter report or the error line; exit status 1; nothing on standard error.

--warning demands the version warning, or its absence. --error demands the
error line in place of the report, so that with --warning the whole output
is known byte for byte. --same-as OTHER demands exactly the bytes that a run
of OTHER, through the same runner, prints. With --meminfo (the Linux build),
the figures are also checked against /proc/meminfo: the commit limit
exactly, and the peak equal to the committed figure, since Linux keeps no
peak.
"""
import os
import re

import pytest

from expected import BANNER, ERROR, HEADER, LABELS, WARNING, banner_lines, encode
from running import assert_ends_as_the_tool_does, run


@pytest.fixture(scope="module")
def result(command):
    return run(command)


@pytest.fixture(scope="module")
def after_banner(result, line_end):
    """What follows the banner's lines, and whether it starts with the
    warning. Taken by lines, so that a banner with other words fails its own
    test alone."""
    warning = encode(WARNING, line_end)
    rest = result.stdout[len(banner_lines(result.stdout)):]
    warned = rest.startswith(warning)
    return (rest[len(warning):] if warned else rest), warned


def report_pattern(line_end):
    """The class header and four counter lines, each counter captured."""
    end = re.escape(encode("\n", line_end))
    lines = b"".join(b"  " + label.encode() + b": 0x([0-9A-F]{8})" + end for label in LABELS)
    return re.compile(re.escape(encode(HEADER, line_end)) + lines + b"\\Z")


def meminfo_pages(name):
    page = os.sysconf("SC_PAGESIZE")
    with open("/proc/meminfo") as f:
        for line in f:
            key, value = line.split(":", 1)
            if key == name:
                return min(int(value.split()[0]) * 1024 // page, 0xFFFFFFFF)
    raise KeyError(name)


def test_ends_with_status_1_and_nothing_on_standard_error(result):
    assert_ends_as_the_tool_does(result)


def test_banner_first(result, line_end):
    assert banner_lines(result.stdout) == encode(BANNER, line_end)


def test_error_line_or_a_well_formed_report_after_the_banner(after_banner, line_end):
    rest, _ = after_banner
    assert rest == encode(ERROR, line_end) or report_pattern(line_end).match(rest), \
        "neither the error line nor a well-formed report after the banner: %r" % rest


@pytest.mark.given("warning")
def test_warning_as_demanded(request, after_banner):
    _, warned = after_banner
    want = request.config.getoption("warning") == "yes"
    assert warned == want, "warning %s, want %s" % ("printed" if warned else "missing",
                                                   "yes" if want else "no")


@pytest.mark.given("error")
def test_error_line_as_demanded(after_banner, line_end):
    rest, _ = after_banner
    assert rest == encode(ERROR, line_end), "want the error line after the banner"


@pytest.mark.given("same_as")
def test_same_bytes_as_the_other_program(request, runner, program, result):
    other = request.config.getoption("same_as")
    # Compared with itself, any output would pass.
    assert not os.path.samefile(other, program), "--same-as names the program under test"
    assert result.stdout == run(runner + [other]).stdout


@pytest.mark.given("meminfo")
def test_figures_from_proc_meminfo(after_banner, line_end):
    rest, _ = after_banner
    match = report_pattern(line_end).match(rest)
    assert match, "the Linux build must report the counters"
    counters = [int(v, 16) for v in match.groups()]
    assert counters[2] == meminfo_pages("CommitLimit"), "MmTotalCommitLimit is not CommitLimit"
    assert counters[3] == counters[1], "MmPeakCommitment differs from MmTotalCommittedPages"
