# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""What the shared conftest.py makes of a module's cases, over sample
modules: CTest reads the exit status, so a failure anywhere must give 1 and a
skip must never pass for a pass; only the runner's answer that this machine
cannot run the program (77) skips, any other failing probe fails; and a
byte-for-byte difference must say where the two part."""
import os
import subprocess
import sys

import pytest

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

PASS = "def test_passes():\n    pass\n"
FAIL = "def test_fails():\n    assert 1 == 2\n"
SKIP = "import pytest\n\ndef test_skips():\n    pytest.skip('no such machine')\n"
# A skip raised while a fixture sets the test up, as the runner's probe does.
SKIP_IN_FIXTURE = ("import pytest\n\n@pytest.fixture\ndef machine():\n"
                   "    pytest.skip('no such machine')\n\n"
                   "def test_needs_a_machine(machine):\n    pass\n")


def pytest_on(folder, cases, options=()):
    """pytest, with the project's conftest.py and pytest.ini and the
    options, over a module holding the cases, one after the other."""
    module = folder / "test_sample.py"
    module.write_text("\n\n".join(case.replace("test_", "test_%d_" % n)
                                  for n, case in enumerate(cases)))
    return subprocess.run([sys.executable, "-m", "pytest", "-p", "conftest", "-c",
                           os.path.join(TESTS, "pytest.ini"), "--rootdir", str(folder),
                           str(module)] + list(options), capture_output=True, text=True,
                          timeout=120,
                          env=dict(os.environ, PYTHONPATH=TESTS, PYTHONDONTWRITEBYTECODE="1"))


# (the module's cases in order, the exit status CTest must see)
@pytest.mark.parametrize("cases, status", [
    pytest.param([PASS, PASS], 0, id="all pass: 0"),
    pytest.param([SKIP, SKIP], 77, id="all skip: 77, a skip"),
    pytest.param([PASS, SKIP], 77, id="one skip among passes: 77, never a pass"),
    pytest.param([SKIP_IN_FIXTURE], 77, id="a skip raised in a fixture: 77"),
    pytest.param([PASS, SKIP_IN_FIXTURE], 77, id="a skip in a fixture among passes: 77"),
    pytest.param([FAIL, PASS, PASS], 1, id="the first fails: 1"),
    pytest.param([PASS, PASS, FAIL], 1, id="the last fails: 1"),
    pytest.param([FAIL, SKIP], 1, id="a failure and a skip: 1"),
    pytest.param([], 5, id="no case at all: not a pass"),
])
def test_exit_status(tmp_path, cases, status):
    run = pytest_on(tmp_path, cases)
    assert run.returncode == status, run.stdout + run.stderr


# (the exit status of the runner's --probe, the module's)
@pytest.mark.parametrize("probe, status", [
    pytest.param(0, 0, id="the machine runs the program: the test runs"),
    pytest.param(77, 77, id="it cannot (77): a skip"),
    pytest.param(1, 1, id="the probe fails otherwise: a failure, never a skip"),
])
def test_the_runner_s_probe(tmp_path, probe, status):
    runner = tmp_path / "runner"
    runner.write_text("#!/bin/sh\necho 'the probe ends with %d' >&2\nexit %d\n" % (probe, probe))
    runner.chmod(0o755)
    run = pytest_on(tmp_path, ["def test_runs(runner):\n    pass\n"], ["--runner=%s" % runner])
    assert run.returncode == status, run.stdout + run.stderr


def test_bytes_that_differ_say_where(tmp_path):
    run = pytest_on(tmp_path, ["def test_bytes():\n"
                               "    assert b'one\\r\\ntwo lines\\r\\n' == "
                               "b'one\\r\\ntwo Lines\\r\\n'\n"])
    assert run.returncode == 1
    assert "the bytes differ at line 2, column 5:" in run.stdout
    assert "  got:  'two lines\\r\\n'" in run.stdout
    assert "  want: 'two Lines\\r\\n'" in run.stdout
