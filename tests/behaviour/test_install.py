# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""cmake --install of a build into an empty folder: the folder then holds
exactly the files named (--files), and the installed program (the first
file) runs from there: banner first, exit status 1, nothing on standard
error."""
import os
import shutil

import pytest

from expected import BANNER, banner_lines, encode
from running import assert_ends_as_the_tool_does, check_command, option, run


@pytest.fixture(scope="module")
def prefix(request):
    folder = option(request, "prefix")
    shutil.rmtree(folder, ignore_errors=True)
    check_command([option(request, "cmake"), "--install", option(request, "build"), "--prefix",
                   folder])
    return folder


def test_the_installed_files(request, prefix):
    found = sorted(os.path.relpath(os.path.join(folder, name), prefix)
                   for folder, _, names in os.walk(prefix) for name in names)
    assert found == sorted(option(request, "files"))


def test_the_installed_program_runs(request, runner, prefix, line_end):
    program = os.path.join(prefix, option(request, "files")[0])
    assert os.access(program, os.X_OK), "%s is missing or not executable" % program
    result = run(runner + [program])
    assert banner_lines(result.stdout) == encode(BANNER, line_end)
    assert_ends_as_the_tool_does(result)
