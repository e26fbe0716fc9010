# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""The commands of the README, the download check by hand and the
maintainers' guide (docs.py): every fenced block of the three, each read
whole, keeps the rule docs.py states, and a block planted in a copy of the
guide's text that breaks it is found; every name is run by some test of the
suite; and those a Linux machine runs without the Windows build run here,
as written, in a copy of the source tree: the quick start (build and run),
installing under ~/.local and removing it again, and the packages a
download check installs (sudo and apt-get here stand-ins that record them,
as the machine is not to change). And what the README tells a user to run
against a release, held to what a release is: Scoop installs from the
latest release's manifest, so that `scoop update` follows new releases; the
attestation checks name the release workflow as the signer, and the
offline one the one bundle a release publishes; and each address of a file
of the source that the README gives (the zip holds the README alone) names
one the tree holds."""
import glob
import os
import re
import subprocess

import pytest

from docs import (CHECKING, MAINTAINING, PATH, README, blocks, breaches, command, parse, read,
                  run)
from release.verify import MODULES, NEEDED
from releasing import SCOOP_FILE, SOURCE_DIR, source_copy

DOCUMENTS = [README, MAINTAINING, CHECKING]


def commands(start):
    """The command lines a user reads (the README's and the download check
    by hand's) that start with the words given, continued lines joined."""
    text = "\n".join(read(path) for path in (README, CHECKING)).replace("\\\n", " ")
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


def test_the_readme_s_addresses_in_the_source_name_its_files():
    """Given in the README's <owner> form, at the release's tag."""
    paths = re.findall(r"https://github\.com/<owner>/varkelin/blob/v<version>/(\S+?)[`)\s]",
                       read(README))
    assert paths
    for path in paths:
        assert os.path.isfile(os.path.join(SOURCE_DIR, path)), path


def test_every_attestation_check_names_the_release_workflow():
    checks = commands("gh attestation verify")
    assert checks and all(" --signer-workflow <owner>/varkelin/.github/workflows/release.yml"
                          in line for line in checks)


@pytest.mark.parametrize("path", DOCUMENTS, ids=os.path.basename)
def test_every_block_keeps_the_rule(path):
    """In the whole document, read here apart from docs.read, whose blocks
    are those the tests take their commands from."""
    with open(path) as f:
        text = f.read()
    assert blocks(path) == parse(text), "the tests read part of %s" % path
    assert parse(text), "%s holds no fenced block" % path
    assert breaches(text) == []


def appended(block):
    """The guide's text with block after its last section."""
    return lambda text: text + "\n" + block


def unmarked(marker):
    def plant(text):
        assert text.count(marker) == 1, marker
        return text.replace(marker, "")
    return plant


@pytest.mark.parametrize("plant, says", [
    pytest.param(appended("```sh\nrm -rf build\n```\n"), "neither run by a test nor marked",
                 id="a command no test runs, unmarked, under the guide's last heading"),
    pytest.param(unmarked("<!-- command: rehearse-release -->\n"),
                 "neither run by a test nor marked", id="a command's marker gone"),
    pytest.param(appended("<!-- needs: time -->\n```sh\nsleep 1\n```\n"),
                 "neither run by a test nor marked", id="marked as not run, for no known reason"),
    pytest.param(appended("```\nrelease target\n```\n"), "a fence with no language",
                 id="a fence with no language"),
    pytest.param(appended("<!-- command: output -->\n```text\nreproduced\n```\n"),
                 "output marked as a command", id="output marked as a command"),
    pytest.param(appended("```yaml\non: push\n```\n"), "neither output nor a shell's",
                 id="a block in another language"),
    pytest.param(appended("~~~sh\nrm -rf build\n~~~\n"), "a fence written otherwise",
                 id="a fence of tildes"),
    pytest.param(appended("```shell-session\n$ make\n```\n"), "a fence written otherwise",
                 id="a language of other characters"),
    pytest.param(appended("1. Build:\n\n   <!-- command: quick-start -->\n   ```sh\n   make\n"
                          "  ```\n"), "a fence written otherwise",
                 id="a closing fence indented otherwise"),
])
def test_a_block_that_breaks_the_rule_is_found(plant, says):
    """Each planted alone in a copy of the guide's text."""
    found = breaches(plant(read(MAINTAINING)))
    assert len(found) == 1 and says in found[0], found


def names_run_by_tests():
    """The names the suite's modules that run blocks (command(README, ...),
    command(CHECKING, ...) or command(MAINTAINING, ...)) give, as strings,
    in their source."""
    found = set()
    for path in glob.glob(os.path.join(SOURCE_DIR, "tests", "**", "*.py"), recursive=True):
        with open(path) as f:
            text = f.read()
        if re.search(r"command\((README|CHECKING|MAINTAINING), ", text):
            found |= set(re.findall(r'"([a-z][\w-]*)"', text))
    return found


def test_every_named_command_is_run_by_a_test():
    """scripts/check is the one that CI runs itself, in .ci/run."""
    named = {value for path in DOCUMENTS for kind, value, _, _ in blocks(path)
             if kind == "command"}
    with open(os.path.join(SOURCE_DIR, ".ci", "run")) as f:
        assert command(README, "check").strip() in f.read().splitlines()
    assert named - {"check"} - names_run_by_tests() == set()


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    """A copy of the source tree, and a home folder of its own."""
    top = tmp_path_factory.mktemp("readme")
    return source_copy(str(top / "varkelin")), str(top / "home")


def test_the_quick_start_builds_runs_installs_and_removes(tree):
    source, home = tree
    os.makedirs(home)
    built = run(command(README, "quick-start"), source, home=home)
    assert built.returncode == 1, built.stdout + built.stderr
    assert "\nSystemVarkelin class:\n" in built.stdout
    installed = run(command(README, "install"), source, home=home)
    assert installed.returncode == 0, installed.stderr
    files = sorted(os.path.relpath(os.path.join(folder, name), home)
                   for folder, _, names in os.walk(home) for name in names)
    assert files == [".local/bin/varkelin", ".local/share/doc/varkelin/LICENSE",
                     ".local/share/doc/varkelin/README.md",
                     ".local/share/man/man1/varkelin.1"]
    removed = run(command(README, "remove-installed"), source, home=home)
    assert removed.returncode == 0, removed.stderr
    # The tool's own folder goes; the shared ones it installed into stay.
    left = sorted(os.path.relpath(folder, home) for folder, _, _ in os.walk(home))
    assert left == [".", ".local", ".local/bin", ".local/share", ".local/share/doc",
                    ".local/share/man", ".local/share/man/man1"]
    assert [name for _, _, names in os.walk(home) for name in names] == []


RECORDER = '#!/bin/sh\necho "$(basename "$0") $*" >>"%s"\n[ "$(basename "$0")" != sudo ] || ' \
    'exec "$@"\n'


def test_a_download_check_installs_what_it_needs(tmp_path):
    """Run as written, with stand-ins for sudo, apt-get and the clone's
    scripts/backports that record the calls: each package is one Debian
    knows, and together they give what verify-release needs (programs and
    Python's modules), git, unzip for the zip, and osslsigncode from
    bookworm-backports, once the clone has added it to apt's sources."""
    log, bin_dir = tmp_path / "log", tmp_path / "bin"
    backports = tmp_path / "varkelin-source" / "scripts" / "backports"
    backports.parent.mkdir(parents=True)
    bin_dir.mkdir()
    for path in (bin_dir / "sudo", bin_dir / "apt-get", backports):
        path.write_text(RECORDER % log)
        path.chmod(0o755)
    for name in ("check-packages", "check-osslsigncode"):
        ran = run(command(README, name), str(tmp_path),
                  PATH=str(bin_dir) + os.pathsep + PATH)
        assert ran.returncode == 0, ran.stderr
    # Each call as sudo's, then as the command sudo ran.
    calls = log.read_text().splitlines()
    assert [os.path.basename(call.split()[1]) for call in calls[0::2]
            if call.startswith("sudo ")] == [call.split()[0] for call in calls[1::2]]
    calls = calls[1::2]
    assert calls[1:] == ["backports ", "apt-get install -t bookworm-backports osslsigncode"]
    assert calls[0].startswith("apt-get install ")
    packages = calls[0].split()[2:] + ["osslsigncode"]
    assert set(packages) >= {package for _, package in NEEDED + MODULES} | {
        "osslsigncode", "git", "unzip"}
    known = subprocess.run(["apt-cache", "policy"] + packages, capture_output=True, text=True)
    assert sorted(re.findall(r"^(\S+):$", known.stdout, re.M)) == sorted(packages)
