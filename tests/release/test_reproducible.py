# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""The product and its release built twice more, in two folders of
different path lengths and under time zones a day apart: the same bytes
from both. Each exe must be the one under test (--program), and the two
releases, package manifests and all, must be identical, hold what a release
holds, and check out."""
import os

import pytest

from expected import VERSION
from releasing import (REPOSITORY, SOURCE_DIR, assert_release_folder, assert_same_file,
                       assert_zip_holds, release_files)
from running import check_command, option

ZONES = ("Pacific/Kiritimati", "Etc/GMT+12")


@pytest.fixture(scope="module")
def builds(request, work):
    """The two build folders, each built with the release in it."""
    toolchain = option(request, "toolchain")
    # An unsigned release dated by the last commit, whatever the caller's
    # environment says.
    env = {k: v for k, v in os.environ.items()
           if k != "SOURCE_DATE_EPOCH" and not k.startswith("VARKELIN_")}
    env["VARKELIN_REPOSITORY_URL"] = REPOSITORY
    folders = [os.path.join(work, "a"), os.path.join(work, "a-much-longer-folder-name")]
    for folder, zone in zip(folders, ZONES):
        check_command(["cmake", "-S", SOURCE_DIR, "-B", folder,
                       "-DCMAKE_TOOLCHAIN_FILE=" + toolchain, "-DCMAKE_BUILD_TYPE=Release",
                       "-DBUILD_TESTING=OFF"], env=env)
        check_command(["cmake", "--build", folder, "--target", "varkelin", "release"],
                      env=dict(env, TZ=zone))
    return folders


@pytest.mark.parametrize("which", [0, 1], ids=["the first build", "the second build"])
def test_the_exe_is_the_one_under_test(builds, program, which):
    assert_same_file(os.path.join(builds[which], "varkelin.exe"), program)


def test_the_release_holds_a_release(builds):
    assert_release_folder(os.path.join(builds[0], "release"), VERSION, signed=False,
                          manifests=True)


@pytest.mark.parametrize("name", release_files(VERSION, signed=False, manifests=True))
def test_the_two_releases_have_the_same(builds, name):
    a, b = (os.path.join(folder, "release", name) for folder in builds)
    assert_same_file(a, b)


def test_the_zip_holds_the_exe_readme_and_license_stored(builds, program):
    assert_zip_holds(os.path.join(builds[0], "release", release_files(VERSION, False)[0]),
                     program)
