# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Options of the release modules."""


def pytest_addoption(parser):
    parser.addoption("--toolchain", help="the CMake toolchain file of the Windows build")
    parser.addoption("--compiler", help="the build's C++ compiler, for release.py")
    parser.addoption("--rc-compiler", help="the build's resource compiler, for release.py")
    parser.addoption("--cmake-program", help="the build's cmake, for release.py")
    parser.addoption("--other-exe", help="an exe built from other source")
