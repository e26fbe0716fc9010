# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""scripts/release-notes, which the release workflow runs to refuse a tag
and to write the release notes, over small source trees of each case's
making (CMakeLists.txt and CHANGELOG.md), hostile ones among them, and over
the project's own: it must read the version the build has, CHANGELOG.md
must be in the Keep a Changelog form it reads, and its newest text must
read right once released, whether or not the commit has dated it yet.
"""
import os
import re
import subprocess

import pytest

from expected import VERSION
from releasing import SOURCE_DIR, assert_nothing_raw, script

UNSIGNED = "This release is not signed"

CHANGELOG = """# Changelog

## [Unreleased]

### Added
- Something not released yet.

## [0.3] - 2027-02-01

### Fixed
- The third release's fix.

## [0.2] - 2027-01-01

### Added
- The second release's feature.

[Unreleased]: https://example.invalid/compare/v0.3...HEAD
[0.3]: https://example.invalid/releases/tag/v0.3
"""
NOTES_03 = "### Fixed\n- The third release's fix."

# (project version, CHANGELOG.md, tag, the release folder's files or None,
# the exit status, what the output must hold, what it must not)
CASES = [
    pytest.param("0.3", CHANGELOG, "v0.3", None, 0, NOTES_03, None,
                 id="the tag of the version with its section"),
    pytest.param("0.2", CHANGELOG, "v0.2", None, 0,
                 "### Added\n- The second release's feature.\n", None,
                 id="the notes stop at the link definitions"),
    pytest.param("0.3", CHANGELOG, "v0.3", ["varkelin.exe", "varkelin.exe.p7s"], 0,
                 NOTES_03 + "\n", UNSIGNED, id="a signed release's notes do not call it unsigned"),
    pytest.param("0.3", CHANGELOG, "v0.3", ["varkelin.exe"], 0,
                 NOTES_03 + "\n\n" + UNSIGNED, None, id="an unsigned release's notes say so"),
    pytest.param("0.3", CHANGELOG, "0.3", None, 1, "is not v0.3", None, id="a tag without its v"),
    pytest.param("0.3", CHANGELOG, "v0.2", None, 1, "is not v0.3", None,
                 id="a tag of another version"),
    pytest.param("0.4", CHANGELOG, "v0.4", None, 1, "no section for 0.4", None,
                 id="a version CHANGELOG.md lacks"),
    pytest.param("0.4", CHANGELOG.replace("[Unreleased]", "[0.4]"), "v0.4", None, 1,
                 "no section for 0.4", None, id="a version still under Unreleased"),
    pytest.param("0.3", CHANGELOG.replace("[0.3] - 2027-02-01", "[0.3] - soon"), "v0.3", None,
                 1, "not YYYY-MM-DD", None, id="a section without a date"),
    pytest.param("0.3", CHANGELOG.replace("[0.3] - 2027-02-01", "[0.3] - 20270201"), "v0.3", None,
                 1, "not YYYY-MM-DD", None, id="a date ISO 8601 reads but not as YYYY-MM-DD"),
    pytest.param("0.3", CHANGELOG.replace("[0.3] - 2027-02-01", "[0.3] - 2027-W05-1"), "v0.3",
                 None, 1, "not YYYY-MM-DD", None, id="a week date"),
    pytest.param("0.3", CHANGELOG.replace(NOTES_03, ""), "v0.3", None, 1,
                 "section for 0.3 is empty", None, id="an empty section"),
    pytest.param("0.3", CHANGELOG.replace("\n", "\r\n"), "v0.3", None, 0, NOTES_03 + "\n",
                 "\\r", id="CRLF line ends, as a checkout made on Windows has them"),
]


def run(source, tag, release_dir=None, *options):
    command = script("release-notes") + ["--source", source] + list(options)
    if release_dir:
        command += ["--release-dir", release_dir]
    # The tag after --, as the workflow gives it.
    return subprocess.run(command + ["--", tag], capture_output=True, text=True, timeout=30)


def source_tree(folder, version, changelog):
    (folder / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.25)\n"
        "project(varkelin VERSION %s LANGUAGES CXX)\n" % version)
    (folder / "CHANGELOG.md").write_text(changelog)


def release_dir(folder, files):
    found = folder / "release"
    found.mkdir()
    for name in files:
        (found / name).write_text("")
    return str(found)


@pytest.mark.parametrize("version, changelog, tag, files, status, says, never", CASES)
def test_release_notes(tmp_path, version, changelog, tag, files, status, says, never):
    source_tree(tmp_path, version, changelog)
    made = run(str(tmp_path), tag, files is not None and release_dir(tmp_path, files) or None)
    printed = made.stdout + made.stderr
    assert made.returncode == status, printed
    assert says in printed
    if never:
        assert never not in printed
    if status == 0:
        assert not re.search(r"^(## |\[[^\]]+\]: )", made.stdout, re.M), \
            "the notes run into another section"


@pytest.mark.parametrize("make", [lambda p: None, lambda p: p.write_text("")],
                         ids=["nothing there", "a file"])
def test_a_release_dir_that_is_no_folder_is_refused(tmp_path, make):
    """Notes that say whether it is signed, of a release folder not there,
    would say nothing true."""
    source_tree(tmp_path, "0.3", CHANGELOG)
    make(tmp_path / "release")
    made = run(str(tmp_path), "v0.3", str(tmp_path / "release"))
    assert (made.returncode, made.stdout) == (1, "")
    assert made.stderr == "release-notes: --release-dir %s is not a folder\n" % (
        tmp_path / "release")


def test_a_private_repositorys_notes_say_there_is_no_attestation(tmp_path):
    source_tree(tmp_path, "0.3", CHANGELOG)
    made = run(str(tmp_path), "v0.3", release_dir(tmp_path, ["varkelin.exe.p7s"]),
               "--no-attestation")
    assert made.returncode == 0, made.stderr
    assert made.stdout.endswith("\n\nThis release carries no build provenance attestation: it "
                                "was made in a private repository, where GitHub keeps none.\n")


SIGNED = ["varkelin.exe", "varkelin.exe.p7s"]


def newest_text(changelog):
    """The project's newest notes: those under Unreleased, or, where it is
    empty (on the commit that dates them, as the runbook's first step
    does), the newest dated section's."""
    for section in re.split(r"^## ", changelog, flags=re.M)[1:3]:
        body = re.split(r"^\[[^\]\n]+\]: ", section.partition("\n")[2], flags=re.M)[0].strip()
        if body:
            return body
    pytest.fail("CHANGELOG.md has no text under Unreleased nor in a dated section")


