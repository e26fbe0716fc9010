#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Runs crosscheck.exe on a tool and checks its verdict: the exit status (0
agreed, 1 disagreed, 2 could not compare), the last line, which starts with
the same words (and, with --because, holds the given reason), and nothing on
standard error. Prints what it compared.

usage: crosscheckrun.py --want agreed|disagreed|could-not-compare [--because TEXT]
                        [--env NAME=VALUE]... -- [RUNNER...] CROSSCHECK TOOL
"""
import argparse
import os
import sys

from outcome import require_runner, run, summarise

VERDICTS = {"agreed": 0, "disagreed": 1, "could-not-compare": 2}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--want", choices=VERDICTS, required=True)
    parser.add_argument("--because")
    parser.add_argument("--env", action="append", default=[])
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()

    require_runner(args.command[:-2])
    env = dict(os.environ, **dict(pair.split("=", 1) for pair in args.env))
    # The tool's path as Windows sees it: Wine's drive Z: is the root folder.
    tool = "Z:" + os.path.abspath(args.command[-1]).replace("/", "\\")
    result = run(args.command[:-1] + [tool], env=env)
    out = result.stdout.decode(errors="replace")
    print(out, end="")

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
    return summarise([("crosscheck says " + words[:-1], problems)])


if __name__ == "__main__":
    sys.exit(main())
