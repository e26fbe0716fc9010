#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""manifestcheck.py over a real release and over broken copies of it: the
release, made with VARKELIN_REPOSITORY_URL set, must pass; each copy has one
fault planted in one manifest (or an exe that is not what a portable
package may hold) and must be refused with a line naming that file and the
fault.

usage: manifestfaults.py WORK_DIR PROGRAM.exe VERSION
"""
import json
import os
import shutil
import subprocess
import sys
import time

import pefile

from outcome import summarise
from releasing import MANIFESTS, REPOSITORY, folder_problems, release_command

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "manifestcheck.py")
VERSION_FILE, LOCALE, INSTALLER, SCOOP = MANIFESTS
SECONDS = 1700000000  # the release's time


def scoop_32bit_only(text):
    """The Scoop manifest with url and hash moved into a 32bit block."""
    data = json.loads(text)
    data["architecture"] = {"32bit": {"url": data.pop("url"), "hash": data.pop("hash")}}
    return json.dumps(data, indent=4) + "\n"


def faults(version, date):
    """(fault, file, what to replace, its replacement or a function of the
    file's text, what the checker must say about that file)."""
    quoted = '"%s"' % version
    return [
        ("a misspelt key in the installer manifest", INSTALLER, '\nInstallerType: "zip"',
         '\nInstalerType: "zip"', "InstalerType is not defined by the schema"),
        ("a misspelt key in the locale manifest", LOCALE, "Moniker:", "Monicker:",
         "Monicker is not defined by the schema"),
        ("a misspelt key in the Scoop manifest", SCOOP, '"checkver"', '"checkversion"',
         "checkversion is not defined by the schema"),
        ("another hash than the zip's (winget)", INSTALLER, 'InstallerSha256: "',
         'InstallerSha256: "0', "InstallerSha256 is not the zip's"),
        ("another hash than the zip's (Scoop)", SCOOP, '"hash": "', '"hash": "0',
         "hash is not the zip's"),
        ("a portable file in a folder of the zip", INSTALLER, 'RelativeFilePath: "varkelin.exe"',
         'RelativeFilePath: "bin/varkelin.exe"', "not at the zip's root"),
        ("a portable file the zip lacks", INSTALLER, 'RelativeFilePath: "varkelin.exe"',
         'RelativeFilePath: "varkelin.com"', "varkelin.com is not in the zip"),
        ("a portable file that is no program", INSTALLER, 'RelativeFilePath: "varkelin.exe"',
         'RelativeFilePath: "LICENSE"', "LICENSE is not a PE file"),
        ("another alias", INSTALLER, 'PortableCommandAlias: "varkelin"',
         'PortableCommandAlias: "vk"', "PortableCommandAlias is 'vk'"),
        ("another version (winget)", VERSION_FILE, "PackageVersion: " + quoted,
         'PackageVersion: "%s.1"' % version, "PackageVersion is"),
        ("another version (Scoop)", SCOOP, '"version": ' + quoted,
         '"version": "%s.1"' % version, "version is"),
        ("a version YAML reads as a number", VERSION_FILE, "PackageVersion: " + quoted,
         "PackageVersion: 1.10", "PackageVersion reads as a float"),
        ("a date YAML reads as a date", INSTALLER, 'ReleaseDate: "%s"' % date,
         "ReleaseDate: %s" % date, "ReleaseDate reads as a date"),
        ("a key given twice (winget)", LOCALE, 'Moniker: "varkelin"',
         'Moniker: "varkelin"\nMoniker: "vk"', "key 'Moniker' given twice"),
        ("a key given twice (Scoop)", SCOOP, '"bin": "varkelin.exe",',
         '"bin": "varkelin.exe",\n    "bin": "vk.exe",', "key 'bin' given twice"),
        ("a $schema line for another schema", INSTALLER,
         "winget-manifest.installer.", "winget-manifest.defaultlocale.",
         "want the $schema line"),
        ("a ManifestVersion the community repository refuses", VERSION_FILE,
         'ManifestVersion: "1.12.0"', 'ManifestVersion: "1.13.0"', "ManifestVersion is"),
        ("a download of another file", INSTALLER, "-win32.zip\"", "-win64.zip\"",
         "is not varkelin-%s-win32.zip" % version),
        ("an installer for another architecture", INSTALLER, 'Architecture: "x86"',
         'Architecture: "x64"', "is for 'x64'"),
        ("url and hash in a 32bit block only (Scoop)", SCOOP, None, scoop_32bit_only,
         "no top-level url"),
        ("no autoupdate (Scoop)", SCOOP, None,
         lambda text: json.dumps({k: v for k, v in json.loads(text).items()
                                  if k != "autoupdate"}, indent=4),
         "no autoupdate"),
    ]


def patched(program, folder, name, **fields):
    """A copy of program with header fields changed, as folder/name."""
    pe = pefile.PE(program)
    for field, value in fields.items():
        header = pe.FILE_HEADER if field == "Machine" else pe.OPTIONAL_HEADER
        setattr(header, field, value)
    path = os.path.join(folder, name)
    pe.write(path)
    return path


def check(folder):
    checked = subprocess.run([sys.executable, CHECKER, folder], capture_output=True, text=True)
    return checked.returncode, checked.stdout + checked.stderr


def main():
    work, program, version = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    env = {k: v for k, v in os.environ.items() if not k.startswith("VARKELIN_")}
    env.update(VARKELIN_REPOSITORY_URL=REPOSITORY, SOURCE_DATE_EPOCH=str(SECONDS))
    date = time.strftime("%Y-%m-%d", time.gmtime(SECONDS))

    def release(out, exe):
        made = subprocess.run(release_command(out, version, exe), env=env, capture_output=True,
                              text=True)
        return [] if made.returncode == 0 else ["release.py: %s" % made.stderr.strip()]

    good = os.path.join(work, "good")
    problems = release(good, program)
    if problems:
        return summarise([("a release with manifests", problems)])
    status, said = check(good)
    results = [("a release made with VARKELIN_REPOSITORY_URL passes, and covers them in "
                "SHA256SUMS", ([] if status == 0 else ["refused:\n" + said]) +
                folder_problems(good, version, signed=False, manifests=True))]

    cases = []
    for number, (fault, name, old, new, says) in enumerate(faults(version, date)):
        folder = os.path.join(work, "fault-%d" % number)
        shutil.copytree(good, folder)
        path = os.path.join(folder, name)
        with open(path) as f:
            text = f.read()
        if old is None:
            broken = new(text)
        elif text.count(old) != 1:
            results.append((fault, ["%s holds %r %d times, want once" % (name, old,
                                                                      text.count(old))]))
            continue
        else:
            broken = text.replace(old, new)
        with open(path, "w") as f:
            f.write(broken)
        cases.append((fault, folder, name, says))

    # Programs a portable package may not hold: a release of each, whose
    # manifests are otherwise right.
    gui = pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]
    amd64 = pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]
    for fault, fields, says in (("a portable file that is a windowed program",
                                 {"Subsystem": gui}, "not a console program"),
                                ("a portable file that is not 32-bit", {"Machine": amd64},
                                 "not a 32-bit (i386) program")):
        folder = os.path.join(work, "exe-%d" % len(cases))
        os.makedirs(folder)
        exe = patched(program, folder, "varkelin.exe", **fields)
        problems = release(os.path.join(folder, "release"), exe)
        if problems:
            results.append((fault, problems))
            continue
        cases.append((fault, os.path.join(folder, "release"), INSTALLER, says))
        cases.append((fault + " (Scoop)", os.path.join(folder, "release"), SCOOP, says))

    for fault, folder, name, says in cases:
        status, said = check(folder)
        problems = []
        if status != 1:
            problems.append("exit status %d, want 1" % status)
        if not [line for line in said.splitlines() if line.startswith(name + ": ") and
                says in line]:
            problems.append("no line says %s: ...%s...; it said:\n%s" % (name, says, said))
        results.append(("refused: " + fault, problems))
    return summarise(results)


if __name__ == "__main__":
    sys.exit(main())
