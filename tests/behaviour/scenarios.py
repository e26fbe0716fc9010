#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Runs the tool over a platform whose answers each case chooses, and compares
the whole of standard output, byte for byte, and the exit status.

usage: scenarios.py --line-end lf|crlf -- [RUNNER...] PROGRAM
"""
import argparse
import os
import sys

from expected import BANNER, ERROR, WARNING, encode, report
from outcome import exit_problems, require_runner, run, summarise

DISTINCT = (0x00000001, 0x0000ABCD, 0x12345678, 0xFEDCBA98)
DISTINCT_ENV = ",".join("%x" % v for v in DISTINCT)

# (name, platform answers, arguments, whether the warning is due, expected
# counters or None for the error line)
CASES = [
    ("6.1 build 7100: no warning", {"VERSION": "6.1.7100"}, [], False, (0, 0, 0, 0)),
    ("6.1 build 7099: warning", {"VERSION": "6.1.7099"}, [], True, (0, 0, 0, 0)),
    ("6.0 with a high build: warning", {"VERSION": "6.0.9999"}, [], True, (0, 0, 0, 0)),
    ("7.0: minor 0 warns", {"VERSION": "7.0.20000"}, [], True, (0, 0, 0, 0)),
    ("6.2 build 7100: no warning", {"VERSION": "6.2.7100"}, [], False, (0, 0, 0, 0)),
    ("5.1: warning", {"VERSION": "5.1.2600"}, [], True, (0, 0, 0, 0)),
    ("failed version query: warning", {"VERSION": "fail"}, [], True, (0, 0, 0, 0)),
    ("four distinct counters in field order, upper case",
     {"VERSION": "6.1.7601", "COUNTERS": DISTINCT_ENV}, [], False, DISTINCT),
    ("largest counters", {"VERSION": "6.1.7601", "COUNTERS": "ffffffff,ffffffff,ffffffff,ffffffff"},
     [], False, (0xFFFFFFFF,) * 4),
    ("positive status fails",
     {"VERSION": "6.1.7601", "STATUS": "1", "COUNTERS": DISTINCT_ENV}, [], False, None),
    ("negative status fails",
     {"VERSION": "6.1.7601", "STATUS": "c0000001", "COUNTERS": DISTINCT_ENV}, [], False, None),
    ("largest negative status fails", {"VERSION": "6.1.7601", "STATUS": "80000000"}, [], False, None),
    ("ntdll.dll missing", {"VERSION": "6.1.7601", "MODULE": "missing"}, [], False, None),
    ("export missing", {"VERSION": "6.1.7601", "EXPORT": "missing"}, [], False, None),
    ("warning then error", {"VERSION": "6.0.6002", "STATUS": "c0000003"}, [], True, None),
    ("arguments change nothing", {"VERSION": "6.1.7601", "COUNTERS": DISTINCT_ENV},
     ["/?", "-h", "--help", "%s%n%x", ""] + ["x"] * 200, False, DISTINCT),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--line-end", choices=("lf", "crlf"), required=True)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()

    require_runner(args.command[:-1])
    base = {k: v for k, v in os.environ.items() if not k.startswith("VARKELIN_")}
    results = []
    for name, answers, arguments, warned, counters in CASES:
        env = dict(base, **{"VARKELIN_" + k: v for k, v in answers.items()})
        result = run(args.command + arguments, env=env)
        text = BANNER + (WARNING if warned else "") + (ERROR if counters is None else report(counters))
        want = encode(text, args.line_end)
        problems = exit_problems(result)
        if result.stdout != want:
            problems.append("stdout %r\n      want %r" % (result.stdout, want))
        results.append((name, problems))
    return summarise(results)


if __name__ == "__main__":
    sys.exit(main())
