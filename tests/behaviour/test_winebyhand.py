# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""The README's command that runs the .exe (--program) under Wine by hand,
as written (docs.py), from a folder laid out as the source tree is, in a
reader's environment with its own home and a scratch folder for mktemp
(TMPDIR): the banner and the error line, exit status 1, and on standard
error only the one line Wine writes as it sets a new prefix up, which the
README quotes."""
import os
import re
import subprocess

from docs import README, command, environment, read
from expected import BANNER, ERROR, encode

WINE_LINE = re.compile(r'wine: configuration in L"[^"]*" has been updated\.')


def test_the_exe_under_wine_by_hand(runner, program, tmp_path):
    tree, scratch, home = (tmp_path / name for name in ("tree", "scratch", "home"))
    for folder in (tree / "build" / "win32", scratch, home):
        folder.mkdir(parents=True)
    os.symlink(program, tree / "build" / "win32" / "varkelin.exe")
    env = environment(str(home), TMPDIR=str(scratch))
    try:
        ran = subprocess.run(["sh", "-c", command(README, "wine")], cwd=tree, env=env,
                             capture_output=True, timeout=600)
    finally:
        # The prefix mktemp made, and its server, go.
        for prefix in scratch.iterdir():
            subprocess.run(["wineserver", "-k"], env=dict(env, WINEPREFIX=str(prefix)),
                           capture_output=True, timeout=120)
    assert ran.returncode == 1, ran.stderr
    assert ran.stdout == encode(BANNER + ERROR, "crlf")
    lines = ran.stderr.decode().splitlines()
    assert lines and all(WINE_LINE.fullmatch(line) for line in lines), lines
    assert 'wine: configuration in L"…" has been updated.' in read(README)
