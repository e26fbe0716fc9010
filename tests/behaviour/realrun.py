#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Runs the real tool on the real platform (the Linux stand-in, or Wine) and
checks the shape of what it prints: the banner, the warning where the system
reports too old a version, then the counter report or the error line; exit
status 1; nothing on standard error.

usage: realrun.py --line-end lf|crlf [--meminfo] [--warning yes|no] [--error]
                  [--same-as OTHER] -- [RUNNER...] PROGRAM

--warning demands the version warning, or its absence. --error demands the
error line in place of the report, so that with --warning the whole output is
known byte for byte. --same-as OTHER demands exactly the bytes that a run of
OTHER, through the same runner, prints.

With --meminfo (the Linux build), the figures are also checked against
/proc/meminfo: the commit limit exactly, and the peak equal to the committed
figure, since Linux keeps no peak.
"""
import argparse
import os
import re
import sys

from expected import BANNER, ERROR, HEADER, LABELS, WARNING, encode
from outcome import exit_problems, require_runner, run, summarise



def report_pattern(line_end):
    """The class header and four counter lines, each counter captured."""
    end = re.escape(encode("\n", line_end))
    lines = b"".join(b"  " + label.encode() + b": 0x([0-9A-F]{8})" + end for label in LABELS)
    return re.compile(re.escape(encode(HEADER, line_end)) + lines + b"\\Z")


def meminfo_pages(name):
    page = os.sysconf("SC_PAGESIZE")
    with open("/proc/meminfo") as f:
        for line in f:
            key, value = line.split(":", 1)
            if key == name:
                return min(int(value.split()[0]) * 1024 // page, 0xFFFFFFFF)
    raise KeyError(name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--line-end", choices=("lf", "crlf"), required=True)
    parser.add_argument("--meminfo", action="store_true")
    parser.add_argument("--warning", choices=("yes", "no"))
    parser.add_argument("--error", action="store_true")
    parser.add_argument("--same-as")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()

    require_runner(args.command[:-1])
    result = run(args.command)
    out = result.stdout
    print(out.decode(errors="replace"), end="")

    problems = exit_problems(result)
    banner, warning, error = (encode(text, args.line_end) for text in (BANNER, WARNING, ERROR))
    if not out.startswith(banner):
        problems.append("no banner")
    rest = out[len(banner):]
    warned = rest.startswith(warning)
    if warned:
        rest = rest[len(warning):]
    if args.warning and warned != (args.warning == "yes"):
        problems.append("warning %s, want %s" % ("printed" if warned else "missing", args.warning))
    if args.error and rest != error:
        problems.append("want the error line after the banner%s" % (" and warning" if warned else ""))
    match = report_pattern(args.line_end).match(rest)
    if rest != error and not match:
        problems.append("neither the error line nor a well-formed report after the banner")
    if args.same_as:
        other = run(args.command[:-1] + [args.same_as])
        if out != other.stdout:
            problems.append("differs from what %s prints: %r" % (args.same_as, other.stdout))
    if args.meminfo:
        if not match:
            problems.append("the Linux build must report the counters")
        else:
            counters = [int(v, 16) for v in match.groups()]
            if counters[2] != meminfo_pages("CommitLimit"):
                problems.append("MmTotalCommitLimit 0x%08X is not CommitLimit in pages" % counters[2])
            if counters[3] != counters[1]:
                problems.append("MmPeakCommitment differs from MmTotalCommittedPages")
    return summarise([("the real program's output", problems)])


if __name__ == "__main__":
    sys.exit(main())
