# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""`wine-run --stop`, the cleanup of every Wine prefix's fixture, over a
prefix of its own: it passes where it ends the prefix's server, and where
that server had already gone (its 300 s ran out on a loaded machine, or
something else ended it), since nothing is left running either way; it
fails where a server is still running after it."""
import os
import subprocess

import pytest

SERVER = "/usr/lib/wine/wineserver"


@pytest.fixture(scope="module")
def prefix(runner, tmp_path_factory):
    """The environment of a booted prefix with no server left running."""
    top = tmp_path_factory.mktemp("winestop")
    env = dict(os.environ, WINEPREFIX=str(top / "prefix"), HOME=str(top / "home"),
               WINEDEBUG="-all")
    os.mkdir(env["HOME"])
    subprocess.run(runner + ["--boot", "none"], env=env, check=True, timeout=600,
                   stdin=subprocess.DEVNULL)
    subprocess.run([SERVER, "--kill"], env=env, timeout=60)
    yield env
    subprocess.run([SERVER, "--kill"], env=env, timeout=60)


def running(env):
    """Whether a server runs for the prefix: --wait returns at once where
    none does."""
    try:
        subprocess.run([SERVER, "--wait"], env=env, timeout=5, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return True
    return False


# A server that --kill cannot end: the real one, but for --kill.
DEAF = """#!/bin/sh
[ "$1" = --kill ] && exit 0
exec %s "$@"
""" % SERVER


# (whether a server runs when the stop comes, whether --kill reaches it,
# whether the stop passes)
@pytest.mark.parametrize("started, deaf, passes", [
    pytest.param(True, False, True, id="a running server is ended"),
    pytest.param(False, False, True, id="a server already gone: nothing to clean, passes"),
    pytest.param(True, True, False, id="a server left running fails"),
])
def test_stop(runner, prefix, tmp_path, started, deaf, passes):
    env = dict(prefix)
    if deaf:
        server = tmp_path / "wineserver"
        server.write_text(DEAF)
        server.chmod(0o755)
        env["WINESERVER"] = str(server)
    if started:
        subprocess.run([SERVER, "--persistent=300"], env=env, check=True, timeout=60,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        assert running(env), "the server did not start"
    stopped = subprocess.run(runner + ["--stop", "none"], env=env, capture_output=True,
                             text=True, timeout=300)
    assert (stopped.returncode == 0) == passes, stopped.stderr
    assert running(env) == deaf
