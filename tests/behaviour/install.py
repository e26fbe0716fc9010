#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Installs a build with cmake --install into an empty folder, checks that
the folder then holds exactly the files named, and runs the installed
program (the first file) from there: banner first, exit status 1, nothing
on standard error.

usage: install.py --cmake CMAKE --build DIR --prefix DIR --files FILE...
                  --line-end lf|crlf -- [RUNNER...]
"""
import argparse
import os
import shutil
import subprocess
import sys

from expected import BANNER, encode
from outcome import exit_problems, require_runner, run, summarise


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--files", nargs="+", required=True)
    parser.add_argument("--line-end", choices=("lf", "crlf"), required=True)
    parser.add_argument("runner", nargs="*")
    args = parser.parse_args()

    require_runner(args.runner)
    shutil.rmtree(args.prefix, ignore_errors=True)
    install = subprocess.run([args.cmake, "--install", args.build, "--prefix", args.prefix],
                             capture_output=True, text=True)
    print(install.stdout + install.stderr, end="")
    if install.returncode != 0:
        return summarise([("cmake --install", ["exit status %d" % install.returncode])])

    found = sorted(os.path.relpath(os.path.join(folder, name), args.prefix)
                   for folder, _, names in os.walk(args.prefix) for name in names)
    problems = []
    if found != sorted(args.files):
        problems.append("installed %s, want %s" % (found, sorted(args.files)))
    results = [("the installed files", problems)]

    program = os.path.join(args.prefix, args.files[0])
    if os.access(program, os.X_OK):
        result = run(args.runner + [program])
        problems = exit_problems(result)
        if not result.stdout.startswith(encode(BANNER, args.line_end)):
            problems.append("no banner: %r" % result.stdout[:200])
    else:
        problems = ["%s is missing or not executable" % program]
    results.append(("the installed program runs", problems))
    return summarise(results)


if __name__ == "__main__":
    sys.exit(main())
