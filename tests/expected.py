# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT

"""The tool's texts, written out independently of its source. The version in
the banner is the project's, which the build gives every test as
PROJECT_VERSION."""
import os
import sys

VERSION = os.environ.get("PROJECT_VERSION") or sys.exit(
    "expected.py: set PROJECT_VERSION to the project's version (the build's tests do)")
BANNER = (
    "\n"
    "  Varkelin v" + VERSION + " - .\n"
    "  Reports the system-wide memory commitment counters.\n"
    "  Free software, provided as is, without any warranty.\n"
    "\n"
)
WARNING = ("The system does not meet the requirements. "
           "Windows 7 (build 7100) or later is required.\n")
HEADER = "SystemVarkelin class:\n"
ERROR = "Error: NtQuerySystemInformation call failed.\n"
LABELS = ("MmAvailablePages", "MmTotalCommittedPages", "MmTotalCommitLimit",
          "MmPeakCommitment")


def report(counters):
    return HEADER + "".join(
        "  %s: 0x%08X\n" % (label, value) for label, value in zip(LABELS, counters))


def encode(text, line_end):
    """The bytes a run writes: each character one byte, and on Windows each
    line feed as CR LF."""
    if line_end == "crlf":
        text = text.replace("\n", "\r\n")
    return text.encode("ascii")


def banner_lines(output):
    """As many lines from the start of a run's output as the banner has."""
    return b"".join(output.splitlines(True)[:BANNER.count("\n")])
