# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""What the README tells a user to run against a release, held to what a
release is: Scoop installs from the latest release's manifest, so that
`scoop update` follows new releases, and the offline attestation check names
the one bundle a release publishes."""
import os
import re

from releasing import SCOOP_FILE, SOURCE_DIR

with open(os.path.join(SOURCE_DIR, "README.md")) as f:
    README = f.read()


def commands(start):
    """The README's command lines that start with the words given, with
    continued lines joined."""
    text = README.replace("\\\n", " ")
    return [re.sub(r"\s+", " ", line.strip()) for line in text.splitlines()
            if line.strip().startswith(start)]


def test_scoop_installs_from_the_latest_release():
    urls = [line.split()[2] for line in commands("scoop install http")]
    assert urls == ["https://github.com/<owner>/varkelin/releases/latest/download/" +
                    SCOOP_FILE]


def test_the_offline_attestation_check_names_the_release_bundle():
    offline = [line for line in commands("gh attestation verify") if "--bundle" in line]
    assert offline and all(" --bundle varkelin-<version>.sigstore.json" in line
                           for line in offline)
