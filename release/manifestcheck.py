# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Checks the winget and Scoop manifests in a release folder against the
files beside them, as strictly as the channels' community repositories do
and where their schemas leave a fault open.

Each manifest must be, byte for byte, the one the release writes
(manifests.py) for the zip beside it, for the repository given with
--repository, else the one its build record names, and at the record's
time: a command, an address or a text the channels' rules allow is still
not the release's. The rules below are a second line.

Each manifest must validate against its channel's own schema (draft-07,
vendored in schemas/), and beyond that: define no key its schema does not
(the winget schemas allow any, so a misspelt key would pass them); give the
zip's SHA-256 and, as the download, the address where the repository's
release of the version serves the zip (the repository given with
--repository, else the one the manifests name as the package's home; for
Scoop, autoupdate's address with $version filled in too); name as the
portable file one at the zip's root that is a 32-bit console PE, with the
alias "varkelin"; carry the version of the zip beside them (its name says
it) and the package's identifier (the files' names say it), as strings,
and its release date as a string, not a number or a date; hold no key
twice; start with the $schema line of its schema; and, for Scoop, have url
and hash at the top level, where 64-bit Windows finds them.

The folder is read as folder.py reads a download (only a release's files,
each a regular file, SHA256SUMS right for each), its zip as archive.py
reads the release's, and each manifest as no larger than a manifest is, as
UTF-8, nested no deeper than Python's stack goes, and as YAML without
anchors or aliases: the release writes none, and aliases nested in a
kilobyte expand to gigabytes for whatever walks what they make.

usage, from the source tree's root (-B: no bytecode beside the sources):
    python3 -B -m release.manifestcheck
            [--repository https://github.com/OWNER/NAME] RELEASE-DIR
Exit status 0 when all is right; 1 with one line per problem, naming the
file and the problem, or with a line saying why the folder is no release.
"""
import argparse
import datetime
import hashlib
import json
import os
import sys

from . import Refusal, Unreleasable, archive, folder, manifests, shown, stopping
from .facts import (MANIFESTS, PACKAGE, SCOOP_FILE, WINGET_FILES, WINGET_VERSION, ZIP_ENTRIES,
                    download_url, zip_name)

try:
    import jsonschema
    import pefile
    import yaml
except ModuleNotFoundError as missing:
    # The launchers run Debian's python3, which has these from its packages.
    sys.exit("manifestcheck: needs Python's %s module (apt-get install python3-%s)"
             % (missing.name, missing.name))

SCHEMAS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "schemas")
ALIAS = "varkelin"
# The release's manifests are some 2 KB each.
LARGEST_MANIFEST = 64 * 1024


class UniqueKeyLoader(yaml.SafeLoader):
    """YAML's safe loader, but a key given twice is an error (plain YAML
    keeps the last value silently), and so is an anchor or an alias."""

    def compose_node(self, parent, index):
        event = self.peek_event()
        if isinstance(event, yaml.AliasEvent) or getattr(event, "anchor", None) is not None:
            raise yaml.composer.ComposerError(None, None, "an anchor or alias, which the "
                                              "release never writes", event.start_mark)
        return super().compose_node(parent, index)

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
            elif str(key).endswith("Version") and not isinstance(value, str):
                found.append("%s%s reads as a %s, not a string: quote it"
                             % (where, key, type(value).__name__))
            else:
                found += dates_and_numbers(value, "%s%s." % (where, key))
    elif isinstance(data, list):
        for element in data:
            found += dates_and_numbers(element, where)
    return found


def portable_problems(entries, path):
    """The file must be at the zip's root and be a 32-bit console PE.
    entries: the zip's, {name: bytes}."""
    if not isinstance(path, str):
        return ["the portable file's name, %r, is not a string" % (path,)]
    if "/" in path or "\\" in path:
        return ["%s is not at the zip's root" % path]
    if path not in entries:
        return ["%s is not in the zip" % path]
    try:
        pe = pefile.PE(data=entries[path], fast_load=True)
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


