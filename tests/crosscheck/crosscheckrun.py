#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Runs crosscheck.exe on a tool and checks its verdict: the exit status (0
agreed, 1 disagreed, 2 could not compare), the last line, which starts with
the same words (and, with --because, holds the given reason), nothing on
standard error, and the block it appends to the job summary that
GITHUB_STEP_SUMMARY names: the same verdict first, then what it printed.
Prints what it compared, and the block.

usage: crosscheckrun.py --want agreed|disagreed|could-not-compare [--because TEXT]
                        [--env NAME=VALUE]... -- [RUNNER...] CROSSCHECK TOOL
"""
import argparse
import os
import re
import shutil
import sys
import tempfile

from outcome import require_runner, run, summarise

VERDICTS = {"agreed": 0, "disagreed": 1, "could-not-compare": 2}


def windows_path(path):
    """A path as Windows programs under Wine see it: drive Z: is the root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--want", choices=VERDICTS, required=True)
    parser.add_argument("--because")
    parser.add_argument("--env", action="append", default=[])
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()

    require_runner(args.command[:-2])
    folder = tempfile.mkdtemp()
    summary = os.path.join(folder, "summary.md")
    with open(summary, "w") as f:
        f.write("an earlier step's block\n")
    env = dict(os.environ, GITHUB_STEP_SUMMARY=windows_path(summary),
               **dict(pair.split("=", 1) for pair in args.env))
    result = run(args.command[:-1] + [windows_path(args.command[-1])], env=env)
    out = result.stdout.decode(errors="replace")
    print(out, end="")
    with open(summary, newline="") as f:
        block = f.read()
    shutil.rmtree(folder)
    print("--- the job summary:\n" + block, end="")

    problems = []
    lines = out.splitlines()
    words = args.want.replace("-", " ") + ":"
    if result.returncode != VERDICTS[args.want]:
        problems.append("exit status %d, want %d" % (result.returncode, VERDICTS[args.want]))
    if not lines or not lines[-1].startswith(words):
        problems.append("the last line does not start with %r" % words)
    elif args.because and args.because not in lines[-1]:
        problems.append("the last line does not say %r" % args.because)
    if result.stderr:
        problems.append("stderr %r" % result.stderr[:200])
    # The block follows what was there, verdict first, and holds the lines
    # printed before the verdict.
    heading = re.match(r"an earlier step's block\n### [^\n]*: ([a-z ]+)\r?\n\r?\n\*\*([a-z ]+)\*\*: "
                       r"([^\r\n]*)", block)
    if not heading:
        problems.append("the job summary holds no block after the earlier one")
    elif heading.groups() != (words[:-1], words[:-1], lines[-1][len(words) + 1:] if lines else ""):
        problems.append("the job summary's block says %r" % (heading.groups(),))
    elif not lines or lines[0] not in block:
        problems.append("the job summary's block lacks what was printed")
    return summarise([("crosscheck says " + words[:-1], problems)])


if __name__ == "__main__":
    sys.exit(main())
