# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT

"""Running programs for the tests, and what every run of the tool must do."""
import os
import subprocess

import pytest


def run(command, stdout=subprocess.PIPE, timeout=300, **kwargs):
    """Runs command with standard input empty and standard error captured."""
    return subprocess.run(command, stdout=stdout, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, timeout=timeout, **kwargs)


def check_command(command, **kwargs):
    """Runs a command that checks or makes something: its status is the
    verdict, and a failure shows everything it printed."""
    result = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                            timeout=600, **kwargs)
    assert result.returncode == 0, "%s: exit status %d\n%s" % (
        " ".join(command), result.returncode, (result.stdout + result.stderr).strip())
    return result


def assert_ends_as_the_tool_does(result):
    """What every run must do: end with status 1, not by a signal, and write
    nothing to standard error."""
    assert result.returncode >= 0, "killed by signal %d" % -result.returncode
    assert result.returncode == 1, "exit status %d, want 1" % result.returncode
    assert result.stderr == b""


def option(request, name):
    """The value of an option the module cannot do without."""
    value = request.config.getoption(name)
    if value is None:
        pytest.fail("this module needs --%s" % name.replace("_", "-"), pytrace=False)
    return value


def standin(path, body, prelude=""):
    """An executable shell script at path (a pathlib.Path) that stands in
    for a command: after prelude, it appends its name and arguments to the
    file $LOG names, then runs body."""
    path.write_text('#!/bin/sh\n%secho "%s $*" >>"$LOG"\n%s\n' % (prelude, path.name, body))
    path.chmod(0o755)


def machine_without(folder, names):
    """folder (a pathlib.Path), made to hold a link to every program of the
    machine's but names: a PATH on which those are missing."""
    folder.mkdir()
    for directory in ("/usr/sbin", "/usr/bin"):
        for name in os.listdir(directory):
            if name not in names and not (folder / name).exists():
                os.symlink(os.path.join(directory, name), folder / name)
    return folder


def reader_gone(command, stream="stdout", **kwargs):
    """Runs command with its standard output, or error (stream), a pipe
    whose reader has gone, as `| head -c1` leaves it after a byte, and the
    other captured."""
    read, write = os.pipe()
    os.close(read)
    with os.fdopen(write) as gone:
        streams = dict({"stdout": subprocess.PIPE, "stderr": subprocess.PIPE}, **{stream: gone})
        return subprocess.run(command, text=True, stdin=subprocess.DEVNULL, timeout=300,
                              **streams, **kwargs)
