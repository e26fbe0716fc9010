# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""The package manifests that describe the zip as the repository's release
for the tag vVERSION will serve it: the three files of a winget manifest
(version, default locale, installer) and a Scoop manifest. They are written
from the zip just made, so that their hashes are its hash; manifestcheck
holds them to the channels' rules. A folder handed on (a checked release,
one to publish) may hold only these very bytes: unwritten() names any
other."""
import json
import os
import time

from .facts import (DESCRIPTION, PACKAGE, SCOOP_FILE, WINGET_FILES, WINGET_VERSION, download_url,
                    tag, zip_name)
from .sums import first_difference, sha256


def yaml(value, indent=""):
    """A mapping as YAML lines. Every string is double-quoted, so that YAML
    reads each as the string it is, never as a number or a date."""
    lines = []
    for key, item in value.items():
        if isinstance(item, dict):
            lines += ["%s%s:" % (indent, key)] + yaml(item, indent + "  ")
        elif isinstance(item, list):
            lines.append("%s%s:" % (indent, key))
            for element in item:
                if isinstance(element, dict):
                    nested = yaml(element, indent + "    ")
                    lines += [indent + "  - " + nested[0].lstrip()] + nested[1:]
                else:
                    lines.append("%s  - %s" % (indent, json.dumps(element)))
        else:
            lines.append("%s%s: %s" % (indent, key, json.dumps(item)))
    return lines


def winget(kind, schema, fields):
    """One file of the winget manifest, (its name, its bytes), first line
    naming its schema."""
    fields = dict([("PackageIdentifier", PACKAGE)] + list(fields.items()) +
                  [("ManifestType", kind), ("ManifestVersion", WINGET_VERSION)])
    return WINGET_FILES[kind], (
        "# yaml-language-server: $schema=https://aka.ms/winget-manifest.%s.%s.schema.json\n\n"
        % (schema, WINGET_VERSION) + "\n".join(yaml(fields)) + "\n").encode()


def made(url, version, archive, seconds):
    """The winget and Scoop manifests for the zip at archive, released by
    the repository at url, as {file name: bytes}, in the order they are
    written."""
    owner = url.rsplit("/", 1)[0]
    version_tag = tag(version)
    name = os.path.basename(archive)
    digest = sha256(archive)
    download = download_url(url, version, name)
    files = dict([
        winget("version", "version", {"PackageVersion": version, "DefaultLocale": "en-US"}),
        winget("defaultLocale", "defaultlocale", {
            "PackageVersion": version, "PackageLocale": "en-US",
            "Publisher": "Varkelin developers", "PublisherUrl": owner,
            "PublisherSupportUrl": url + "/issues", "PackageName": "varkelin",
            "PackageUrl": url, "License": "MIT",
            "LicenseUrl": "%s/blob/%s/LICENSE" % (url, version_tag),
            "ShortDescription": DESCRIPTION,
            "Description": DESCRIPTION + " It asks the NT system-information service for "
            "information class 123 and prints the four 32-bit counters in hexadecimal. It exits "
            "with status 1 on every path, by design: scripts read its output, not its status.",
            "Moniker": "varkelin", "Tags": ["memory", "commit-limit", "pagefile", "console"],
            "ReleaseNotesUrl": "%s/releases/tag/%s" % (url, version_tag),
            "Documentations": [{"DocumentLabel": "README",
                                "DocumentUrl": "%s/blob/%s/README.md" % (url, version_tag)}]}),
        winget("installer", "installer", {
            "PackageVersion": version, "InstallerType": "zip", "NestedInstallerType": "portable",
            "NestedInstallerFiles": [{"RelativeFilePath": "varkelin.exe",
                                      "PortableCommandAlias": "varkelin"}],
            # A zip's date, like the entries' times, in UTC.
            "ReleaseDate": time.strftime("%Y-%m-%d", time.gmtime(seconds)),
            # The x86 package is served to x64 and arm64 machines too.
            "Installers": [{"Architecture": "x86", "InstallerUrl": download,
                            "InstallerSha256": digest.upper()}]}),
    ])
    # Scoop refuses a manifest with only a 32bit block on 64-bit Windows, so
    # url and hash are at the top level, where every architecture finds them.
    scoop = {
        "version": version, "description": DESCRIPTION, "homepage": url, "license": "MIT",
        "url": download, "hash": digest, "bin": "varkelin.exe",
        "checkver": {"github": url},
        "autoupdate": {"url": download_url(url, "$version", zip_name("$version")),
                       "hash": {"url": "$baseurl/SHA256SUMS"}},
    }
    files[SCOOP_FILE] = (json.dumps(scoop, indent=4) + "\n").encode()
    return files


def write(folder, url, version, archive, seconds):
    """The manifests made() gives, written into folder; returns their
    paths."""
    paths = []
    for name, data in made(url, version, archive, seconds).items():
        paths.append(os.path.join(folder, name))
        with open(paths[-1], "wb") as f:
            f.write(data)
    return paths


def unwritten(folder, url, version, archive, seconds):
    """(name, what is wrong) for each manifest in folder that is not, byte
    for byte, the one made() gives; those folder lacks are left to the
    caller to name."""
    found = []
    for name, data in made(url, version, archive, seconds).items():
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            continue
        with open(path, "rb") as f:
            held = f.read()
        if held != data:
            found.append((name, "is not the manifest the release writes for its zip, version "
                          "and repository: they part at byte %d" % first_difference(held, data)))
    return found
