#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Builds the product and its release twice more, in two folders of
different path lengths and under time zones a day apart, and requires the
same bytes from both: each exe must be the one under test, and the two
releases, package manifests and all, must be identical, hold what a release
holds, and check out.

usage: reproducible.py TOOLCHAIN_FILE WORK_DIR PROGRAM.exe VERSION
"""
import os
import shutil
import sys

from outcome import command_problems, summarise
from releasing import (REPOSITORY, SOURCE_DIR, folder_problems, release_files, same_problems,
                       zip_problems)


def main():
    toolchain, work, program, version = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    # An unsigned release dated by the last commit, whatever the caller's
    # environment says.
    env = {k: v for k, v in os.environ.items()
           if k != "SOURCE_DATE_EPOCH" and not k.startswith("VARKELIN_")}
    env["VARKELIN_REPOSITORY_URL"] = REPOSITORY
    folders = [os.path.join(work, "a"), os.path.join(work, "a-much-longer-folder-name")]
    results = []
    for folder, zone in zip(folders, ("Pacific/Kiritimati", "Etc/GMT+12")):
        problems = command_problems(
            ["cmake", "-S", SOURCE_DIR, "-B", folder, "-DCMAKE_TOOLCHAIN_FILE=" + toolchain,
             "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"], env=env)
        problems = problems or command_problems(
            ["cmake", "--build", folder, "--target", "varkelin", "release"],
            env=dict(env, TZ=zone))
        results.append(("built in %s under TZ=%s" % (folder, zone), problems))
    if any(problems for _, problems in results):
        return summarise(results)

    for folder in folders:
        exe = os.path.join(folder, "varkelin.exe")
        results.append(("%s is the exe under test" % exe, same_problems(program, exe)))
    a, b = (os.path.join(folder, "release") for folder in folders)
    results.append(("%s holds a release, SHA256SUMS covering the rest" % a,
                    folder_problems(a, version, signed=False, manifests=True)))
    names = release_files(version, signed=False, manifests=True)
    for name in names:
        results.append(("the two releases have the same %s" % name,
                        same_problems(os.path.join(a, name), os.path.join(b, name))))
    results.append(("%s holds the exe, README.md and LICENSE, stored" % names[0],
                    zip_problems(os.path.join(a, names[0]), program)))
    return summarise(results)


if __name__ == "__main__":
    sys.exit(main())
