# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Options of the modules that check the built files."""


def pytest_addoption(parser):
    parser.addoption("--extra-resource", help="the program with a resource beyond the manifest")
