# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""The package manifests that describe the zip as the repository's release
for the tag vVERSION will serve it: the three files of a winget manifest
(version, default locale, installer) and a Scoop manifest. They are written
from the zip just made, so that their hashes are its hash; manifestcheck
holds them to the channels' rules."""
import json
import os
import time

from .facts import (DESCRIPTION, PACKAGE, SCOOP_FILE, WINGET_FILES, WINGET_VERSION, download_url,
                    tag, zip_name)
from .sums import sha256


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


def write_winget(folder, kind, schema, fields):
    """One file of the winget manifest, first line naming its schema."""
    path = os.path.join(folder, WINGET_FILES[kind])
    fields = dict([("PackageIdentifier", PACKAGE)] + list(fields.items()) +
                  [("ManifestType", kind), ("ManifestVersion", WINGET_VERSION)])
    with open(path, "w") as f:
        f.write("# yaml-language-server: $schema=https://aka.ms/winget-manifest.%s.%s.schema.json"
                "\n\n" % (schema, WINGET_VERSION))
        f.write("\n".join(yaml(fields)) + "\n")
    return path


def write(folder, url, version, archive, seconds):
    """The winget and Scoop manifests for the zip at archive, released by
    the repository at url; returns their paths."""
    owner = url.rsplit("/", 1)[0]
    version_tag = tag(version)
    name = os.path.basename(archive)
    digest = sha256(archive)
    download = download_url(url, version, name)
    paths = [
        write_winget(folder, "version", "version", {"PackageVersion": version,
                                                    "DefaultLocale": "en-US"}),
        write_winget(folder, "defaultLocale", "defaultlocale", {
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
        write_winget(folder, "installer", "installer", {
            "PackageVersion": version, "InstallerType": "zip", "NestedInstallerType": "portable",
            "NestedInstallerFiles": [{"RelativeFilePath": "varkelin.exe",
                                      "PortableCommandAlias": "varkelin"}],
            # A zip's date, like the entries' times, in UTC.
            "ReleaseDate": time.strftime("%Y-%m-%d", time.gmtime(seconds)),
            # The x86 package is served to x64 and arm64 machines too.
            "Installers": [{"Architecture": "x86", "InstallerUrl": download,
                            "InstallerSha256": digest.upper()}]}),
    ]
    # Scoop refuses a manifest with only a 32bit block on 64-bit Windows, so
    # url and hash are at the top level, where every architecture finds them.
    scoop = {
        "version": version, "description": DESCRIPTION, "homepage": url, "license": "MIT",
        "url": download, "hash": digest, "bin": "varkelin.exe",
        "checkver": {"github": url},
        "autoupdate": {"url": download_url(url, "$version", zip_name("$version")),
                       "hash": {"url": "$baseurl/SHA256SUMS"}},
    }
    paths.append(os.path.join(folder, SCOOP_FILE))
    with open(paths[-1], "w") as f:
        f.write(json.dumps(scoop, indent=4) + "\n")
    return paths
