# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Checks the winget and Scoop manifests in a release folder against the
files beside them, as strictly as the channels' community repositories do
and where their schemas leave a fault open.

Each manifest must validate against its channel's own schema (draft-07,
vendored in schemas/), and beyond that: define no key its schema does not
(the winget schemas allow any, so a misspelt key would pass them); give the
zip's SHA-256 and, as the download, the address where the repository's
release of the version serves the zip (the repository given with
--repository, else the one the manifests name as the package's home; for
Scoop, autoupdate's address with $version filled in too); name as the
portable file one at the zip's root that is a 32-bit console PE, with the
alias "varkelin"; carry the version of the zip beside them (its name says
it), as a string, and its release date as a string, not a number or a
date; hold no key twice; start with the $schema line of its schema; and,
for Scoop, have url and hash at the top level, where 64-bit Windows finds
them.

usage, from the source tree's root (-B: no bytecode beside the sources):
    python3 -B -m release.manifestcheck
            [--repository https://github.com/OWNER/NAME] RELEASE-DIR
Exit status 0 when all is right; 1 with one line per problem, naming the
file and the problem.
"""
import argparse
import datetime
import glob
import hashlib
import io
import json
import os
import sys
import zipfile

import jsonschema
import pefile
import yaml

from .facts import SCOOP_FILE, WINGET_FILES, WINGET_VERSION, download_url

SCHEMAS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "schemas")
ALIAS = "varkelin"


class UniqueKeyLoader(yaml.SafeLoader):
    """YAML's safe loader, but a key given twice is an error: plain YAML
    keeps the last value silently."""

    def construct_mapping(self, node, deep=False):
        seen = set()
        for key_node, _ in node.value:
            key = self.construct_object(key_node, deep=deep)
            if key in seen:
                raise yaml.constructor.ConstructorError(
                    None, None, "key %r given twice" % key, key_node.start_mark)
            seen.add(key)
        return super().construct_mapping(node, deep)


def unique_pairs(pairs):
    """json's object hook: a key given twice is an error."""
    keys = [key for key, _ in pairs]
    twice = sorted({key for key in keys if keys.count(key) > 1})
    if twice:
        raise ValueError("key %s given twice" % ", ".join(map(repr, twice)))
    return dict(pairs)


def load_schema(name):
    with open(os.path.join(SCHEMAS, name)) as f:
        return json.load(f)


def alternatives(schema, root):
    """The schemas an instance may meet, with $ref followed and anyOf,
    oneOf and allOf opened up."""
    if "$ref" in schema:
        target = root
        for part in schema["$ref"].lstrip("#/").split("/"):
            target = target[part]
        return alternatives(target, root)
    found = [schema]
    for keyword in ("anyOf", "oneOf", "allOf"):
        for branch in schema.get(keyword, []):
            found += alternatives(branch, root)
    return found


def unknown_keys(instance, schema, root, where=""):
    """The keys of instance, at any depth, that no schema it may meet
    defines. A mapping the schema leaves open (no properties) is not
    looked into."""
    found = []
    options = alternatives(schema, root)
    if isinstance(instance, dict):
        defining = [s for s in options if "properties" in s]
        if not defining:
            return []
        for key, value in instance.items():
            owners = [s for s in defining if key in s["properties"]]
            if not owners:
                found.append("%s%s" % (where, key))
            else:
                found += unknown_keys(value, owners[0]["properties"][key], root,
                                      "%s%s." % (where, key))
    elif isinstance(instance, list):
        for number, element in enumerate(instance):
            for option in options:
                if "items" in option:
                    found += unknown_keys(element, option["items"], root,
                                          "%s%d." % (where.rstrip(".") + "[", number))
                    break
    return found


def schema_problems(data, schema):
    validator = jsonschema.Draft7Validator(schema, format_checker=jsonschema.FormatChecker())
    problems = ["schema: %s%s" % ("/".join(map(str, error.absolute_path)) + ": "
                                  if error.absolute_path else "", error.message)
                for error in sorted(validator.iter_errors(data), key=str)]
    problems += ["%s is not defined by the schema" % key
                 for key in unknown_keys(data, schema, schema)]
    return problems


def dates_and_numbers(data, where=""):
    """Versions and dates that YAML read as something other than text."""
    found = []
    if isinstance(data, dict):
        for key, value in data.items():
            if isinstance(value, (datetime.date, datetime.datetime)):
                found.append("%s%s reads as a date, not a string: quote it" % (where, key))
            elif key.endswith("Version") and not isinstance(value, str):
                found.append("%s%s reads as a %s, not a string: quote it"
                             % (where, key, type(value).__name__))
            else:
                found += dates_and_numbers(value, "%s%s." % (where, key))
    elif isinstance(data, list):
        for element in data:
            found += dates_and_numbers(element, where)
    return found


def portable_problems(archive, path):
    """The file must be at the zip's root and be a 32-bit console PE."""
    if "/" in path or "\\" in path:
        return ["%s is not at the zip's root" % path]
    if path not in archive.namelist():
        return ["%s is not in the zip" % path]
    try:
        pe = pefile.PE(data=archive.read(path), fast_load=True)
    except pefile.PEFormatError as error:
        return ["%s is not a PE file: %s" % (path, error)]
    problems = []
    if pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"]:
        problems.append("%s is not a 32-bit (i386) program" % path)
    if pe.OPTIONAL_HEADER.Subsystem != pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"]:
        problems.append("%s is not a console program" % path)
    return problems


def download_problems(url, want):
    if url != want:
        return ["the download %r is not %s, where the release serves the zip" % (url, want)]
    return []


def check_winget(folder, archive, release, digest):
    """(file, problem) pairs for the winget manifest in folder. release:
    the version, the zip's name and the repository, or None to take the one
    the manifest names."""
    version, zip_name, repository = release
    installers = glob.glob(os.path.join(folder, "*.installer.yaml"))
    if len(installers) != 1:
        return [(folder, "want one winget installer manifest (*.installer.yaml), found %d"
                 % len(installers))]
    package = os.path.basename(installers[0])[:-len(".installer.yaml")]
    found, problems = {}, []
    for kind, file_name in WINGET_FILES.items():
        path = os.path.join(folder, file_name)
        name = os.path.basename(path)
        if not os.path.isfile(path):
            problems.append((name, "missing: the %s manifest of %s" % (kind, package)))
            continue
        schema = load_schema("winget-%s/manifest.%s.%s.json" % (WINGET_VERSION, kind,
                                                                WINGET_VERSION))
        with open(path) as f:
            text = f.read()
        first = text.split("\n", 1)[0]
        if first != "# yaml-language-server: $schema=" + schema["$id"]:
            problems.append((name, "the first line is %r, want the $schema line for %s"
                             % (first, schema["$id"])))
        try:
            data = yaml.load(text, Loader=UniqueKeyLoader)
        except yaml.YAMLError as error:
            problems.append((name, "not YAML: %s" % str(error).replace("\n", " ")))
            continue
        if not isinstance(data, dict):
            problems.append((name, "not a mapping"))
            continue
        problems += [(name, p) for p in dates_and_numbers(data) + schema_problems(data, schema)]
        for key, want in (("ManifestType", kind), ("ManifestVersion", WINGET_VERSION),
                          ("PackageIdentifier", package), ("PackageVersion", version)):
            if data.get(key) != want:
                problems.append((name, "%s is %r, want %r" % (key, data.get(key), want)))
        found[kind] = (name, data)

    if "version" in found and "defaultLocale" in found:
        name, data = found["defaultLocale"]
        if data.get("PackageLocale") != found["version"][1].get("DefaultLocale"):
            problems.append((name, "PackageLocale is not the version manifest's DefaultLocale"))
    if "installer" not in found:
        return problems
    if repository is None and "defaultLocale" in found:
        repository = found["defaultLocale"][1].get("PackageUrl")
    download = download_url(repository, version, zip_name)
    name, data = found["installer"]
    for number, installer in enumerate(data.get("Installers") or []):
        if not isinstance(installer, dict):
            continue
        # Installer-level settings override the manifest's own.
        merged = dict(data, **installer)
        if merged.get("InstallerType") != "zip" or merged.get("NestedInstallerType") != "portable":
            problems.append((name, "installer %d is not a zip holding a portable program"
                             % number))
        if merged.get("Architecture") != "x86":
            problems.append((name, "installer %d is for %r; the exe is x86"
                             % (number, merged.get("Architecture"))))
        if str(merged.get("InstallerSha256", "")).lower() != digest:
            problems.append((name, "installer %d's InstallerSha256 is not the zip's" % number))
        problems += [(name, p) for p in download_problems(merged.get("InstallerUrl"), download)]
        files = merged.get("NestedInstallerFiles") or []
        if len(files) != 1 or not isinstance(files[0], dict):
            problems.append((name, "installer %d names %d portable files, want one"
                             % (number, len(files))))
            continue
        problems += [(name, p) for p in portable_problems(archive,
                                                           files[0].get("RelativeFilePath", ""))]
        if files[0].get("PortableCommandAlias") != ALIAS:
            problems.append((name, "PortableCommandAlias is %r, want %r"
                             % (files[0].get("PortableCommandAlias"), ALIAS)))
    if not data.get("Installers"):
        problems.append((name, "no Installers"))
    # A root-level one is the default of every installer: it must be right
    # too, even where each installer gives its own.
    if "InstallerSha256" in data and str(data["InstallerSha256"]).lower() != digest:
        problems.append((name, "the root-level InstallerSha256 is not the zip's"))
    if not isinstance(data.get("ReleaseDate"), str):
        problems.append((name, "no ReleaseDate"))
    return problems


def check_scoop(folder, archive, release, digest):
    """(file, problem) pairs for the Scoop manifest in folder."""
    version, zip_name, repository = release
    name = SCOOP_FILE
    path = os.path.join(folder, name)
    if not os.path.isfile(path):
        return [(name, "missing: the Scoop manifest")]
    try:
        with open(path) as f:
            data = json.load(f, object_pairs_hook=unique_pairs)
    except ValueError as error:
        return [(name, "not JSON: %s" % error)]
    if not isinstance(data, dict):
        return [(name, "not an object")]
    problems = [(name, p) for p in schema_problems(data, load_schema("scoop/schema.json"))]
    for key in ("url", "hash"):
        if key not in data:
            problems.append((name, "no top-level %s: 64-bit Windows would find no download "
                             "in a manifest with only a 32bit block" % key))
    if "hash" in data and str(data["hash"]).lower().replace("sha256:", "") != digest:
        problems.append((name, "hash is not the zip's"))
    download = download_url(repository or data.get("homepage"), version, zip_name)
    if "url" in data:
        problems += [(name, p) for p in download_problems(data["url"], download)]
    autoupdate = data.get("autoupdate")
    if isinstance(autoupdate, dict) and "url" in autoupdate:
        filled = str(autoupdate["url"]).replace("$version", version)
        if filled != download:
            problems.append((name, "autoupdate's url gives %s for this version, not %s"
                             % (filled, download)))
    if data.get("version") != version:
        problems.append((name, "version is %r, want %r" % (data.get("version"), version)))
    if data.get("bin") != ALIAS + ".exe":
        problems.append((name, "bin is %r, want %r" % (data.get("bin"), ALIAS + ".exe")))
    else:
        problems += [(name, p) for p in portable_problems(archive, data["bin"])]
    for key in ("checkver", "autoupdate"):
        if key not in data:
            problems.append((name, "no %s: a bucket could not follow new releases" % key))
    return problems


def problems(folder, repository=None):
    """(file, problem) pairs for the manifests in folder; none where all is
    right."""
    zips = glob.glob(os.path.join(folder, "varkelin-*-win32.zip"))
    if len(zips) != 1:
        return [(folder, "want one varkelin-VERSION-win32.zip for the manifests to describe, "
                 "found %d" % len(zips))]
    zip_name = os.path.basename(zips[0])
    release = (zip_name[len("varkelin-"):-len("-win32.zip")], zip_name, repository)
    with open(zips[0], "rb") as f:
        data = f.read()
    digest = hashlib.sha256(data).hexdigest()
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        return (check_winget(folder, archive, release, digest) +
                check_scoop(folder, archive, release, digest))


def main():
    parser = argparse.ArgumentParser(prog="python3 -B -m release.manifestcheck")
    parser.add_argument("--repository", help="the repository whose release serves the files")
    parser.add_argument("folder")
    args = parser.parse_args()
    found = problems(args.folder, args.repository)
    for name, problem in found:
        print("%s: %s" % (name, problem))
    if not found:
        print("%s: the manifests are right" % args.folder)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
