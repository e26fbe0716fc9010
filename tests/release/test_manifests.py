# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""release/manifestcheck.py over a real release and over broken copies of
it: the release, made with VARKELIN_REPOSITORY_URL set, must pass, run bare
as a maintainer runs it; each copy has one fault planted in one manifest (or an
exe that is not what a portable package may hold), SHA256SUMS made anew to
match, and must be refused with a line naming that file and the fault. A
table of hostile folders (a zip that is none, a FIFO in its place, a linked
manifest, text that is not UTF-8, nesting and YAML aliases that would stall
it, escape bytes) must each be refused promptly, printing nothing raw.
The release target refuses a repository it cannot name downloads in."""
import json
import os
import re
import shutil
import subprocess
import sys
import time

import pefile
import pytest

from expected import VERSION
from releasing import (ALIAS_BOMB, CHANGED_MANIFESTS, MANIFESTS, OTHER_REPOSITORY, RELEASE_TIME,
                       REPOSITORY, SOURCE_DIR, assert_nothing_raw, assert_release_folder,
                       download_url, edit_record, make_release, read, release_command,
                       release_env, write_sums, zip_name)

VERSION_FILE, LOCALE, INSTALLER, SCOOP = MANIFESTS
DATE = time.strftime("%Y-%m-%d", time.gmtime(RELEASE_TIME))


def scoop_32bit_only(text):
    """The Scoop manifest with url and hash moved into a 32bit block."""
    data = json.loads(text)
    data["architecture"] = {"32bit": {"url": data.pop("url"), "hash": data.pop("hash")}}
    return json.dumps(data, indent=4) + "\n"


def contradicting_hashes(text):
    """The installer manifest with the zip's hash at the root, and another
    in the one installer, which overrides it."""
    digest = re.search(r'InstallerSha256: "(\w+)"', text).group(1)
    return text.replace('InstallerSha256: "%s"' % digest, 'InstallerSha256: "%s"' % ("0" * 64)) \
        .replace("Installers:", 'InstallerSha256: "%s"\nInstallers:' % digest)


def root_hash_wrong(text):
    """The installer manifest with another hash than the zip's at the root,
    the one installer's own still the zip's."""
    return text.replace("Installers:", 'InstallerSha256: "%s"\nInstallers:' % ("0" * 64))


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
        ("a portable file named by a boolean", INSTALLER, 'RelativeFilePath: "varkelin.exe"',
         "RelativeFilePath: true", "the portable file's name, True, is not a string"),
        ("a portable file named by a list", INSTALLER, 'RelativeFilePath: "varkelin.exe"',
         "RelativeFilePath: [varkelin.exe]", "the portable file's name, ['varkelin.exe'], is not"),
        ("two portable files", INSTALLER, '  - RelativeFilePath: "varkelin.exe"',
         '  - RelativeFilePath: "varkelin.exe"\n    PortableCommandAlias: "varkelin"\n'
         '  - RelativeFilePath: "varkelin.exe"', "does not name one portable file"),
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
         "where the release serves"),
        ("an installer for another architecture", INSTALLER, 'Architecture: "x86"',
         'Architecture: "x64"', "is for 'x64'"),
        ("url and hash in a 32bit block only (Scoop)", SCOOP, None, scoop_32bit_only,
         "no top-level url"),
        ("no autoupdate (Scoop)", SCOOP, None,
         lambda text: json.dumps({k: v for k, v in json.loads(text).items()
                                  if k != "autoupdate"}, indent=4),
         "no autoupdate"),
        ("a download from the tag without its v (winget)", INSTALLER,
         "/download/v%s/" % version, "/download/%s/" % version, "where the release serves"),
        ("a download from the tag without its v (Scoop)", SCOOP,
         "/download/v%s/" % version, "/download/%s/" % version, "where the release serves"),
        ("a download from another repository", INSTALLER, "/varkelin-tests/varkelin/releases/",
         "/varkelin-tests/other/releases/", "where the release serves"),
        ("an autoupdate from the tag without its v (Scoop)", SCOOP, "/download/v$version/",
         "/download/$version/", "autoupdate's url gives"),
        ("a release date in another form, which only the schema refuses", INSTALLER,
         'ReleaseDate: "%s"' % date, 'ReleaseDate: "%s"' % time.strftime(
             "%d.%m.%Y", time.gmtime(RELEASE_TIME)), "schema: ReleaseDate"),
        ("an installer for arm64", INSTALLER, 'Architecture: "x86"', 'Architecture: "arm64"',
         "is for 'arm64'"),
        ("an installer's hash that contradicts the root-level one", INSTALLER, None,
         contradicting_hashes, "installer 0's InstallerSha256 is not the zip's"),
        ("a root-level hash not the zip's, the installer's its own", INSTALLER, None,
         root_hash_wrong, "the root-level InstallerSha256 is not the zip's"),
        ("another PackageLocale than the version manifest's DefaultLocale", LOCALE,
         'PackageLocale: "en-US"', 'PackageLocale: "en-GB"',
         "PackageLocale is not the version manifest's DefaultLocale"),
        ("another PackageIdentifier than the files' names", LOCALE,
         'PackageIdentifier: "VarkelinDevelopers.Varkelin"',
         'PackageIdentifier: "VarkelinDevelopers.Other"', "PackageIdentifier is"),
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


def check(folder, *options):
    """The checker run bare, as a maintainer runs it from the source tree's
    root: Debian's python3, nothing set in the environment, and no bytecode
    written beside the sources (-B). Never a traceback, and nothing printed
    raw."""
    checked = subprocess.run(["/usr/bin/python3", "-B", "-m", "release.manifestcheck"] +
                             list(options) + [folder], capture_output=True, text=True, env={},
                             cwd=SOURCE_DIR, timeout=60)
    said = checked.stdout + checked.stderr
    assert "Traceback" not in said
    assert_nothing_raw(said)
    return checked.returncode, said


@pytest.fixture(scope="module")
def good(work, program):
    folder = os.path.join(work, "good")
    make_release(folder, VERSION, program)
    return folder


def test_a_release_with_manifests_covers_them_in_sha256sums(good):
    assert_release_folder(good, VERSION, signed=False, manifests=True)


@pytest.mark.parametrize("options", [[], ["--repository", REPOSITORY]],
                         ids=["the repository the manifests name", "the repository given"])
@pytest.mark.parametrize("name", ["release", "rel[1]"], ids=["a folder", "a folder named rel[1]"])
def test_a_release_made_with_its_repository_passes(good, tmp_path, options, name):
    folder = shutil.copytree(good, str(tmp_path / name))
    status, said = check(folder, *options)
    assert status == 0, said


def test_the_manifests_name_the_download_of_the_tag():
    """What the checker compares with, written out: the tag is v and the
    version."""
    assert download_url(REPOSITORY, VERSION, zip_name(VERSION)) == (
        "https://github.com/varkelin-tests/varkelin/releases/download/v%s/varkelin-%s-win32.zip"
        % (VERSION, VERSION))


def test_another_repository_than_the_one_given_is_refused(good):
    status, said = check(good, "--repository", OTHER_REPOSITORY)
    assert status == 1
    assert "%s: the download" % INSTALLER in said and "%s: the download" % SCOOP in said


def assert_refused(folder, name, says):
    status, said = check(folder)
    assert status == 1, said
    assert [line for line in said.splitlines() if line.startswith(name + ": ") and says in line], \
        "no line says %s: ...%s...; it said:\n%s" % (name, says, said)


@pytest.mark.parametrize("fault, name, old, new, says", [
    pytest.param(*row, id=row[0]) for row in faults(VERSION, DATE)])
def test_a_planted_fault_is_refused(good, tmp_path, fault, name, old, new, says):
    folder = tmp_path / "release"
    shutil.copytree(good, folder)
    path = folder / name
    text = path.read_text()
    if old is None:
        broken = new(text)
    else:
        assert text.count(old) == 1, "%s holds %r %d times, want once" % (name, old,
                                                                         text.count(old))
        broken = text.replace(old, new)
    assert broken != text
    path.write_text(broken)
    write_sums(str(folder))
    assert_refused(str(folder), name, says)


# Manifests changed as the checks above still allow: each is refused as
# not what the release writes, checked for the repository given, as
# publish-release checks them.
@pytest.mark.parametrize("change, name", [pytest.param(change, name, id=what)
                                          for what, name, change in CHANGED_MANIFESTS])
def test_a_manifest_the_release_does_not_write_is_refused(good, tmp_path, change, name):
    folder = shutil.copytree(good, str(tmp_path / "release"))
    change(folder)
    status, said = check(folder, "--repository", REPOSITORY)
    assert status == 1, said
    assert [line for line in said.splitlines() if line.startswith(name + ": is not the manifest "
                                                                  "the release writes")], said


def test_manifests_beside_a_record_that_names_no_repository_are_refused(good, tmp_path):
    """Without --repository, the record says whose release the manifests
    are written for; one that names none has none."""
    folder = shutil.copytree(good, str(tmp_path / "release"))
    edit_record(folder, VERSION, lambda text: re.sub(r"Repository: .*\n", "", text))
    status, said = check(folder)
    assert status == 1, said
    assert sorted(line.split(": ", 1)[0] for line in said.splitlines()
                  if "is not a manifest the release writes: its build record names no "
                  "repository" in line) == sorted(MANIFESTS), said


# Programs a portable package may not hold: a release of each, whose
# manifests are otherwise right.
@pytest.mark.parametrize("fields, says", [
    pytest.param({"Subsystem": pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]},
                 "not a console program", id="a portable file that is a windowed program"),
    pytest.param({"Machine": pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]},
                 "not a 32-bit (i386) program", id="a portable file that is not 32-bit"),
])
@pytest.mark.parametrize("name", [INSTALLER, SCOOP])
def test_a_program_a_portable_package_may_not_hold_is_refused(program, tmp_path, fields, says,
                                                               name):
    exe = patched(program, str(tmp_path), "varkelin.exe", **fields)
    make_release(str(tmp_path / "release"), VERSION, exe)
    assert_refused(str(tmp_path / "release"), name, says)


def replaced(name, data):
    """A change that gives the file other bytes, SHA256SUMS made anew."""
    def change(folder):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data(read(os.path.join(folder, name))))
        write_sums(folder)
    return change


def linked_outside(folder):
    """The locale manifest a link to a file outside the folder."""
    outside = os.path.join(os.path.dirname(folder), "outside.yaml")
    with open(outside, "w") as f:
        f.write("SECRET first line of a file outside\n")
    os.remove(os.path.join(folder, LOCALE))
    os.symlink(outside, os.path.join(folder, LOCALE))


def fifo_zip(folder):
    os.remove(os.path.join(folder, zip_name(VERSION)))
    os.mkfifo(os.path.join(folder, zip_name(VERSION)))




# (what to do to a copy of the release, the file the refusal names, what
# it says)
@pytest.mark.parametrize("change, name, says", [
    pytest.param(replaced(zip_name(VERSION), lambda data: b"PK\x03\x04 but no zip\n"),
                 zip_name(VERSION), "is not a zip the release writes", id="a zip that is none"),
    pytest.param(fifo_zip, "manifestcheck", "is not a regular file", id="a FIFO named as the zip"),
    pytest.param(linked_outside, "manifestcheck", "cannot be opened as a file",
                 id="a manifest linked to a file outside the folder"),
    pytest.param(replaced(LOCALE, lambda data: data + b"Moniker2: \"\xff\xfe\"\n"), LOCALE,
                 "not UTF-8", id="a manifest that is not UTF-8"),
    pytest.param(replaced(SCOOP, lambda data: b"[" * 30000 + b"]" * 30000), SCOOP,
                 "nested too deep", id="JSON nested 30000 deep"),
    pytest.param(replaced(LOCALE, lambda data: data + b"Tags: " + b"[" * 20000 + b"]" * 20000 +
                          b"\n"), LOCALE, "nested too deep", id="YAML nested 20000 deep"),
    pytest.param(replaced(LOCALE, lambda data: data + ALIAS_BOMB.encode()), LOCALE,
                 "an anchor or alias", id="a YAML alias bomb of under 1 KB"),
    pytest.param(replaced(LOCALE, lambda data: data + b'Anchored: &a "x"\n'), LOCALE,
                 "an anchor or alias", id="a YAML anchor"),
    pytest.param(replaced(LOCALE, lambda data: data + b'"\\e[31m\\e]0;title\\a\\n::error::'
                          b'x\\n::add-mask::y": "z"\n'), LOCALE, "is not defined by the schema",
                 id="a key of escape bytes and workflow commands"),
    pytest.param(replaced(INSTALLER, lambda data: data + b"# " + b"x" * 70000 + b"\n"),
                 INSTALLER, "is larger than", id="a manifest of 70 KB"),
    pytest.param(lambda f: os.remove(os.path.join(f, zip_name(VERSION))), zip_name(VERSION),
                 "missing: the zip the manifests describe", id="no zip"),
    pytest.param(lambda f: os.remove(os.path.join(f, LOCALE)), LOCALE,
                 "missing: the defaultLocale manifest", id="no locale manifest"),
])
def test_a_hostile_folder_is_refused(good, tmp_path, change, name, says):
    folder = shutil.copytree(good, str(tmp_path / "release"))
    change(folder)
    status, said = check(folder)
    assert status == 1, said
    assert [line for line in said.splitlines() if line.startswith(name + ": ") and
            says in line], said
    assert "SECRET" not in said


@pytest.mark.parametrize("module", ["yaml", "pefile", "jsonschema"])
def test_a_module_missing_names_the_debian_package(good, module):
    """Debian's python3 without one of the modules the checker imports."""
    checked = subprocess.run(
        [sys.executable, "-B", "-c", "import runpy, sys; sys.modules[%r] = None; runpy.run_module"
         "('release.manifestcheck', run_name='__main__')" % module, good],
        capture_output=True, text=True, cwd=SOURCE_DIR)
    assert checked.returncode != 0
    assert "apt-get install python3-%s" % module in checked.stderr
    assert "Traceback" not in checked.stderr


@pytest.mark.parametrize("url", [REPOSITORY + "/extra", REPOSITORY + "\n", REPOSITORY + "#x",
                                 "http://github.com/varkelin-tests/varkelin"])
def test_the_release_target_refuses_a_repository_it_cannot_name_downloads_in(program, tmp_path,
                                                                           url):
    out = str(tmp_path / "release")
    made = subprocess.run(release_command(out, VERSION, program),
                          env=release_env(VARKELIN_REPOSITORY_URL=url), capture_output=True,
                          text=True)
    assert made.returncode != 0
    assert "is not https://github.com/OWNER/NAME" in made.stderr
    assert not os.path.exists(out)
