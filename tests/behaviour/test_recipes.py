# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""A shell recipe from the README or the manual page (--document), run over
the tool's output: it must print the page count times the page size.
  to-bytes (README)        one line "<name> <bytes>" per counter, and nothing
                           after the error line;
  commit-limit (man page)  one line "<bytes>" for MmTotalCommitLimit.

In the README the recipe is the ```sh block after the line
<!-- recipe: NAME -->; in the manual page, the literal display after the
comment line .\\" recipe: NAME, less each command's "$ " prompt. It calls
`varkelin`, which here is a stand-in on PATH that prints a given output: that
of one real run of the program, and fixed samples.
"""
import os
import re
import subprocess

import pytest

from expected import BANNER, ERROR, LABELS, WARNING, report
from running import option, run

COUNTER = re.compile(r"^  (Mm\w+): 0x([0-9A-F]{8})$", re.M)

# For each recipe: the counters it reports, each line it prints, and whether
# it copes with the error line (printing nothing).
RECIPES = {
    "to-bytes": (LABELS, "{name} {bytes}\n", True),
    "commit-limit": (("MmTotalCommitLimit",), "{bytes}\n", False),
}


@pytest.fixture(scope="module")
def recipe(request):
    """The recipe's name and its script."""
    path, name = option(request, "document"), option(request, "recipe")
    with open(path) as f:
        text = f.read()
    if path.endswith(".md"):
        match = re.search(r"<!-- recipe: %s -->\n```sh\n(.*?)```" % re.escape(name), text, re.S)
    else:
        match = re.search(r'^\.\\" recipe: %s\n\.Bd -literal[^\n]*\n(.*?)^\.Ed$' % re.escape(name),
                          text, re.S | re.M)
    assert match, "no recipe %r in %s" % (name, path)
    script = match.group(1)
    if not path.endswith(".md"):
        script = re.sub(r"^\$ ", "", script, flags=re.M)
    return name, script


@pytest.fixture(scope="module")
def varkelin(tmp_path_factory):
    """A stand-in `varkelin` on PATH that prints what the case writes into
    its output file; returns that file and the environment."""
    folder = tmp_path_factory.mktemp("bin")
    printed = folder / "output"
    fake = folder / "varkelin"
    fake.write_text("#!/bin/sh\nexec cat '%s'\n" % printed)
    fake.chmod(0o755)
    return printed, dict(os.environ, PATH=str(folder) + os.pathsep + os.environ["PATH"])


# (the tool's output, or None for a real run's; how many counters it holds)
OUTPUTS = [
    pytest.param(None, 4, id="a real run"),
    pytest.param(BANNER + report((0, 1, 0x12345678, 0xFFFFFFFF)), 4,
                 id="the smallest and largest counters"),
    pytest.param(BANNER + WARNING + report((0xABCDEF, 2, 3, 4)), 4,
                 id="a report after the warning"),
]


def pytest_generate_tests(metafunc):
    """The outputs each recipe is run over: the error line only for one that
    copes with it."""
    if "output" in metafunc.fixturenames:
        name = metafunc.config.getoption("recipe")
        error = [pytest.param(BANNER + ERROR, 0, id="the error line")]
        metafunc.parametrize("output, counters",
                             OUTPUTS + (error if name in RECIPES and RECIPES[name][2] else []))


def test_recipe(program, recipe, varkelin, output, counters):
    name, script = recipe
    labels, line, _ = RECIPES[name]
    if output is None:
        output = run([program]).stdout.decode()
    printed, env = varkelin
    printed.write_text(output)
    got = subprocess.run(["sh", "-c", script], env=env, capture_output=True, text=True)
    found = COUNTER.findall(output)
    page = os.sysconf("SC_PAGESIZE")
    want = "".join(line.format(name=label, bytes=int(value, 16) * page)
                   for label, value in found if label in labels)
    assert len(found) == counters
    assert (got.returncode, got.stderr) == (0, "")
    assert got.stdout == want
