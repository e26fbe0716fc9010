#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""The release made from a source archive, as a forge's "Source code"
download or a distribution's packager gets it (git archive's output, no
.git), with no SOURCE_DATE_EPOCH set.

Run from a git checkout, it makes such an archive of the current commit,
unpacks it inside another git repository whose one commit is dated
otherwise, and builds the release there and in a clone of the same commit:
the two releases must be the same bytes, and dated by that commit, not by
the repository around the archive.

Run from a tree that is itself an archive, it makes a release of the exe
under test and requires it dated by the archive's own record.

usage: archive.py WORK_DIR PROGRAM.exe VERSION
"""
import io
import os
import shutil
import subprocess
import sys
import tarfile

from outcome import command_problems, summarise
from releasing import (REPOSITORY, SOURCE_DIR, date_problems, dated_repository,
                       folder_problems, release_command, release_files, same_problems)

OUTER_COMMIT = 1300000000  # the time of the repository around the archive


def git(*arguments, cwd=SOURCE_DIR):
    return subprocess.run(["git", "-C", cwd] + list(arguments), capture_output=True,
                          check=True).stdout


def is_checkout():
    try:
        top = git("rev-parse", "--show-toplevel").decode().strip()
    except (OSError, subprocess.CalledProcessError):
        return False
    return os.path.realpath(top) == os.path.realpath(SOURCE_DIR)


def recorded_time(tree):
    with open(os.path.join(tree, "cmake", "commit-time")) as f:
        value = "".join(line.strip() for line in f if not line.startswith("#"))
    return int(value) if value.isdigit() else None


def build_release(tree, env):
    """Configures and builds the exe and the release in tree/build."""
    build = os.path.join(tree, "build")
    problems = command_problems(
        ["cmake", "-S", tree, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
         "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(tree, "cmake", "mingw-i686.cmake")], env=env)
    return problems or command_problems(
        ["cmake", "--build", build, "--target", "varkelin", "release"], env=env)


def from_checkout(work, version, env):
    commit = git("rev-parse", "HEAD").decode().strip()
    seconds = int(git("log", "-1", "--format=%ct", commit))
    outer = os.path.join(work, "outer")
    os.makedirs(outer)
    dated_repository(outer, OUTER_COMMIT)
    archive, clone = os.path.join(outer, "varkelin"), os.path.join(work, "clone")
    with tarfile.open(fileobj=io.BytesIO(git("archive", "--format=tar", commit))) as tar:
        tar.extractall(archive)
    git("clone", "-q", SOURCE_DIR, clone, cwd=work)
    git("checkout", "-q", "--detach", commit, cwd=clone)

    results = [("the archive records the commit's time",
                [] if recorded_time(archive) == seconds else
                ["it records %s, want %d" % (recorded_time(archive), seconds)])]
    for tree in (archive, clone):
        results.append(("the release builds in %s" % tree, build_release(tree, env)))
    if any(problems for _, problems in results):
        return results
    made, want = (os.path.join(tree, "build", "release") for tree in (archive, clone))
    results.append(("the archive's release is a release",
                    folder_problems(made, version, signed=False, manifests=True)))
    for name in release_files(version, signed=False, manifests=True):
        results.append(("the archive's %s is the checkout's" % name,
                        same_problems(os.path.join(want, name), os.path.join(made, name))))
    results.append(("the archive's release is dated by the commit, not the repository around it",
                    date_problems(os.path.join(made, release_files(version, False)[0]),
                                  seconds)))
    return results


def from_archive(work, program, version, env):
    seconds = recorded_time(SOURCE_DIR)
    if seconds is None:
        return [("this tree is a git checkout or an archive with its record",
                 ["it is neither: cmake/commit-time holds no time, and git finds no checkout"])]
    out = os.path.join(work, "release")
    problems = command_problems(release_command(out, version, program), env=env)
    if not problems:
        problems = (folder_problems(out, version, signed=False, manifests=True) +
                    date_problems(os.path.join(out, release_files(version, False)[0]), seconds))
    return [("a release from this archive is dated by its record", problems)]


def main():
    work, program, version = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    env = {k: v for k, v in os.environ.items()
           if k != "SOURCE_DATE_EPOCH" and not k.startswith(("VARKELIN_", "GIT_"))}
    env["VARKELIN_REPOSITORY_URL"] = REPOSITORY
    if is_checkout():
        return summarise(from_checkout(work, version, env))
    return summarise(from_archive(work, program, version, env))


if __name__ == "__main__":
    sys.exit(main())
