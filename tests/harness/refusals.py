#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""The test harness's own verdicts, over fakes whose faults are known: a
checker that passes everything proves nothing.

- realrun.py over fake tools: it must refuse the faults named, each for its
  own reason, and pass the one right run.
- wine-run --probe over fake Wine loaders (WINELOADER), or a program
  given in their place: 0 for one that runs, 77 (skip) only for one the
  kernel cannot execute, 1 for one that fails for any other reason.

usage: refusals.py
"""
import os
import stat
import subprocess
import sys
import tempfile

from expected import BANNER, ERROR, WARNING, encode, report
from outcome import summarise

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REALRUN = os.path.join(TESTS, "behaviour", "realrun.py")
WINE_RUN = os.path.join(TESTS, "wine-run")

GOOD = BANNER + report((1, 2, 3, 4))

# (case, realrun.py's options, what the fake prints, its exit status, what
# it writes to standard error, what realrun.py must say, or None for a pass)
REALRUN_CASES = [
    ("a right report passes", [], GOOD, 1, "", None),
    ("--error refuses a report", ["--error"], GOOD, 1, "", "want the error line"),
    ("the error line passes --error", ["--error"], BANNER + ERROR, 1, "", None),
    ("a right report with exit status 0 is refused", [], GOOD, 0, "", "exit status 0, want 1"),
    ("the error line with exit status 0 is refused", ["--error"], BANNER + ERROR, 0, "",
     "exit status 0, want 1"),
    ("a warning where none is due is refused", ["--warning", "no"], BANNER + WARNING + ERROR, 1,
     "", "warning printed, want no"),
    ("a missing warning is refused", ["--warning", "yes"], BANNER + ERROR, 1, "",
     "warning missing, want yes"),
    ("anything on standard error is refused", [], GOOD, 1, "oops", "stderr"),
    ("a report without its banner is refused", [], report((1, 2, 3, 4)), 1, "", "no banner"),
    ("lower-case digits are refused", [], GOOD.replace("0x00000004", "0x0000000a"), 1, "",
     "neither the error line nor a well-formed report"),
]

# (case, the fake's contents, whether it is given to --probe rather than
# named by WINELOADER, the probe's exit status, what its standard error must
# say)
ELF_LIKE = b"\x7fNOT-ELF\x00\x00\x00\x00binary\x00"
RUNS = b"#!/bin/sh\necho wine-8.0\n"
PROBE_CASES = [
    ("a loader that runs: 0", RUNS, False, 0, ""),
    ("a loader the kernel cannot execute: 77 (skip)", ELF_LIKE, False, 77, "Exec format error"),
    ("a loader missing a library: 1, not 77",
     b"#!/bin/sh\necho 'wine: error while loading shared libraries: libwine.so.1' >&2\nexit 127\n",
     False, 1, "error while loading shared libraries"),
    ("no loader at all: 1, not 77", None, False, 1, "fails to start"),
    ("a given program that runs: 0, whatever the loader", RUNS, True, 0, ""),
    ("a given program the kernel cannot execute: 77", ELF_LIKE, True, 77, "Exec format error"),
]


def write(path, data, executable=True):
    with open(path, "wb") as f:
        f.write(data)
    if executable:
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


def main():
    results = []
    with tempfile.TemporaryDirectory() as scratch:
        for number, (case, options, out, status, err, says) in enumerate(REALRUN_CASES):
            output, errors = (os.path.join(scratch, "%d.%s" % (number, kind))
                              for kind in ("out", "err"))
            write(output, encode(out, "lf"), executable=False)
            write(errors, err.encode(), executable=False)
            fake = os.path.join(scratch, "tool-%d" % number)
            write(fake, b"#!/bin/sh\ncat '%s'\ncat '%s' >&2\nexit %d\n"
                  % (output.encode(), errors.encode(), status))
            checked = subprocess.run([sys.executable, REALRUN, "--line-end", "lf"] + options +
                                     ["--", fake], capture_output=True, text=True)
            problems = []
            if says is None and checked.returncode != 0:
                problems.append("refused a right run:\n" + checked.stdout)
            elif says is not None and checked.returncode != 1:
                problems.append("exit status %d, want 1" % checked.returncode)
            elif says is not None and says not in checked.stdout:
                problems.append("does not say %r:\n%s" % (says, checked.stdout))
            results.append(("realrun.py: " + case, problems))

        for number, (case, fake, given, status, says) in enumerate(PROBE_CASES):
            path = os.path.join(scratch, "fake-%d" % number)
            if fake is not None:
                write(path, fake)
            # A given program is asked in place of the loader, which is then
            # one that is not there.
            loader = os.path.join(scratch, "no-such-loader") if given else path
            probe = subprocess.run([WINE_RUN, "--probe"] + ([path] if given else []),
                                   env=dict(os.environ, WINELOADER=loader), capture_output=True,
                                   text=True)
            problems = []
            if probe.returncode != status:
                problems.append("exit status %d, want %d: %s" % (probe.returncode, status,
                                                                probe.stderr))
            if says not in probe.stderr:
                problems.append("standard error does not say %r: %r" % (says, probe.stderr))
            results.append(("wine-run --probe: " + case, problems))
    return summarise(results)


if __name__ == "__main__":
    sys.exit(main())
