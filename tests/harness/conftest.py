# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Options of the harness modules."""


def pytest_addoption(parser):
    group = parser.getgroup("varkelin harness")
    group.addoption("--ctest", help="the build's ctest")
    group.addoption("--binary-dir", help="the build's folder")
