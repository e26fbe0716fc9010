# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""The real tool where its output fails (standard output closed, on
/dev/full, into a pipe whose reader has gone), with a thousand arguments and
an unusual environment, and with --small-stack under a 16 KiB stack limit.
Every run must end with exit status 1, no signal and nothing on standard
error; the unusual runs must print what a plain run prints, counters aside.
Each failing output first proves that a write there really fails.
"""
import errno
import os
import re
import resource

import pytest

from running import assert_ends_as_the_tool_does, run

COUNTER = re.compile(rb"0x[0-9A-F]{8}")


def without_figures(output):
    """The figures move between runs; the rest must not."""
    return COUNTER.sub(b"0x????????", output)


@pytest.fixture(scope="module")
def plain(command):
    return run(command)


def close_standard_output():
    """In the child, before the program starts: fd 1 closed, and proved
    closed by a write that fails."""
    os.close(1)
    try:
        os.write(1, b"x")
    except OSError as error:
        if error.errno == errno.EBADF:
            return
    raise RuntimeError("standard output is still open")


def test_plain_run(plain):
    assert_ends_as_the_tool_does(plain)


def test_standard_output_closed(command):
    assert_ends_as_the_tool_does(run(command, None, preexec_fn=close_standard_output))


def test_standard_output_on_dev_full(command):
    with open("/dev/full", "wb") as full:
        with pytest.raises(OSError, match="No space left"):
            os.write(full.fileno(), b"x")
        assert_ends_as_the_tool_does(run(command, full))


def test_pipe_whose_reader_has_gone(command):
    reader, writer = os.pipe()
    os.close(reader)
    try:
        with pytest.raises(BrokenPipeError):
            os.write(writer, b"x")
        assert_ends_as_the_tool_does(run(command, writer))
    finally:
        os.close(writer)


def test_thousand_arguments_and_an_unusual_environment(command, plain):
    env = dict(os.environ, LC_ALL="tr_TR.UTF-8", LANG="ja_JP.eucJP", POSIXLY_CORRECT="1",
               VARKELIN="%s%n%x", EMPTY="", LONG="x" * 100000, EQUALS="a=b=c",
               PATH=os.environ.get("PATH", "") + ":/nonexistent")
    arguments = ["-h", "--help", "/?", "%s%n", "", "\u00e9"] + ["arg%d" % i for i in range(994)]
    result = run(command + arguments, env=env)
    assert_ends_as_the_tool_does(result)
    assert without_figures(result.stdout) == without_figures(plain.stdout)


@pytest.mark.given("small_stack")
def test_16_kib_stack_limit(command, plain):
    def small_stack():
        resource.setrlimit(resource.RLIMIT_STACK, (16384, 16384))
    result = run(command, preexec_fn=small_stack)
    assert_ends_as_the_tool_does(result)
    assert without_figures(result.stdout) == without_figures(plain.stdout)
