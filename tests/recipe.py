#!/usr/bin/env python3
"""Runs a shell recipe from the README over the tool's output and checks what
it prints: one line "<name> <bytes>" per counter, the page count times the
page size, and nothing after the error line.

The recipe is the ```sh block after the line <!-- recipe: NAME -->. It calls
`varkelin`, which here is a stand-in on PATH that prints a given output: that
of one real run of PROGRAM, and fixed samples.

usage: recipe.py README NAME PROGRAM
"""
import os
import re
import subprocess
import sys
import tempfile

from expected import BANNER, ERROR, WARNING, report
from outcome import run, summarise

COUNTER = re.compile(r"^  (Mm\w+): 0x([0-9A-F]{8})$", re.M)


def recipe(readme, name):
    with open(readme) as f:
        text = f.read()
    match = re.search(r"<!-- recipe: %s -->\n```sh\n(.*?)```" % re.escape(name), text, re.S)
    if not match:
        sys.exit("recipe.py: no recipe %r in %s" % (name, readme))
    return match.group(1)


def main():
    readme, name, program = sys.argv[1:4]
    script = recipe(readme, name)
    page = os.sysconf("SC_PAGESIZE")
    # (case, the tool's output, how many counters it holds)
    outputs = [
        ("a real run", run([program]).stdout.decode(), 4),
        ("the smallest and largest counters", BANNER + report((0, 1, 0x12345678, 0xFFFFFFFF)),
         4),
        ("a report after the warning", BANNER + WARNING + report((0xABCDEF, 2, 3, 4)), 4),
        ("the error line", BANNER + ERROR, 0),
    ]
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
            want = "".join("%s %d\n" % (label, int(value, 16) * page) for label, value in found)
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