def manifest_text(path):
    """The manifest's text, and None; or None, and why it has none: missing,
    larger than a manifest is, or not UTF-8. folder.take has copied it, so
    it is a regular file of the caller's."""
    try:
        with open(path, "rb") as f:
            data = f.read(LARGEST_MANIFEST + 1)
    except FileNotFoundError:
        return None, "missing"
    if len(data) > LARGEST_MANIFEST:
        return None, "is larger than %d KiB, which no manifest is" % (LARGEST_MANIFEST // 1024)
    try:
        return data.decode("utf-8"), None
    except UnicodeDecodeError as error:
        return None, "not UTF-8 text (at byte %d)" % error.start


def within_bounds(check):
    """check()'s (data, problems), or no data and the problem, where what it
    reads is nested deeper than Python's stack goes, as no manifest is."""
    try:
        return check()
    except RecursionError:
        return None, ["nested too deep for a manifest"]


def winget_file(folder, kind, version):
    """(its data, or None, and its problems) for one file of the winget
    manifest."""
    text, unread = manifest_text(os.path.join(folder, WINGET_FILES[kind]))
    if unread:
        return None, [unread + (": the %s manifest of %s" % (kind, PACKAGE)
                                if unread == "missing" else "")]
    schema = load_schema("winget-%s/manifest.%s.%s.json" % (WINGET_VERSION, kind,
                                                            WINGET_VERSION))
    problems = []
    first = text.split("\n", 1)[0]
    if first != "# yaml-language-server: $schema=" + schema["$id"]:
        problems.append("the first line is %r, want the $schema line for %s"
                        % (first, schema["$id"]))
    try:
        data = yaml.load(text, Loader=UniqueKeyLoader)
    except yaml.YAMLError as error:
        return None, problems + ["not YAML: %s" % error]
    if not isinstance(data, dict):
        return None, problems + ["not a mapping"]
    problems += dates_and_numbers(data) + schema_problems(data, schema)
    for key, want in (("ManifestType", kind), ("ManifestVersion", WINGET_VERSION),
                      ("PackageIdentifier", PACKAGE), ("PackageVersion", version)):
        if data.get(key) != want:
            problems.append("%s is %r, want %r" % (key, data.get(key), want))
    return data, problems


def check_winget(folder, entries, release, digest):
    """(file, problem) pairs for the winget manifest in folder. entries:
    the zip's, {name: bytes}; release: the version, the zip's name and the
    repository, or None to take the one the manifest names."""
    version, zip_name, repository = release
    found, problems = {}, []
    for kind, name in WINGET_FILES.items():
        data, said = within_bounds(lambda: winget_file(folder, kind, version))
        problems += [(name, problem) for problem in said]
        if data is not None:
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
    installers = data.get("Installers")
    for number, installer in enumerate(installers if isinstance(installers, list) else []):
        if not isinstance(installer, dict):
            continue
        # Installer-level settings override the manifest's own.
        merged = {**data, **installer}
        if merged.get("InstallerType") != "zip" or merged.get("NestedInstallerType") != "portable":
            problems.append((name, "installer %d is not a zip holding a portable program"
                             % number))
        if merged.get("Architecture") != "x86":
            problems.append((name, "installer %d is for %r; the exe is x86"
                             % (number, merged.get("Architecture"))))
        if str(merged.get("InstallerSha256", "")).lower() != digest:
            problems.append((name, "installer %d's InstallerSha256 is not the zip's" % number))
        problems += [(name, p) for p in download_problems(merged.get("InstallerUrl"), download)]
        files = merged.get("NestedInstallerFiles")
        if not isinstance(files, list) or len(files) != 1 or not isinstance(files[0], dict):
            problems.append((name, "installer %d does not name one portable file" % number))
            continue
        problems += [(name, p) for p in portable_problems(entries,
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


def scoop_file(folder, entries, release, digest):
    """(None, problems) for the Scoop manifest in folder."""
    version, zip_name, repository = release
    name = SCOOP_FILE
    text, unread = manifest_text(os.path.join(folder, name))
    if unread:
        return None, [unread + (": the Scoop manifest" if unread == "missing" else "")]
    try:
        data = json.loads(text, object_pairs_hook=unique_pairs)
    except ValueError as error:
        return None, ["not JSON: %s" % error]
    if not isinstance(data, dict):
        return None, ["not an object"]
    problems = schema_problems(data, load_schema("scoop/schema.json"))
    for key in ("url", "hash"):
        if key not in data:
            problems.append("no top-level %s: 64-bit Windows would find no download in a "
                            "manifest with only a 32bit block" % key)
    if "hash" in data and str(data["hash"]).lower().replace("sha256:", "") != digest:
        problems.append("hash is not the zip's")
    download = download_url(repository or data.get("homepage"), version, zip_name)
    if "url" in data:
        problems += download_problems(data["url"], download)
    autoupdate = data.get("autoupdate")
    if isinstance(autoupdate, dict) and "url" in autoupdate:
        filled = str(autoupdate["url"]).replace("$version", version)
        if filled != download:
            problems.append("autoupdate's url gives %s for this version, not %s"
                            % (filled, download))
    if data.get("version") != version:
        problems.append("version is %r, want %r" % (data.get("version"), version))
    if data.get("bin") != ALIAS + ".exe":
        problems.append("bin is %r, want %r" % (data.get("bin"), ALIAS + ".exe"))
    else:
        problems += portable_problems(entries, data["bin"])
    for key in ("checkver", "autoupdate"):
        if key not in data:
            problems.append("no %s: a bucket could not follow new releases" % key)
    return None, problems


def unwritten(folder, version, path, repository, made):
    """(file, problem) for each manifest in folder that is not, byte for
    byte, the one the release writes for the zip at path, for the
    repository (else the one the build record made names) and at the
    record's time."""
    repository = repository or made["Repository"]
    if repository is None:
        return [(name, "is not a manifest the release writes: its build record names no "
                 "repository") for name in MANIFESTS if os.path.exists(os.path.join(folder, name))]
    return manifests.unwritten(folder, repository, version, path, int(made["Time"]))


def problems(folder, version, made, repository=None):
    """(file, problem) pairs for the manifests of the release of the
    version in folder, whose files folder.take has copied there, and whose
    build record is made; none where all is right."""
    name = zip_name(version)
    path = os.path.join(folder, name)
    if not os.path.isfile(path):
        return [(name, "missing: the zip the manifests describe")]
    try:
        entries = archive.read(path, ZIP_ENTRIES)
    except Unreleasable as refusal:
        return [(name, str(refusal))]
    with open(path, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    release = (version, name, repository)
    scoop = within_bounds(lambda: scoop_file(folder, entries, release, digest))[1]
    # The bytes first: what the channels' rules find below is a second line.
    return (unwritten(folder, version, path, repository, made) +
            check_winget(folder, entries, release, digest) +
            [(SCOOP_FILE, problem) for problem in scoop])


def check(args):
    copies = stopping.work_folder("manifestcheck-")
    try:
        release = folder.take(args.folder, copies)
        made = release.record()
    except Refusal as refusal:
        print("manifestcheck: %s" % refusal)
        return 1
    try:
        found = problems(copies, release.version, made, args.repository)
    except Exception as error:  # noqa: BLE001 - never a traceback
        print("manifestcheck: %s: %s" % (type(error).__name__, shown(str(error))))
        return 1
    for name, problem in found:
        print("%s: %s" % (name, shown(problem)))
    if not found:
        print("manifestcheck: the manifests in %s are right" % shown(args.folder))
    return 1 if found else 0


def main():
    parser = argparse.ArgumentParser(prog="python3 -B -m release.manifestcheck")
    parser.add_argument("--repository", help="the repository whose release serves the files")
    parser.add_argument("folder")
    return stopping.command(lambda: check(parser.parse_args()),
                            lambda text: print("manifestcheck: " + text))


if __name__ == "__main__":
    sys.exit(main())
