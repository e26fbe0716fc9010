# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""crosscheck.exe (--crosscheck) on a tool (--program), and its verdict
(--want): the exit status (0 agreed, 1 disagreed, 2 could not compare), the
last line, which starts with the same words and, with --because, holds the
given reason, nothing on standard error, and the block it appends to the
job summary that GITHUB_STEP_SUMMARY names: the same verdict first, then
what it printed. With --limit, crosscheck.exe is given that time limit."""
import os
import re
import subprocess
import time

import pytest

from running import option, run

VERDICTS = {"agreed": 0, "disagreed": 1, "could-not-compare": 2}


def windows_path(path):
    """A path as Windows programs under Wine see it: drive Z: is the root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


@pytest.fixture(scope="module")
def verdict(request, runner, program, tmp_path_factory):
    """crosscheck.exe's run, what it printed, its summary block and how long
    it took."""
    summary = tmp_path_factory.mktemp("summary") / "summary.md"
    summary.write_text("an earlier step's block\n")
    env = dict(os.environ, GITHUB_STEP_SUMMARY=windows_path(summary),
               **dict(pair.split("=", 1) for pair in request.config.getoption("env")))
    limit = request.config.getoption("limit")
    command = runner + [option(request, "crosscheck")] + (["--limit", limit] if limit else [])
    started = time.monotonic()
    # Where the limit is given, a minute past it is long enough for Wine to
    # start and stop, and far shorter than a wait that never ends.
    timeout = int(limit) + 60 if limit else 300
    try:
        result = run(command + [windows_path(program)], env=env, timeout=timeout)
    except subprocess.TimeoutExpired:
        pytest.fail("crosscheck.exe had not ended after %d s" % timeout, pytrace=False)
    took = time.monotonic() - started
    with open(summary, newline="") as f:
        block = f.read()
    return result, result.stdout.decode(errors="replace"), block, took


@pytest.fixture(scope="module")
def want(request):
    return option(request, "want")


def test_exit_status(verdict, want):
    result, out, _, _ = verdict
    assert result.returncode == VERDICTS[want], out


def test_the_last_line_gives_the_verdict(request, verdict, want):
    _, out, _, _ = verdict
    lines = out.splitlines()
    words = want.replace("-", " ") + ":"
    assert lines and lines[-1].startswith(words), out
    because = request.config.getoption("because")
    if because:
        assert because in lines[-1]


def test_nothing_on_standard_error(verdict):
    assert verdict[0].stderr == b""


def test_the_job_summary_block(verdict, want):
    """The block follows what was there, verdict first, and holds the lines
    printed before the verdict."""
    _, out, block, _ = verdict
    lines = out.splitlines()
    words = want.replace("-", " ")
    heading = re.match(r"an earlier step's block\n### [^\n]*: ([a-z ]+)\r?\n\r?\n\*\*([a-z ]+)\*\*: "
                       r"([^\r\n]*)", block)
    assert heading, "the job summary holds no block after the earlier one:\n" + block
    assert heading.groups() == (words, words, lines[-1][len(words) + 2:])
    assert lines[0] in block


@pytest.mark.given("limit")
def test_the_limit_holds_by_the_clock(request, verdict):
    """A tool that never ends is given up on once the limit has passed by
    the clock, Wine's start-up aside: a deadline that moved on with each
    pass would never end the wait."""
    limit = int(request.config.getoption("limit"))
    assert verdict[3] < limit + 60