@pytest.mark.parametrize("files", [SIGNED, SIGNED[:1]], ids=["signed", "unsigned"])
def test_the_projects_notes_agree_with_the_release(tmp_path, files):
    """This CHANGELOG.md's newest text, released in a copy: an unsigned
    release's notes promise no signature, and a signed one's do not call it
    unsigned."""
    with open(os.path.join(SOURCE_DIR, "CHANGELOG.md")) as f:
        text = newest_text(f.read())
    source_tree(tmp_path, VERSION, "# Changelog\n\n## [Unreleased]\n\n## [%s] - 2027-01-01\n\n%s\n"
                % (VERSION, text))
    made = run(str(tmp_path), "v" + VERSION, release_dir(tmp_path, files))
    assert made.returncode == 0, made.stderr
    assert made.stdout.startswith(text)
    if files == SIGNED:
        assert UNSIGNED not in made.stdout
    else:
        assert UNSIGNED in made.stdout
        sentences = re.split(r"(?<=[.;:])\s+", made.stdout.replace("\n", " "))
        assert [s for s in sentences if re.search(r"signature|\.p7s", s) and
                not re.search(r"where the release is signed|not signed", s)] == []


def test_it_reads_the_version_the_build_has():
    """The tag of the build's version is refused for nothing but, while the
    version is unreleased, its missing section."""
    made = run(SOURCE_DIR, "v" + VERSION)
    assert "is not v" not in made.stderr


def test_the_changelog_is_in_the_keep_a_changelog_form():
    with open(os.path.join(SOURCE_DIR, "CHANGELOG.md")) as f:
        text = f.read()
    headings = re.findall(r"^## (.*)$", text, re.M)
    assert "\n# Changelog\n" in "\n" + text
    assert headings[:1] == ["[Unreleased]"]
    for heading in headings[1:]:
        assert re.fullmatch(r"\[([0-9.]+)\] - (\d{4}-\d{2}-\d{2})", heading), \
            "a section heading %r is not \"[VERSION] - YYYY-MM-DD\"" % heading
    dates = [heading.rsplit(" ", 1)[-1] for heading in headings[1:]]
    assert dates == sorted(dates, reverse=True), "the releases are not newest first"


