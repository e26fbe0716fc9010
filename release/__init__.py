# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""The release tooling: making a release, signing it, publishing it, and
checking a download against its source. A module per concern:

    facts        what a release is: its tag, file names and download URLs
    source       the source tree's version, commit and commit time
    sums         SHA256SUMS: write, check
    record       the build record: write, read, the toolchain's packages
    archive      the zip
    signing      osslsigncode: the settings, sign, attach, remove, verify
    manifests    the winget and Scoop manifests, written
    manifestcheck  the manifests checked against the channels' schemas
    notes        the tag check and the release notes (scripts/release-notes)
    make         the release target's step
    sign         the release workflow's sign step (scripts/sign-release)
    publish      its publish step (scripts/publish-release)
    verify       a user's check of a download (scripts/verify-release)

The last four are the commands; each runs as `python3 -m release.NAME`,
through the launcher in scripts/ or the build's release target.
"""


class Refusal(Exception):
    """What is wrong, in words: the command says it and exits non-zero."""
