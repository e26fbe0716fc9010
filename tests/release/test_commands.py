# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""The release package's commands as processes: how a signal stops each,
how a reader gone does, and how each refuses a zip the release does not
write: with its own status and one line, never a traceback.

A command stopped by SIGINT, SIGTERM or
SIGHUP, or by SIGINT and SIGTERM at once (the second then arrives while the
first is handled), ends with 128 + the first's number and a line saying
so: no traceback, no work folder left, and no program it ran left running.
No timing decides where the signal falls: sign-release, publish-release and
verify-release are stopped by a stand-in for the program they run at that
point (osslsigncode, gh, cmake), which stops its parent, sends it the
signals, lets it go on, and waits to be killed; release-notes and
manifestcheck, which run no program, are started with the signals blocked
and already sent, so that they arrive as the command takes them over.
While the stand-in runs, the command's work folder is there: its owner's
alone, whatever the umask.
"""
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys

import pytest

from expected import VERSION
from releasing import (REPOSITORY, SOURCE_DIR, assert_nothing_raw, buildinfo_name,
                       directory_moved, flagged_encrypted, make_release, read, release_env,
                       script, tag, write_sums, zip_name)
from running import reader_gone, standin

SIGNALS = {"HUP": signal.SIGHUP, "INT": signal.SIGINT, "TERM": signal.SIGTERM}


@pytest.fixture(scope="module")
def release(work, program):
    return make_release(os.path.join(work, "release"), VERSION, program)


def defaults(blocked=(), ignored=()):
    """What the command starts with: the signals' own actions, whatever the
    test runner was started with (nohup, say), but ignored ones ignored, and
    blocked ones blocked; and a umask that leaves what it makes readable by
    all."""
    def start():
        for number in SIGNALS.values():
            signal.signal(number, signal.SIG_IGN if number in ignored else signal.SIG_DFL)
        signal.pthread_sigmask(signal.SIG_BLOCK, blocked)
        os.umask(0o022)
    return start


def stand_in(folder, name, signals, work):
    """folder/name, first on PATH: a stand-in for a program the command
    runs, which stops the command (its parent) while it sends it the
    signals, so that they are all pending as it goes on, and waits; its
    process id in folder/name.pid, and the mode of each folder in the
    folders work names (where the command makes its work folder) in
    folder/name.modes."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\necho $$ >'%s.pid'\nfind %s -mindepth 1 -maxdepth 1 -type d "
                "-printf '%%m %%f\\n' >'%s.modes'\nkill -s STOP $PPID\n%skill -s CONT $PPID\n"
                "exec sleep 120\n" % (path, " ".join("'%s'" % w for w in work), path,
                                       "".join("kill -s %s $PPID\n" % s for s in signals)))
    os.chmod(path, 0o755)
    return folder


def a_source_tree(folder, release):
    """An unpacked source archive of the release's commit, as far as
    verify-release reads one before it builds."""
    with open(os.path.join(release, buildinfo_name(VERSION))) as f:
        commit = [line.split(": ")[1] for line in f.read().splitlines()
                  if line.startswith("Commit: ")][0]
    os.makedirs(os.path.join(folder, "cmake"))
    with open(os.path.join(folder, "CMakeLists.txt"), "w") as f:
        f.write("project(varkelin VERSION %s LANGUAGES CXX)\n" % VERSION)
    with open(os.path.join(folder, "cmake", "commit"), "w") as f:
        f.write(commit + "\n")
    return folder


def sign_release(release, tmp_path):
    """sign-release with signing settings, stopped as it asks osslsigncode
    its version: the checked release is copied into its work folder."""
    for name in ("cert.pem", "key.pem"):
        (tmp_path / name).write_text("not read before the stop\n")
    command = script("sign-release") + [release, str(tmp_path / "out" / "signed"),
                                        "--exe-sha256", hashlib.sha256(read(os.path.join(
                                            release, "varkelin.exe"))).hexdigest()]
    return command, "osslsigncode", dict(VARKELIN_SIGN_CERT=str(tmp_path / "cert.pem"),
                                         VARKELIN_SIGN_KEY=str(tmp_path / "key.pem"))


