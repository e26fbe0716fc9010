#!/usr/bin/env python3
"""Runs the real tool where its output fails (standard output closed, on
/dev/full, into a pipe whose reader has gone) and with a thousand arguments
and an unusual environment. Every run must end with exit status 1, no signal
and nothing on standard error; the unusual runs must print what a plain run
prints, counters aside.

usage: faults.py -- [RUNNER...] PROGRAM
"""
import os
import re
import subprocess
import sys

COUNTER = re.compile(rb"0x[0-9A-F]{8}")


def run(command, stdout, env=None, close_stdout=False):
    return subprocess.run(command, stdout=stdout, stderr=subprocess.PIPE, env=env,
                          stdin=subprocess.DEVNULL, timeout=300,
                          preexec_fn=(lambda: os.close(1)) if close_stdout else None)


def main():
    command = sys.argv[sys.argv.index("--") + 1:]
    results = []

    def check(name, result, problems=()):
        problems = list(problems)
        if result.returncode < 0:
            problems.append("killed by signal %d" % -result.returncode)
        elif result.returncode != 1:
            problems.append("exit status %d, want 1" % result.returncode)
        if result.stderr:
            problems.append("stderr %r" % result.stderr[:200])
        results.append((name, problems))

    plain = run(command, subprocess.PIPE)
    if plain.returncode == 77:
        print(plain.stderr.decode(errors="replace"), end="")
        return 77
    check("plain run", plain)

    check("standard output closed", run(command, None, close_stdout=True))
    with open("/dev/full", "wb") as full:
        check("standard output on /dev/full", run(command, full))
    reader, writer = os.pipe()
    os.close(reader)
    try:
        check("pipe whose reader has gone", run(command, writer))
    finally:
        os.close(writer)

    env = dict(os.environ, LC_ALL="tr_TR.UTF-8", LANG="ja_JP.eucJP", POSIXLY_CORRECT="1",
               VARKELIN="%s%n%x", EMPTY="", LONG="x" * 100000, EQUALS="a=b=c",
               PATH=os.environ.get("PATH", "") + ":/nonexistent")
    arguments = ["-h", "--help", "/?", "%s%n", "", "\u00e9"] + ["arg%d" % i for i in range(994)]
    unusual = run(command + arguments, subprocess.PIPE, env=env)
    problems = []
    if COUNTER.sub(b"0x????????", unusual.stdout) != COUNTER.sub(b"0x????????", plain.stdout):
        problems.append("output %r differs from a plain run's %r" % (unusual.stdout, plain.stdout))
    check("1000 arguments and an unusual environment", unusual, problems)

    failed = 0
    for name, problems in results:
        print(("FAIL " if problems else "ok   ") + name)
        for problem in problems:
            print("    " + problem)
        failed += bool(problems)
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
