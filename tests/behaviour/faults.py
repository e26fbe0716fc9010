#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Runs the real tool where its output fails (standard output closed, on
/dev/full, into a pipe whose reader has gone) and with a thousand arguments
and an unusual environment, and with --small-stack under a 16 KiB stack
limit. Every run must end with exit status 1, no signal and nothing on
standard error; the unusual runs must print what a plain run prints, counters
aside.

usage: faults.py [--small-stack] -- [RUNNER...] PROGRAM
"""
import os
import re
import resource
import sys

from outcome import exit_problems, require_runner, run, summarise

COUNTER = re.compile(rb"0x[0-9A-F]{8}")


def main():
    command = sys.argv[sys.argv.index("--") + 1:]
    require_runner(command[:-1])
    results = []

    plain = run(command)

    def check(name, result, same_output=False):
        """same_output: the run must print what the plain run printed, the
        counters' digits aside, since the figures move between runs."""
        problems = exit_problems(result)
        if same_output and (COUNTER.sub(b"0x????????", result.stdout) !=
                            COUNTER.sub(b"0x????????", plain.stdout)):
            problems.append("output %r differs from a plain run's %r" % (result.stdout,
                                                                          plain.stdout))
        results.append((name, problems))

    check("plain run", plain)

    check("standard output closed", run(command, None, preexec_fn=lambda: os.close(1)))
    with open("/dev/full", "wb") as full:
        check("standard output on /dev/full", run(command, full))
    reader, writer = os.pipe()
    os.close(reader)
    try:
        # The case proves something only if a write there really fails.
        try:
            os.write(writer, b"x")
            results.append(("pipe whose reader has gone", ["a write to the pipe succeeded"]))
        except BrokenPipeError:
            check("pipe whose reader has gone", run(command, writer))
    finally:
        os.close(writer)

    env = dict(os.environ, LC_ALL="tr_TR.UTF-8", LANG="ja_JP.eucJP", POSIXLY_CORRECT="1",
               VARKELIN="%s%n%x", EMPTY="", LONG="x" * 100000, EQUALS="a=b=c",
               PATH=os.environ.get("PATH", "") + ":/nonexistent")
    arguments = ["-h", "--help", "/?", "%s%n", "", "\u00e9"] + ["arg%d" % i for i in range(994)]
    check("1000 arguments and an unusual environment", run(command + arguments, env=env),
          same_output=True)

    if "--small-stack" in sys.argv[:sys.argv.index("--")]:
        def small_stack():
            resource.setrlimit(resource.RLIMIT_STACK, (16384, 16384))
        check("16 KiB stack limit", run(command, preexec_fn=small_stack), same_output=True)
    return summarise(results)


if __name__ == "__main__":
    sys.exit(main())
