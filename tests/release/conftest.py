# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Options of the release modules."""


def pytest_addoption(parser):
    parser.addoption("--toolchain", help="the CMake toolchain file of the Windows build")
