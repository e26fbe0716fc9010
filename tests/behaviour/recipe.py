#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Runs a shell recipe from the README or the manual page over the tool's
output and checks what it prints, the page count times the page size:
  to-bytes (README)        one line "<name> <bytes>" per counter, and nothing
                           after the error line;
  commit-limit (man page)  one line "<bytes>" for MmTotalCommitLimit.

In the README the recipe is the ```sh block after the line
<!-- recipe: NAME -->; in the manual page, the literal display after the
comment line .\" recipe: NAME, less each command's "$ " prompt. It calls
`varkelin`, which here is a stand-in on PATH that prints a given output: that
of one real run of PROGRAM, and fixed samples.

usage: recipe.py README|MANUAL-PAGE NAME PROGRAM
"""
import os
import re
import subprocess
import sys
import tempfile

from expected import BANNER, ERROR, LABELS, WARNING, report
from outcome import run, summarise

COUNTER = re.compile(r"^  (Mm\w+): 0x([0-9A-F]{8})$", re.M)


# For each recipe: the counters it reports, each line it prints, and whether
# it copes with the error line (printing nothing).
RECIPES = {
    "to-bytes": (LABELS, "{name} {bytes}\n", True),
    "commit-limit": (("MmTotalCommitLimit",), "{bytes}\n", False),
}


def recipe(path, name):
    with open(path) as f:
        text = f.read()
    if path.endswith(".md"):
        match = re.search(r"<!-- recipe: %s -->\n```sh\n(.*?)```" % re.escape(name), text, re.S)
    else:
        match = re.search(r'^\.\\" recipe: %s\n\.Bd -literal[^\n]*\n(.*?)^\.Ed$' % re.escape(name),
                          text, re.S | re.M)
    if not match:
        sys.exit("recipe.py: no recipe %r in %s" % (name, path))
    script = match.group(1)
    if not path.endswith(".md"):
        script = re.sub(r"^\$ ", "", script, flags=re.M)
    return script


def main():
    path, name, program = sys.argv[1:4]
    script = recipe(path, name)
    labels, line, handles_error = RECIPES[name]
    page = os.sysconf("SC_PAGESIZE")
    # (case, the tool's output, how many counters it holds)
    outputs = [
        ("a real run", run([program]).stdout.decode(), 4),
        ("the smallest and largest counters", BANNER + report((0, 1, 0x12345678, 0xFFFFFFFF)),
         4),
        ("a report after the warning", BANNER + WARNING + report((0xABCDEF, 2, 3, 4)), 4),
    ]
    if handles_error:
        outputs.append(("the error line", BANNER + ERROR, 0))
    results = []
    with tempfile.TemporaryDirectory() as folder:
        printed = os.path.join(folder, "output")
        fake = os.path.join(folder, "varkelin")
        with open(fake, "w") as f:
            f.write("#!/bin/sh\nexec cat '%s'\n" % printed)
        os.chmod(fake, 0o755)
        env = dict(os.environ, PATH=folder + os.pathsep + os.environ["PATH"])
        for case, output, counters in outputs:
            with open(printed, "w") as f:
                f.write(output)
            got = subprocess.run(["sh", "-c", script], env=env, capture_output=True, text=True)
            found = COUNTER.findall(output)
            want = "".join(line.format(name=label, bytes=int(value, 16) * page)
                           for label, value in found if label in labels)
            problems = []
            if len(found) != counters:
                problems.append("the output holds %d counters, want %d" % (len(found), counters))
            if got.returncode != 0 or got.stderr:
                problems.append("status %d, stderr %r" % (got.returncode, got.stderr))
            if got.stdout != want:
                problems.append("printed %r\n      want %r" % (got.stdout, want))
            results.append((case, problems))
    return summarise(results)


if __name__ == "__main__":
    sys.exit(main())
