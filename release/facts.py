# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""What a release is, each fact stated once: its tag, the names of its
files, where the forge serves them, and the package's identity in winget
and Scoop."""
import re

PROGRAM = "varkelin.exe"
SIGNATURE = PROGRAM + ".p7s"  # the exe's Authenticode signature on its own
SUMS = "SHA256SUMS"

PACKAGE = "VarkelinDevelopers.Varkelin"  # winget's PackageIdentifier, Publisher.Name
WINGET_VERSION = "1.12.0"  # the newest ManifestVersion the community repository accepts
# The winget manifest's files by kind (ManifestType), and the Scoop one.
WINGET_FILES = {"version": PACKAGE + ".yaml", "defaultLocale": PACKAGE + ".locale.en-US.yaml",
                "installer": PACKAGE + ".installer.yaml"}
SCOOP_FILE = "varkelin.json"
MANIFESTS = list(WINGET_FILES.values()) + [SCOOP_FILE]
ZIP_ENTRIES = [PROGRAM, "README.md", "LICENSE"]  # the zip's, in the order the release writes
DESCRIPTION = ("Prints the system-wide memory commitment counters that Windows reports: "
               "available pages, committed pages, commit limit and peak commitment.")

# The repository whose releases serve the downloads.
REPOSITORY = re.compile(r"https://github\.com/[A-Za-z0-9-]+/[A-Za-z0-9._-]+")
# A version as project() gives it.
VERSION = re.compile(r"[0-9]+(?:\.[0-9]+){0,3}")
# No file a release holds comes near this; the zip, the largest, is some
# 50 KB. Anything larger is not a release's, and is refused unread.
LARGEST = 8 * 1024 * 1024


def tag(version):
    """The release's tag: the release workflow publishes only this tag."""
    return "v" + version


def zip_name(version):
    return "varkelin-%s-win32.zip" % version


def buildinfo_name(version):
    return "varkelin-%s.buildinfo" % version


def attestation_name(version):
    """The bundle of the one attestation that covers every file SHA256SUMS
    lists, published beside them."""
    return "varkelin-%s.sigstore.json" % version


def release_names(version):
    """Every file the release of the version may hold: the zip, the exe,
    its signature where it is signed, the manifests where it has a
    repository, the build record, SHA256SUMS, and the attestation's
    bundle."""
    return {zip_name(version), PROGRAM, SIGNATURE, *MANIFESTS, buildinfo_name(version), SUMS,
            attestation_name(version)}


def download_url(repository, version, name):
    """Where the repository's release of the version serves the file."""
    return "%s/releases/download/%s/%s" % (repository, tag(version), name)
