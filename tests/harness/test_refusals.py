# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""The checks' own verdicts, over fakes whose faults are known: a checker
that passes everything proves nothing.

- test_realrun.py and test_faults.py over fake tools: each must refuse the
  faults named, each for its own reason, and pass the right run.
- wine-run --probe over fake Wine loaders (WINELOADER), or a program given
  in their place: 0 for one that runs, 77 (skip) only for one the kernel
  cannot execute, 1 for one that fails for any other reason.
- docs.run, which runs the documents' command blocks: a block whose
  command fails midway fails, whatever follows it; and a block sees only
  what a reader's shell holds, whatever the test's own environment holds.
"""
import os
import subprocess
import sys

import pytest

import docs
from expected import BANNER, ERROR, WARNING, encode, report

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WINE_RUN = os.path.join(TESTS, "wine-run")

GOOD = BANNER + report((1, 2, 3, 4))


def fake_tool(folder, name, out, status=1, err="", when_stdout_closed=None):
    """A shell script that prints out (and err on standard error) and exits
    with status; when_stdout_closed, if given, is its status when started
    with standard output closed."""
    output, errors = folder / (name + ".out"), folder / (name + ".err")
    output.write_bytes(encode(out, "lf"))
    errors.write_text(err)
    closed = ""
    if when_stdout_closed is not None:
        closed = "{ exec 3>&1; } 2>/dev/null || exit %d\n" % when_stdout_closed
    fake = folder / name
    # What cat says of an output that fails is no part of the fake's output.
    fake.write_text("#!/bin/sh\n%scat '%s' 2>/dev/null\ncat '%s' >&2\nexit %d\n"
                    % (closed, output, errors, status))
    fake.chmod(0o755)
    return str(fake)


def pytest_run(module, options, program):
    checked = subprocess.run([sys.executable, "-m", "pytest", os.path.join(TESTS, module),
                              "--line-end=lf", "--program=" + program] + options,
                             capture_output=True, text=True, timeout=300)
    return checked.returncode, checked.stdout + checked.stderr


# (test_realrun.py's options, what the fake prints, its exit status, what it
# writes to standard error, what the refusal must say, or None for a pass)
@pytest.mark.parametrize("options, out, status, err, says", [
    pytest.param([], GOOD, 1, "", None, id="a right report passes"),
    pytest.param(["--error"], GOOD, 1, "", "want the error line", id="--error refuses a report"),
    pytest.param(["--error"], BANNER + ERROR, 1, "", None, id="the error line passes --error"),
    pytest.param([], GOOD, 0, "", "exit status 0, want 1",
                 id="a right report with exit status 0 is refused"),
    pytest.param(["--error"], BANNER + ERROR, 0, "", "exit status 0, want 1",
                 id="the error line with exit status 0 is refused"),
    pytest.param(["--warning=no"], BANNER + WARNING + ERROR, 1, "", "warning printed, want no",
                 id="a warning where none is due is refused"),
    pytest.param(["--warning=yes"], BANNER + ERROR, 1, "", "warning missing, want yes",
                 id="a missing warning is refused"),
    pytest.param([], GOOD, 1, "oops", "stderr", id="anything on standard error is refused"),
    pytest.param([], report((1, 2, 3, 4)), 1, "", "the bytes differ at line 1, column 1",
                 id="a report without its banner is refused"),
    pytest.param([], GOOD.replace("0x00000004", "0x0000000a"), 1, "",
                 "neither the error line nor a well-formed report",
                 id="lower-case digits are refused"),
    pytest.param(["--same-as=OTHER"], GOOD, 1, "", "the bytes differ at line 10",
                 id="--same-as refuses another program's other output"),
    pytest.param(["--same-as=SELF"], GOOD, 1, "", "--same-as names the program under test",
                 id="--same-as refuses the program itself"),
])
def test_realrun_refuses(tmp_path, options, out, status, err, says):
    fake = fake_tool(tmp_path, "tool", out, status, err)
    other = fake_tool(tmp_path, "other", GOOD.replace("0x00000004", "0x00000005"))
    options = [o.replace("OTHER", other).replace("SELF", fake) for o in options]
    returncode, printed = pytest_run("behaviour/test_realrun.py", options, fake)
    if says is None:
        assert returncode == 0, printed
    else:
        assert returncode == 1, printed
        assert says in printed


def test_faults_refuses_a_tool_that_fails_with_its_output_closed(tmp_path):
    fake = fake_tool(tmp_path, "tool", GOOD, when_stdout_closed=2)
    returncode, printed = pytest_run("behaviour/test_faults.py", [], fake)
    assert returncode == 1, printed
    assert "1 failed" in printed
    assert "FAILED" in printed and "test_standard_output_closed" in printed


ELF_LIKE = b"\x7fNOT-ELF\x00\x00\x00\x00binary\x00"
RUNS = b"#!/bin/sh\necho wine-8.0\n"


# (the fake's contents, whether it is given to --probe rather than named by
# WINELOADER, the probe's exit status, what its standard error must say)
@pytest.mark.parametrize("fake, given, status, says", [
    pytest.param(RUNS, False, 0, "", id="a loader that runs: 0"),
    pytest.param(ELF_LIKE, False, 77, "Exec format error",
                 id="a loader the kernel cannot execute: 77 (skip)"),
    pytest.param(b"#!/bin/sh\necho 'wine: error while loading shared libraries: libwine.so.1' >&2"
                 b"\nexit 127\n", False, 1, "error while loading shared libraries",
                 id="a loader missing a library: 1, not 77"),
    pytest.param(None, False, 1, "fails to start", id="no loader at all: 1, not 77"),
    pytest.param(RUNS, True, 0, "", id="a given program that runs: 0, whatever the loader"),
    pytest.param(ELF_LIKE, True, 77, "Exec format error",
                 id="a given program the kernel cannot execute: 77"),
])
def test_wine_run_probe(tmp_path, fake, given, status, says):
    path = tmp_path / "fake"
    if fake is not None:
        path.write_bytes(fake)
        path.chmod(0o755)
    # A given program is asked in place of the loader, which is then one
    # that is not there.
    loader = tmp_path / "no-such-loader" if given else path
    probe = subprocess.run([WINE_RUN, "--probe"] + ([str(path)] if given else []),
                           env=dict(os.environ, WINELOADER=str(loader)), capture_output=True,
                           text=True)
    assert probe.returncode == status, probe.stderr
    assert says in probe.stderr


def test_a_document_s_block_fails_at_a_failing_command(tmp_path):
    ran = docs.run("true\nfalse\ntouch reached\n", str(tmp_path))
    assert ran.returncode != 0
    assert not (tmp_path / "reached").exists()


def test_a_document_s_block_sees_a_reader_s_environment_alone(tmp_path, monkeypatch):
    """PATH, HOME and LANG, and the settings the test names: nothing of its
    own environment (CTest gives every test PROJECT_VERSION). The home is an
    empty folder of the run's own, gone after it."""
    monkeypatch.setenv("PROJECT_VERSION", "9.9")
    ran = docs.run('[ -z "$(ls -A "$HOME")" ]\nenv\n', str(tmp_path), SETTING="named")
    assert ran.returncode == 0, ran.stderr
    seen = dict(line.split("=", 1) for line in ran.stdout.splitlines())
    seen.pop("PWD")  # the shell's own
    home = seen.pop("HOME")
    assert seen == {"PATH": docs.PATH, "LANG": "C.UTF-8", "SETTING": "named"}
    assert not os.path.exists(home)
