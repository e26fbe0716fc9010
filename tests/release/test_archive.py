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
"""
import io
import os
import subprocess
import tarfile

import pytest

from expected import VERSION
from releasing import (REPOSITORY, SOURCE_DIR, assert_dated, assert_release_folder,
                       assert_same_file, dated_repository, release_command, release_files)
from running import check_command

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
    check_command(["cmake", "-S", tree, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                   "-DBUILD_TESTING=OFF",
                   "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(tree, "cmake", "mingw-i686.cmake")],
                  env=env)
    check_command(["cmake", "--build", build, "--target", "varkelin", "release"], env=env)
    return os.path.join(build, "release")


@pytest.fixture(scope="module")
def env():
    found = {k: v for k, v in os.environ.items()
             if k != "SOURCE_DATE_EPOCH" and not k.startswith(("VARKELIN_", "GIT_"))}
    found["VARKELIN_REPOSITORY_URL"] = REPOSITORY
    return found


@pytest.fixture(scope="module")
def from_checkout(work, env):
    """This commit as git archive gives it, unpacked inside another git
    repository whose one commit is dated otherwise, and a clone of it:
    (the archive, its release, the clone's release, the commit's time)."""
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
    return archive, build_release(archive, env), build_release(clone, env), seconds


def test_the_archive_records_the_commits_time(from_checkout):
    archive, _, _, seconds = from_checkout
    assert recorded_time(archive) == seconds


def test_the_archives_release_is_a_release(from_checkout):
    assert_release_folder(from_checkout[1], VERSION, signed=False, manifests=True)


@pytest.mark.parametrize("name", release_files(VERSION, signed=False, manifests=True))
def test_the_archives_file_is_the_checkouts(from_checkout, name):
    _, made, want, _ = from_checkout
    assert_same_file(os.path.join(want, name), os.path.join(made, name))


def test_dated_by_the_commit_not_the_repository_around_it(from_checkout):
    _, made, _, seconds = from_checkout
    assert_dated(os.path.join(made, release_files(VERSION, False)[0]), seconds)


def test_from_this_archive(work, program, env):
    """Run from a tree that is itself an archive, a release of the exe under
    test is dated by the archive's own record."""
    seconds = recorded_time(SOURCE_DIR)
    assert seconds is not None, \
        "this tree is neither a git checkout nor an archive with its record in cmake/commit-time"
    out = os.path.join(work, "release")
    check_command(release_command(out, VERSION, program), env=env)
    assert_release_folder(out, VERSION, signed=False, manifests=True)
    assert_dated(os.path.join(out, release_files(VERSION, False)[0]), seconds)


# A checkout runs the tests from an archive it makes, and an archive the one
# from itself: the others are not collected at all, rather than skipped.
if is_checkout():
    del test_from_this_archive
else:
    del (test_the_archive_records_the_commits_time, test_the_archives_release_is_a_release,
         test_the_archives_file_is_the_checkouts,
         test_dated_by_the_commit_not_the_repository_around_it)
