#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Makes unsigned releases of the exe under test and checks the one time
they carry, on every zip entry: SOURCE_DATE_EPOCH when it is set, else the
last commit's; clamped to 1980, the earliest a zip can hold; the same
whatever the time zone; and no release at all when no time can be had,
rather than a guessed one.

usage: releasetime.py WORK_DIR PROGRAM.exe VERSION
"""
import os
import shutil
import subprocess
import sys
import time
import zipfile

from outcome import summarise
from releasing import SOURCE_DIR, folder_problems, release_command, release_files


def last_commit_time():
    return int(subprocess.run(["git", "-C", SOURCE_DIR, "log", "-1", "--format=%ct"],
                              capture_output=True, text=True, check=True).stdout)


# (case, SOURCE_DATE_EPOCH or None, whether git answers, the entries' time
# in seconds since 1970 or None for a refusal, what the refusal must say)
CASES = [
    ("SOURCE_DATE_EPOCH, no git", "1700000000", False, 1700000000, None),
    ("SOURCE_DATE_EPOCH comes before the last commit", "1600000000", True, 1600000000, None),
    ("the last commit's time without SOURCE_DATE_EPOCH", None, True, "commit", None),
    ("SOURCE_DATE_EPOCH before 1980 is clamped", "0", False, 315532800, None),
    ("no time at all: refused", None, False, None, "SOURCE_DATE_EPOCH"),
    ("SOURCE_DATE_EPOCH not a number: refused", "yesterday", True, None, "not a number"),
]


def main():
    work, program, version = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    base = {k: v for k, v in os.environ.items()
            if k != "SOURCE_DATE_EPOCH" and not k.startswith("VARKELIN_SIGN")}
    results = []
    for number, (case, epoch, git, seconds, refusal) in enumerate(CASES):
        out = os.path.join(work, str(number))
        # A zone far from UTC, so that a local time in the zip shows.
        env = dict(base, TZ="Pacific/Kiritimati")
        if epoch is not None:
            env["SOURCE_DATE_EPOCH"] = epoch
        if not git:
            env["GIT_DIR"] = os.path.join(work, "no-such-repository")
        made = subprocess.run(release_command(out, version, program), env=env,
                              capture_output=True, text=True)
        problems = []
        if refusal:
            if made.returncode == 0:
                problems.append("made a release")
            if refusal not in made.stderr:
                problems.append("the refusal does not say %r: %r" % (refusal, made.stderr))
            if os.path.exists(out) and os.listdir(out):
                problems.append("left %s in %s" % (os.listdir(out), out))
        elif made.returncode != 0:
            problems.append("exit status %d: %s" % (made.returncode, made.stderr.strip()))
        else:
            if seconds == "commit":
                seconds = last_commit_time()
            want = time.gmtime(seconds)[:6]
            zip_path = os.path.join(out, release_files(version, signed=False)[0])
            with zipfile.ZipFile(zip_path) as z:
                dates = {e.filename: e.date_time for e in z.infolist()}
            # A zip holds even seconds only.
            want = want[:5] + (want[5] - want[5] % 2,)
            problems += ["%s is dated %s, want %s" % (name, date, want)
                         for name, date in dates.items() if date != want]
            problems += folder_problems(out, version, signed=False)
        results.append((case, problems))
    return summarise(results)


if __name__ == "__main__":
    sys.exit(main())
