# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Options of the behaviour modules."""


def pytest_addoption(parser):
    group = parser.getgroup("varkelin behaviour")
    group.addoption("--meminfo", action="store_true",
                    help="check the figures against /proc/meminfo (the Linux build)")
    group.addoption("--warning", choices=("yes", "no"),
                    help="demand the version warning, or its absence")
    group.addoption("--error", action="store_true",
                    help="demand the error line in place of the report")
    group.addoption("--same-as", help="demand exactly the bytes this other program prints")
    group.addoption("--small-stack", action="store_true",
                    help="also run under a 16 KiB stack limit")
    group.addoption("--cmake", help="the cmake that installs the build")
    group.addoption("--build", help="the build folder to install")
    group.addoption("--prefix", help="the folder to install into")
    group.addoption("--files", nargs="+", help="the files the install must make, program first")
    group.addoption("--document", help="the README or manual page holding the recipe")
    group.addoption("--recipe", help="the recipe's name")
    group.addoption("--stops-without-program", action="store_true",
                    help="demand that the recipe fail, saying so, where the program is not")
