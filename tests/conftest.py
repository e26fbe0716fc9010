# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT

"""What every test module shares: the options CTest gives it, the command
that runs the program under test, how a byte-for-byte difference is shown,
and the exit status CTest reads."""
import difflib
import os
import shutil
import subprocess

import pytest

# The helpers' own asserts explain themselves as a test's do: registered
# before they are first imported.
pytest.register_assert_rewrite("running", "releasing")
from running import option  # noqa: E402

def pytest_addoption(parser):
    group = parser.getgroup("varkelin")
    group.addoption("--program", help="the program under test")
    group.addoption("--runner", default="",
                    help="what runs it (tests/wine-run for a Windows program), empty to run it "
                    "natively")
    group.addoption("--line-end", choices=("lf", "crlf"), default="lf",
                    help="the line end the program writes")
    group.addoption("--work", help="a folder of the module's own, emptied first")


@pytest.fixture(scope="session")
def program(request):
    return option(request, "program")


@pytest.fixture(scope="session")
def line_end(request):
    return request.config.getoption("line_end")


@pytest.fixture(scope="session")
def runner(request):
    """The runner's command words, after asking it whether this machine can
    run the program at all: where it says no (77), every test that needs it
    is skipped. Only this question can skip a test: a run's exit status is
    the program's own, and 77 from the program fails like any other."""
    words = request.config.getoption("runner").split()
    if words:
        probe = subprocess.run(words + ["--probe"], stdin=subprocess.DEVNULL,
                               capture_output=True, text=True, timeout=300)
        if probe.returncode == 77:
            pytest.skip(probe.stderr.strip())
        assert probe.returncode == 0, "%s --probe: %s" % (words[0], probe.stderr)
    return words


@pytest.fixture(scope="session")
def command(runner, program):
    """The command that runs the program under test."""
    return runner + [program]


@pytest.fixture(scope="module")
def work(request):
    """The module's own folder under the build, emptied first and left for
    a look after a failure."""
    folder = option(request, "work")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def first_difference(got, want):
    """Where two byte strings part, by line and column (from 1), with each
    side's line decoded, line ends shown."""
    got_lines, want_lines = got.splitlines(True), want.splitlines(True)
    for number, (mine, theirs) in enumerate(zip(got_lines + [b""], want_lines + [b""]), 1):
        if mine != theirs:
            column = next((i for i, (a, b) in enumerate(zip(mine, theirs)) if a != b),
                          min(len(mine), len(theirs)))
            return number, column + 1, mine, theirs
    return None


def shown(line):
    return repr(line.decode("utf-8", errors="backslashreplace"))


def is_text(data):
    try:
        data.decode("utf-8")
    except UnicodeDecodeError:
        return False
    return True


def pytest_assertrepr_compare(op, left, right):
    """For bytes, which pytest shows as escaped runs hundreds of characters
    long: where text parts, by line and column, both lines decoded, then a
    line-by-line diff; where binary data parts, the offset."""
    if op != "==" or not isinstance(left, bytes) or not isinstance(right, bytes):
        return None
    if not (is_text(left) and is_text(right)):
        offset = next((i for i, (a, b) in enumerate(zip(left, right)) if a != b),
                      min(len(left), len(right)))
        return ["%d bytes == %d bytes" % (len(left), len(right)),
                "the bytes differ from offset %d (0x%X) on" % (offset, offset)]
    where = first_difference(left, right)
    if where is None:
        return None
    number, column, mine, theirs = where
    text = [
        "the bytes differ at line %d, column %d:" % (number, column),
        "  got:  " + shown(mine),
        "  want: " + shown(theirs),
        " " * (8 + len(shown(theirs[:column - 1])) - 1) + "^",
        "diff (- got, + want):",
    ]
    decode = [shown(line) for line in left.splitlines(True)], [
        shown(line) for line in right.splitlines(True)]
    return text + ["  " + line for line in difflib.ndiff(*decode) if not line.startswith("?")]


def pytest_collection_modifyitems(config, items):
    """A test marked given("name") demands what only that option says: it
    runs where the option was given and is deselected, not skipped, where
    it was not."""
    kept, dropped = [], []
    for item in items:
        marks = [mark.args[0] for mark in item.iter_markers("given")]
        (dropped if any(config.getoption(name) in (None, False, []) for name in marks)
         else kept).append(item)
    if dropped:
        config.hook.pytest_deselected(items=dropped)
        items[:] = kept


_skipped = []


def pytest_runtest_logreport(report):
    if report.skipped:
        _skipped.append(report.nodeid)


def pytest_sessionfinish(session, exitstatus):
    """CTest counts exit status 77 as a skip (SKIP_RETURN_CODE). pytest ends
    with 0 when its cases skip, which CTest would count as a pass, so a
    module none of whose cases failed but some skipped ends with 77: a skip
    is never hidden behind a pass."""
    if exitstatus == 0 and _skipped:
        session.exitstatus = 77