def publish_release(release, tmp_path):
    """publish-release's draft, stopped at its first gh call, the folder
    checked and copied."""
    (tmp_path / "notes.md").write_text("Notes.\n")
    return (script("publish-release") + ["--repository", release_env()["VARKELIN_REPOSITORY_URL"],
                                         "--notes", str(tmp_path / "notes.md"), "--", "draft",
                                         tag(VERSION), release], "gh", {})


def verify_release(release, tmp_path):
    """verify-release, stopped as it configures the rebuild: the download
    copied, the build's temporary folder made."""
    tree = a_source_tree(str(tmp_path / "source"), release)
    return script("verify-release") + [release, "--source", tree], "cmake", {}


def release_notes(release, tmp_path):
    return script("release-notes") + ["--", tag(VERSION)], None, {}


def manifestcheck(release, tmp_path):
    return ([sys.executable, "-B", "-m", "release.manifestcheck", release], None,
            {"PYTHONPATH": SOURCE_DIR})


# (the command, where its line saying it stopped goes, and how it begins)
COMMANDS = [
    pytest.param(sign_release, "stderr", "sign-release: ", id="sign-release"),
    pytest.param(publish_release, "stderr", "publish-release: ", id="publish-release"),
    pytest.param(verify_release, "stdout", "could not check: ", id="verify-release"),
    pytest.param(release_notes, "stderr", "release-notes: ", id="release-notes"),
    pytest.param(manifestcheck, "stdout", "manifestcheck: ", id="manifestcheck"),
]


@pytest.mark.parametrize("signals", [["INT"], ["TERM"], ["HUP"], ["INT", "TERM"]],
                         ids=["SIGINT", "SIGTERM", "SIGHUP", "SIGINT and SIGTERM at once"])
@pytest.mark.parametrize("command, where, says", COMMANDS)
def test_a_signal_stops_it_leaving_nothing(release, tmp_path, command, where, says, signals):
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    (tmp_path / "out").mkdir()
    line, program, settings = command(release, tmp_path)
    env = release_env(TMPDIR=str(scratch), **settings)
    numbers = [SIGNALS[name] for name in signals]
    if program:
        folder = stand_in(str(tmp_path / "bin"), program, signals,
                          [str(scratch), str(tmp_path / "out")])
        env["PATH"] = folder + os.pathsep + env["PATH"]
    # Where no stand-in sends them, the signals come blocked, and sent.
    stopped = subprocess.Popen(line, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, preexec_fn=defaults([] if program else numbers),
                               cwd=SOURCE_DIR)
    if not program:
        for number in numbers:
            stopped.send_signal(number)
    out, err = stopped.communicate(timeout=120)
    printed = {"stdout": out, "stderr": err}
    assert stopped.returncode == 128 + min(numbers), out + err
    assert printed[where].splitlines()[-1] == says + "stopped by signal %d" % min(numbers)
    assert "Traceback" not in out + err
    assert_nothing_raw(out + err)
    assert list(scratch.iterdir()) == []
    assert list((tmp_path / "out").iterdir()) == []
    if program:
        with pytest.raises(ProcessLookupError):
            os.kill(int(read(os.path.join(folder, program + ".pid"))), 0)
        modes = read(os.path.join(folder, program + ".modes")).decode().splitlines()
        assert modes and [line for line in modes if not line.startswith("700 ")] == [], modes


def test_a_signal_it_was_started_with_ignored_stays_ignored(release):
    """As nohup starts a command: SIGHUP ignored, and here sent too."""
    line, _, settings = manifestcheck(release, None)
    checking = subprocess.Popen(line, env=dict(os.environ, **settings), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                preexec_fn=defaults([signal.SIGHUP], [signal.SIGHUP]))
    checking.send_signal(signal.SIGHUP)
    out, err = checking.communicate(timeout=120)
    assert checking.returncode == 0, out + err
    assert out.endswith(" are right\n")


