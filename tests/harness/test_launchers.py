# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""The launchers of the release package in scripts/, as a user runs them:
the package comes from their own tree alone, never from the folder they run
in, which for verify-release is a download's and may hold a release/ of its
own; and they write no bytecode beside it, though nothing tells Python not
to (PYTHONDONTWRITEBYTECODE, which CTest sets for every test, is unset
here); and they run Debian's python3, which has the modules the package
imports from Debian's packages, whatever python3 comes first on PATH. Each
asks for its usage, which the real package prints. A signal that falls as
Python starts, or as manifestcheck, run bare, loads its modules, stops the
command with its status and its line, as one that falls later does, and
one that falls as it exits leaves its status as it was; a reader gone
stops it as SIGPIPE would, saying so, and a stream it was started without
changes nothing. And
scripts/rehearse-release, which a maintainer runs with no build to give the
tests the project's version, gives them the one its tree's CMakeLists.txt
holds."""
import os
import shutil
import signal
import subprocess

import pytest

from running import reader_gone

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LAUNCHERS = ["verify-release", "sign-release", "publish-release", "release-notes"]

# A package of the same name that leaves a mark where it is imported.
HOSTILE = """import os
open(os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "imported"),
     "w").close()
"""


def a_tree(folder):
    """A copy of the scripts and the package, without bytecode."""
    for name in ("scripts", "release"):
        shutil.copytree(os.path.join(SOURCE_DIR, name), folder / name,
                        ignore=shutil.ignore_patterns("__pycache__"))
    return folder


def launch(launcher, cwd, env):
    """launcher --help, run from cwd."""
    return subprocess.run([launcher, "--help"], cwd=cwd, env=env, capture_output=True, text=True,
                          timeout=60)


def assert_usage(ran):
    assert ran.returncode == 0 and ran.stdout.startswith("usage:"), ran.stdout + ran.stderr


@pytest.mark.parametrize("name", LAUNCHERS)
def test_a_release_package_in_the_current_folder_is_not_imported(tmp_path, name):
    (tmp_path / "release").mkdir()
    (tmp_path / "release" / "__init__.py").write_text(HOSTILE)
    ran = launch(os.path.join(SOURCE_DIR, "scripts", name), tmp_path, os.environ)
    assert not (tmp_path / "imported").exists(), "the current folder's release/ was imported"
    assert_usage(ran)


@pytest.mark.parametrize("name", LAUNCHERS)
def test_no_bytecode_is_written_beside_the_package(tmp_path, name):
    # In a copy of the tree, so that a launcher that writes it leaves the
    # source tree clean.
    a_tree(tmp_path)
    env = {k: v for k, v in os.environ.items() if k != "PYTHONDONTWRITEBYTECODE"}
    assert_usage(launch(str(tmp_path / "scripts" / name), tmp_path, env))
    assert [str(path.relative_to(tmp_path)) for path in tmp_path.rglob("*")
            if path.name == "__pycache__" or path.suffix == ".pyc"] == []


# What a python3 first on PATH may be: one without the modules Debian's
# packages give (a pyenv or virtualenv one, say).
ANOTHER_PYTHON = """#!/bin/sh
echo 'the python3 first on PATH ran' >&2
exec /usr/bin/python3 -S "$@"
"""


@pytest.mark.parametrize("name", LAUNCHERS)
def test_a_launcher_runs_debian_s_python3(tmp_path, name):
    (tmp_path / "python3").write_text(ANOTHER_PYTHON)
    (tmp_path / "python3").chmod(0o755)
    ran = launch(os.path.join(SOURCE_DIR, "scripts", name), tmp_path,
                 dict(os.environ, PATH=str(tmp_path) + os.pathsep + os.environ["PATH"]))
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout.startswith("usage: " + name)
    assert ran.stderr == ""


# A user's environment: what a documented command is run with.
USER = {"PATH": os.environ["PATH"], "HOME": os.environ["HOME"], "LANG": "C.UTF-8"}
# Each launcher with arguments it reads without complaint, and how its line
# saying it stopped begins; nothing it is given exists, as nothing is read
# before a signal that fell as it started is acted on.
STOPPED = {"verify-release": (["no-folder"], "could not check: "),
           "sign-release": (["no-folder", "no-out", "--exe-sha256", "0" * 64], "sign-release: "),
           "publish-release": (["--repository", "https://github.com/o/n", "draft", "v0.1",
                                "no-folder"], "publish-release: "),
           "release-notes": (["v0.1"], "release-notes: ")}
SIGNALS = {"SIGHUP": signal.SIGHUP, "SIGINT": signal.SIGINT, "SIGTERM": signal.SIGTERM}
# Loaded as Python starts, from the launcher's PYTHONPATH, before any of the
# package: it sends its own process the signal, as one falls in the first
# tenth of a second.
SIGNALLED = "import os\nos.kill(os.getpid(), %d)\n"


def ends_as_stopped(ran, number, says):
    """A command's run that a signal stopped: its status, and its line
    saying so last, not a traceback nor a death that leaves none."""
    assert ran.returncode == 128 + number, (ran.returncode, ran.stdout + ran.stderr)
    assert (ran.stdout + ran.stderr).splitlines()[-1:] == [says + "stopped by signal %d"
                                                           % number]
    assert "Traceback" not in ran.stdout + ran.stderr


@pytest.mark.parametrize("signame", SIGNALS)
@pytest.mark.parametrize("name", LAUNCHERS)
def test_a_signal_as_python_starts_waits_for_the_package(tmp_path, name, signame):
    tree = a_tree(tmp_path / "tree")
    (tree / "sitecustomize.py").write_text(SIGNALLED % SIGNALS[signame])
    arguments, says = STOPPED[name]
    ran = subprocess.run([str(tree / "scripts" / name)] + arguments, cwd=tmp_path, env=USER,
                         capture_output=True, text=True, timeout=60)
    ends_as_stopped(ran, SIGNALS[signame], says)


# Loaded as Python starts, like SIGNALLED: an object that, when Python
# clears the modules as it exits, sends its process the signal.
SIGNALLED_AT_EXIT = """import os
class Last:
    def __del__(self, kill=os.kill, pid=os.getpid()):
        kill(pid, %d)
