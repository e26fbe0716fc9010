# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Options and set-ups of the release modules."""
import pytest

from running import option


def pytest_addoption(parser):
    parser.addoption("--toolchain", help="the CMake toolchain file of the Windows build")
    parser.addoption("--compiler", help="the build's C++ compiler, for the build record")
    parser.addoption("--rc-compiler", help="the build's resource compiler, for the build record")
    parser.addoption("--cmake-program", help="the build's cmake, for the build record")
    parser.addoption("--other-exe", help="an exe built from other source")


@pytest.fixture(scope="session")
def build_tools(request):
    """release.make's options for the build's toolchain, as the release target
    gives them, for a whole build record."""
    return ["--compiler", option(request, "compiler"), "--rc-compiler",
            option(request, "rc_compiler"), "--cmake", option(request, "cmake_program")]