def with_notes(folder):
    """A source tree whose CHANGELOG.md has the section of VERSION."""
    os.makedirs(folder)
    with open(os.path.join(folder, "CMakeLists.txt"), "w") as f:
        f.write("project(varkelin VERSION %s LANGUAGES CXX)\n" % VERSION)
    with open(os.path.join(folder, "CHANGELOG.md"), "w") as f:
        f.write("# Changelog\n\n## [%s] - 2027-01-01\n\n%s" % (VERSION, "- A change.\n" * 50))
    return folder


# (the command as a user runs it, given the release and a folder of its own,
# with the settings it needs; how its lines begin). Each prints lines of its
# own on standard output: verify-release the first before it rebuilds,
# sign-release, passing an unsigned release on, its last.
READERS = [
    pytest.param(lambda r, t: (script("verify-release") + [r, "--source",
                                                          a_source_tree(t + "/source", r)], {}),
                 "could not check: ", id="verify-release"),
    pytest.param(lambda r, t: (script("sign-release") + [r, t + "/out/signed", "--exe-sha256",
                                                        hashlib.sha256(read(os.path.join(
                                                            r, "varkelin.exe"))).hexdigest(),
                                                        "--allow-unsigned"],
                               {"VARKELIN_REPOSITORY_URL": REPOSITORY}),
                 "sign-release: ", id="sign-release"),
    pytest.param(lambda r, t: (script("release-notes") + ["--source", with_notes(t + "/notes"),
                                                         "--", tag(VERSION)], {}),
                 "release-notes: ", id="release-notes"),
    pytest.param(lambda r, t: (["/usr/bin/python3", "-B", "-m", "release.manifestcheck", r], {}),
                 "manifestcheck: ", id="manifestcheck"),
]


@pytest.mark.parametrize("command, says", READERS)
def test_to_a_reader_gone_it_stops_as_sigpipe_would(release, tmp_path, command, says):
    """Its standard output a pipe whose reader has gone, as `| head -c1`
    leaves it: the status of a stop by SIGPIPE, not one of its verdicts;
    its line saying so on standard error; nothing left behind; and nothing
    more done (no rebuild's cmake run)."""
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    (tmp_path / "bin").mkdir()
    standin(tmp_path / "bin" / "cmake", "exit 1")
    line, settings = command(release, str(tmp_path))
    ran = reader_gone(line, cwd=SOURCE_DIR, env=dict(
        settings, PATH=str(tmp_path / "bin") + os.pathsep + os.environ["PATH"],
        HOME=os.environ["HOME"], LANG="C.UTF-8", TMPDIR=str(scratch),
        LOG=str(tmp_path / "ran")))
    assert ran.returncode == 128 + signal.SIGPIPE, ran.stderr
    assert ran.stderr.splitlines()[-1] == says + "stopped: its standard output was closed"
    assert "Traceback" not in ran.stderr
    assert list(scratch.iterdir()) == []
    assert not (tmp_path / "ran").exists(), "the rebuild began for a reader gone"


# Zips the release does not write, which Python's zipfile reads only so far.
@pytest.mark.parametrize("fault, says", [
    pytest.param(directory_moved, "%s is not a zip the release writes: reading it as one fails"
                 % zip_name(VERSION), id="its directory's offsets before the file"),
    pytest.param(flagged_encrypted, "varkelin.exe in %s is encrypted" % zip_name(VERSION),
                 id="its entries flagged as encrypted"),
])
@pytest.mark.parametrize("command", [sign_release, publish_release, manifestcheck],
                         ids=["sign-release", "publish-release", "manifestcheck"])
def test_a_zip_the_release_does_not_write_is_refused_in_words(release, tmp_path, fault, says,
                                                               command):
    folder = shutil.copytree(release, str(tmp_path / "release"))
    fault(os.path.join(folder, zip_name(VERSION)))
    write_sums(folder)
    (tmp_path / "out").mkdir()
    line, _, settings = command(folder, tmp_path)
    ran = subprocess.run(line, env=release_env(**settings), capture_output=True, text=True,
                         cwd=SOURCE_DIR, timeout=120)
    printed = ran.stdout + ran.stderr
    assert ran.returncode == 1, printed
    assert says in printed
    assert not re.search(r"Traceback|OSError|RuntimeError", printed), printed
    assert_nothing_raw(printed)