def a_link(path):
    with open(str(path) + ".real", "w") as f:
        f.write(CHANGELOG)
    os.symlink(str(path) + ".real", path)


# CHANGELOG.md as no release's notes can be: each refused with a clear
# error, never a traceback or a hang.
@pytest.mark.parametrize("make, says", [
    pytest.param(lambda p: os.mkfifo(p), "is not a regular file", id="a FIFO"),
    pytest.param(lambda p: os.mkdir(p), "is not a regular file", id="a folder"),
    pytest.param(a_link, "cannot open", id="a link"),
    pytest.param(lambda p: open(p, "wb").write(CHANGELOG.encode() + b"\xff\xfe\n"),
                 "is not UTF-8 text", id="bytes that are not UTF-8"),
])
def test_a_changelog_no_release_has_is_refused(tmp_path, make, says):
    source_tree(tmp_path, "0.3", "")
    os.remove(tmp_path / "CHANGELOG.md")
    make(tmp_path / "CHANGELOG.md")
    made = run(str(tmp_path), "v0.3")
    assert made.returncode == 1, made.stdout
    assert says in made.stderr
    assert "Traceback" not in made.stderr


def a_fifo_as(name):
    def make(folder):
        os.remove(folder / name)
        os.mkfifo(folder / name)
    return make


def a_link_as(name):
    def make(folder):
        os.rename(folder / name, folder / (name + ".real"))
        os.symlink(folder / (name + ".real"), folder / name)
    return make


def the_changelog(text):
    def make(folder):
        (folder / "CHANGELOG.md").write_text(text)
    return make


ESCAPES = "- Colour \x1b[31mred\x1b[0m, a title \x1b]0;pwned\x07 and a bell \x07.\n"
COMMANDS = ("::error::injected\n  ::add-mask::secret\n##[warning]old form\n"
            "- an item :: with colons inside\n")


# (the tree as no release's is, what the output must say); each refused or
# printed promptly, with no traceback and nothing raw.
@pytest.mark.parametrize("make, status, says", [
    pytest.param(the_changelog(CHANGELOG.replace(NOTES_03, NOTES_03 + "\n" + "[\n" * 400000)),
                 0, NOTES_03, id="800 KB of lines of ["),
    pytest.param(the_changelog(CHANGELOG.replace(NOTES_03, NOTES_03 + "\n" + ESCAPES)), 0,
                 "red\\x1b[0m, a title \\x1b]0;pwned\\x07", id="escape, OSC and BEL bytes"),
    pytest.param(the_changelog(CHANGELOG.replace(NOTES_03, NOTES_03 + "\n" + COMMANDS)), 0,
                 "\\::error::injected\n  \\::add-mask::secret\n\\##[warning]old form\n- an "
                 "item :: with", id="lines that are workflow commands"),
    pytest.param(a_fifo_as("CMakeLists.txt"), 1, "CMakeLists.txt is not a regular file",
                 id="a FIFO as CMakeLists.txt"),
    pytest.param(a_link_as("CMakeLists.txt"), 1, "cannot open", id="a link as CMakeLists.txt"),
    pytest.param(the_changelog(CHANGELOG.replace("[0.3] - 2027-02-01", "[0x3] - 2027-02-01")),
                 1, "no section for 0.3", id="a section of a version the dot of 0.3 matches"),
    pytest.param(the_changelog(CHANGELOG + "\n" + ("x" * 79 + "\n") * 13200), 1,
                 "is longer than 1 MiB", id="a CHANGELOG.md over 1 MiB"),
])
def test_a_hostile_tree(tmp_path, make, status, says):
    source_tree(tmp_path, "0.3", CHANGELOG)
    make(tmp_path)
    made = run(str(tmp_path), "v0.3")
    assert made.returncode == status, made.stderr
    assert says in made.stdout + made.stderr
    assert "Traceback" not in made.stderr
    assert_nothing_raw(made.stdout + made.stderr)
