# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Options of the cross-check's module."""


def pytest_addoption(parser):
    group = parser.getgroup("varkelin crosscheck")
    group.addoption("--crosscheck", help="crosscheck.exe")
    group.addoption("--want", choices=("agreed", "disagreed", "could-not-compare"),
                    help="the verdict it must give")
    group.addoption("--because", help="what its verdict's line must say")
    group.addoption("--env", action="append", default=[], help="NAME=VALUE for the tool's run")
    group.addoption("--limit", help="crosscheck.exe's time limit in seconds")