last = Last()
"""


@pytest.mark.parametrize("signame", SIGNALS)
def test_a_signal_as_python_exits_leaves_the_status(tmp_path, signame):
    """One that falls once the command is done, as Python exits, is
    ignored, as a second signal is: the status stays the command's."""
    tree = a_tree(tmp_path / "tree")
    (tree / "sitecustomize.py").write_text(SIGNALLED_AT_EXIT % SIGNALS[signame])
    ran = subprocess.run([str(tree / "scripts" / "release-notes"), "--help"], cwd=tmp_path,
                         env=USER, capture_output=True, text=True, timeout=60)
    assert ran.returncode == 0, (ran.returncode, ran.stderr)
    assert ran.stdout.startswith("usage: release-notes")


@pytest.mark.parametrize("signame", SIGNALS)
def test_a_signal_as_manifestcheck_loads_its_modules_waits_for_it(tmp_path, signame):
    """manifestcheck, run bare, from the tree's root: the package holds a
    signal that falls as the modules it imports load (one stands in for
    pefile here) until the command takes it."""
    (tmp_path / "pefile.py").write_text(SIGNALLED % SIGNALS[signame])
    ran = subprocess.run(["/usr/bin/python3", "-B", "-m", "release.manifestcheck", "no-folder"],
                         cwd=SOURCE_DIR, env=dict(USER, PYTHONPATH=str(tmp_path)),
                         capture_output=True, text=True, timeout=60)
    ends_as_stopped(ran, SIGNALS[signame], "manifestcheck: ")


# Each command as a user starts it, and how its lines begin: the launchers,
# and manifestcheck, run bare from the tree's root.
COMMANDS = [([os.path.join(SOURCE_DIR, "scripts", name)], says)
            for name, (_, says) in STOPPED.items()] + [
    (["/usr/bin/python3", "-B", "-m", "release.manifestcheck"], "manifestcheck: ")]


@pytest.mark.parametrize("command, says", COMMANDS, ids=list(STOPPED) + ["manifestcheck"])
def test_its_usage_to_a_reader_gone_ends_as_sigpipe_would(command, says):
    """--help to a reader gone: the status of a stop by SIGPIPE, and the
    line saying why on standard error."""
    ran = reader_gone(command + ["--help"], cwd=SOURCE_DIR, env=USER)
    assert ran.returncode == 128 + signal.SIGPIPE, ran.stderr
    assert ran.stderr.splitlines() == [says + "stopped: its standard output was closed"]


@pytest.mark.parametrize("closed, arguments, status", [
    (1, ["--help"], 0), (2, ["v0.0.0.0.1"], 1)], ids=["standard output", "standard error"])
def test_started_without_a_stream_it_ends_as_it_would(tmp_path, closed, arguments, status):
    """Started with standard output or error closed (>&-), as Python then
    has none: what it would print there is lost, and its status is its
    own."""
    ran = subprocess.run([os.path.join(SOURCE_DIR, "scripts", "release-notes")] + arguments,
                         cwd=tmp_path, env=USER, capture_output=True, text=True, timeout=60,
                         preexec_fn=lambda: os.close(closed))
    assert ran.returncode == status, ran.stdout + ran.stderr
    assert "Traceback" not in ran.stdout + ran.stderr


def test_a_refusal_to_a_reader_gone_ends_as_sigpipe_would(tmp_path):
    """A refusal, said on standard error, to a reader gone."""
    ran = reader_gone([os.path.join(SOURCE_DIR, "scripts", "release-notes"), "v0.0.0.0.1"],
                      "stderr", cwd=tmp_path, env=USER)
    assert (ran.returncode, ran.stdout) == (128 + signal.SIGPIPE, "")


# scripts/rehearse-release over a tree of its own, whose rehearsal module
# says what PROJECT_VERSION it was given: the version is project()'s in the
# tree's CMakeLists.txt, whatever the caller's environment says, and a tree
# without one stops before pytest runs, saying so.
REHEARSAL = """import os
def test_version():
    assert os.environ["PROJECT_VERSION"] == "7.7"
"""


@pytest.mark.parametrize("project, status, says", [
    ("project(varkelin VERSION 7.7 LANGUAGES CXX)\n", 0, "1 passed"),
    ("project(varkelin LANGUAGES CXX)\n", 1, "rehearse-release: {tree}/CMakeLists.txt has no "
     "project(varkelin VERSION ...)\n"),
], ids=["the tree's version", "a tree without one"])
def test_rehearse_release_gives_the_tree_s_version(tmp_path, project, status, says):
    a_tree(tmp_path)
    (tmp_path / "CMakeLists.txt").write_text(project)
    (tmp_path / "tests" / "releaseday").mkdir(parents=True)
    (tmp_path / "tests" / "conftest.py").write_text(
        'def pytest_addoption(parser):\n    parser.addoption("--work")\n')
    (tmp_path / "tests" / "releaseday" / "test_releaseday.py").write_text(REHEARSAL)
    ran = subprocess.run([str(tmp_path / "scripts" / "rehearse-release")], cwd=tmp_path,
                         env=dict(os.environ, PROJECT_VERSION="0.0"), capture_output=True,
                         text=True, timeout=60)
    assert ran.returncode == status, ran.stdout + ran.stderr
    assert says.format(tree=tmp_path) in ran.stdout + ran.stderr
