# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""A shell recipe from the README or the manual page (--document), run over
the tool's output: it must print the page count times the page size.
  to-bytes (README)        one line "<name> <bytes>" per counter;
  commit-limit (man page)  one line "<bytes>" for MmTotalCommitLimit.
Over the error line, each prints nothing on standard output, a message on
standard error, and ends with a non-zero status; and each runs the same
under `set -e` with `set -o pipefail`, as a user's script may, since the
tool's own status is 1 on every run. Pasted into an interactive shell, none
may end that shell (the README's once did, with an exit).

In the README the recipe is the block the README names NAME (docs.py); in
the manual page, the literal display after the comment line .\\" recipe:
NAME, less each command's "$ " prompt. The README's runs from the source
tree and calls build/native/varkelin, the manual page's the installed
`varkelin`; here both are a stand-in that prints a given output: that of one
real run of the program, and fixed samples. Where the README's finds no
program it must stop, saying so, rather than print nothing and succeed.
"""
import os
import re
import subprocess

import pytest

from docs import PATH, README, command, environment
from expected import BANNER, ERROR, LABELS, WARNING, report
from running import option, run

COUNTER = re.compile(r"^  (Mm\w+): 0x([0-9A-F]{8})$", re.M)

# For each recipe: the counters it reports, each line it prints, and what it
# says on standard error over the error line.
RECIPES = {
    "to-bytes": (LABELS, "{name} {bytes}\n", "build/native/varkelin: no report: the query failed"),
    "commit-limit": (("MmTotalCommitLimit",), "{bytes}\n", "varkelin: no report"),
}


@pytest.fixture(scope="module")
def recipe(request):
    """The recipe's name and its script."""
    path, name = option(request, "document"), option(request, "recipe")
    with open(path) as f:
        text = f.read()
    if path.endswith(".md"):
        assert name == "to-bytes"
        return name, command(README, "to-bytes")
    match = re.search(r'^\.\\" recipe: %s\n\.Bd -literal[^\n]*\n(.*?)^\.Ed$' % re.escape(name),
                      text, re.S | re.M)
    assert match, "no recipe %r in %s" % (name, path)
    return name, re.sub(r"^\$ ", "", match.group(1), flags=re.M)


@pytest.fixture(scope="module")
def varkelin(tmp_path_factory):
    """A stand-in that prints what the case writes into its output file and
    ends with status 1, as the tool does, as `varkelin` on PATH and as
    build/native/varkelin in the folder the recipes run in; returns that
    file, the environment (a reader's, docs.py, with the stand-in's folder
    first on PATH and a home of its own) and the folder."""
    folder = tmp_path_factory.mktemp("tree")
    (folder / "home").mkdir()
    printed = folder / "output"
    for fake in (folder / "bin" / "varkelin", folder / "build" / "native" / "varkelin"):
        fake.parent.mkdir(parents=True)
        # It ends with 1, as the tool does on every run.
        fake.write_text("#!/bin/sh\ncat '%s'\nexit 1\n" % printed)
        fake.chmod(0o755)
    path = str(folder / "bin") + os.pathsep + PATH
    return printed, environment(str(folder / "home"), PATH=path), str(folder)


# (the tool's output, or None for a real run's; how many counters it holds)
OUTPUTS = [
    pytest.param(None, 4, id="a real run"),
    pytest.param(BANNER + report((0, 1, 0x12345678, 0xFFFFFFFF)), 4,
                 id="the smallest and largest counters"),
    pytest.param(BANNER + WARNING + report((0xABCDEF, 2, 3, 4)), 4,
                 id="a report after the warning"),
]


# How a recipe is run: as pasted into sh, and as the body of a script that
# stops at the first failing command, pipelines included.
SHELLS = {"sh": ["sh", "-c"], "set -e and pipefail": ["bash", "-e", "-o", "pipefail", "-c"]}


@pytest.mark.parametrize("shell", SHELLS.values(), ids=SHELLS.keys())
@pytest.mark.parametrize("output, counters", OUTPUTS)
def test_recipe(program, recipe, varkelin, shell, output, counters):
    name, script = recipe
    labels, line, _ = RECIPES[name]
    if output is None:
        output = run([program]).stdout.decode()
    printed, env, folder = varkelin
    printed.write_text(output)
    got = subprocess.run(shell + [script], env=env, cwd=folder, capture_output=True, text=True)
    found = COUNTER.findall(output)
    page = os.sysconf("SC_PAGESIZE")
    want = "".join(line.format(name=label, bytes=int(value, 16) * page)
                   for label, value in found if label in labels)
    assert len(found) == counters
    assert (got.returncode, got.stderr) == (0, "")
    assert got.stdout == want


@pytest.mark.parametrize("shell", SHELLS.values(), ids=SHELLS.keys())
def test_over_the_error_line_the_recipe_fails_saying_so(recipe, varkelin, shell):
    name, script = recipe
    printed, env, folder = varkelin
    printed.write_text(BANNER + ERROR)
    got = subprocess.run(shell + [script], env=env, cwd=folder, capture_output=True, text=True)
    assert got.returncode != 0 and got.stdout == ""
    assert got.stderr == RECIPES[name][2] + "\n"


def test_pasted_into_a_shell_it_leaves_the_shell_running(recipe, varkelin, tmp_path):
    """The recipe, where it fails (over the error line, and where the
    README's finds no program), read by an interactive shell as pasted
    text, followed by a command of the user's: that still runs."""
    _, script = recipe
    printed, env, folder = varkelin
    printed.write_text(BANNER + ERROR)
    for cwd in (folder, str(tmp_path)):
        got = subprocess.run(["sh", "-i"], input=script + "\necho still here\n", env=env,
                             cwd=cwd, capture_output=True, text=True, timeout=60)
        assert "still here" in got.stdout, got.stderr


@pytest.mark.given("stops_without_program")
def test_the_recipe_stops_without_the_program(recipe, tmp_path):
    """Run where build/native/varkelin is not: a message and a failure, not
    an empty success."""
    _, script = recipe
    (tmp_path / "home").mkdir()
    got = subprocess.run(["sh", "-c", script], cwd=tmp_path, capture_output=True, text=True,
                         env=environment(str(tmp_path / "home")))
    assert got.returncode != 0
    assert got.stdout == "" and got.stderr == "build/native/varkelin: not found; build it first\n"
