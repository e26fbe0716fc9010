# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""The README's "Checking a download", the check by hand
(docs/checking.md) and the runbook's rehearsal, each command run as written
(docs.py), in the folders the text has them run in, each command of a block
bound to succeed (sh -e).

A download is a release of the exe under test (--program), signed with a
throwaway key or unsigned, in a folder varkelin-<version>, beside which the
reader clones "the project's repository", here a repository of the source
tree as it stands whose one commit is tagged v<version>. The reader runs
the blocks one after another in one shell, as pasted: the clone and the
one command from the folder that holds the download, then in the download
folder the sums and the checks by hand; and then all of them again, as a
reader who comes back to them does. Every check must pass, the signature's
against the system's store alone aside (it names the signer, and only the
throwaway authority's certificate makes it succeed), and none may write
into the download folder. The rebuild by hand must stop where the build
record's commit is not the tag's, and the check of a signed exe where its
signature signs another exe.

The rehearsal runs in a copy of the source tree made a repository of its
own: the throwaway CA and certificate, the release signed with them by the
sign step, and the notes previewed for that release, signed, unsigned and
from a private repository, with a CHANGELOG.md of the test's own in the
form the runbook's first step gives it, whatever the project's own holds
today."""
import datetime
import os
import re
import shutil
import subprocess

import pytest

from docs import CHECKING, MAINTAINING, README, command, fill, run
from expected import VERSION
from release.notes import NO_ATTESTATION, UNSIGNED
from releasing import (RELEASE_TIME, attached, dated_repository, listing, make_release, read,
                       release_files, signed_exe, source_copy, tagged_history, throwaway_ca)

FOLDER = "varkelin-" + VERSION
OWNER = "varkelin-tests"  # the owner of the repository the rehearsal makes its release for


@pytest.fixture(scope="module")
def made(work, program, build_tools):
    """The repository, the throwaway CA, and a parent folder for each kind of
    download with varkelin-<version> in it."""
    history = tagged_history(os.path.join(work, "history"), VERSION)
    pki = os.path.join(work, "pki")
    throwaway_ca(pki)
    parents = {}
    for kind, signing in (("signed", {"VARKELIN_SIGN_CERT": os.path.join(pki, "signer.pem"),
                                      "VARKELIN_SIGN_KEY": os.path.join(pki, "signer.key")}),
                          ("unsigned", {})):
        parents[kind] = os.path.join(work, kind)
        make_release(os.path.join(parents[kind], FOLDER), VERSION, program, build_tools,
                     source=history, **signing)
    return {"history": history, "pki": pki, "parents": parents}


# The blocks a reader runs from the folder that holds the download, then in
# the download folder, for each kind of release.
ONE_COMMAND = [(README, "check-clone"), (README, "check-one")]
BY_HAND = {
    "signed": [(README, "check-sums"), (CHECKING, "check-signature-authority"),
               (CHECKING, "check-rebuild"), (CHECKING, "check-signed"),
               (CHECKING, "check-zip")],
    "unsigned": [(README, "check-sums"), (CHECKING, "check-rebuild"),
                 (CHECKING, "check-unsigned"), (CHECKING, "check-zip")]}
MARK = "@@ block "


def block(made, path, name):
    return fill(command(path, name), {
        "version": VERSION, "the project's repository": made["history"],
        "the authority's certificate": os.path.join(made["pki"], "ca.pem")})


def walk(made, kind):
    """The reader's blocks run in one shell, in order, and again: {(name,
    turn): what it printed}, the turn 1 or 2. Each block is announced on
    standard output, so that a failure names the block it stopped in."""
    parent = made["parents"][kind]
    download = os.path.join(parent, FOLDER)
    before = listing(download)
    lines = []
    for turn in (1, 2):
        for path, name in ONE_COMMAND + [(None, FOLDER)] + BY_HAND[kind] + [(None, "..")]:
            lines += (["cd " + name] if path is None else
                      ["echo '%s%s %d'" % (MARK, name, turn), block(made, path, name)])
    script = "\n".join(lines)
    ran = run(script, parent)
    assert listing(download) == before, "a check wrote into the download folder"
    printed, name = {}, None
    for line in ran.stdout.splitlines():
        if line.startswith(MARK):
            name, turn = line[len(MARK):].split()
            name = (name, int(turn))
            printed[name] = ""
        elif name:
            printed[name] += line + "\n"
    assert ran.returncode == 0, "%s stopped the shell: %s" % (
        name, printed.get(name, "") + ran.stderr)
    return printed


def test_a_signed_download_checks_out(made):
    printed = walk(made, "signed")
    assert printed[("check-one", 2)].rstrip().splitlines()[-1] == "reproduced"
    assert "Succeeded" in printed[("check-signature-authority", 2)]
    assert printed[("check-zip", 2)] == "varkelin.exe\nREADME.md\nLICENSE\n"
    # Against the system's store alone the throwaway authority is unknown,
    # yet the signer is named.
    alone = run(block(made, CHECKING, "check-signature"),
                os.path.join(made["parents"]["signed"], FOLDER))
    assert alone.returncode != 0
    assert "Subject: /CN=Throwaway signer" in alone.stdout


def test_an_unsigned_download_checks_out(made):
    printed = walk(made, "unsigned")
    assert printed[("check-one", 2)].rstrip().splitlines()[-1] == "reproduced"
    assert printed[("check-zip", 2)] == "varkelin.exe\nREADME.md\nLICENSE\n"


def test_the_rebuild_by_hand_stops_at_a_record_of_another_commit(made, tmp_path):
    """The record names a commit that is not the tag's: the block says so,
    and builds nothing."""
    download = shutil.copytree(os.path.join(made["parents"]["unsigned"], FOLDER),
                               str(tmp_path / FOLDER))
    record = os.path.join(download, "varkelin-%s.buildinfo" % VERSION)
    with open(record) as f:
        text = f.read()
    with open(record, "w") as f:
        f.write(re.sub(r"(?m)^Commit: .*$", "Commit: " + "0" * 40, text))
    ran = run(block(made, CHECKING, "check-rebuild"), download)
    assert ran.returncode != 0
    assert ran.stderr.endswith("The build record's commit is not the one tag v%s names.\n"
                               % VERSION)
    assert not os.path.exists(str(tmp_path / "varkelin-source" / "build"))


def test_the_check_of_a_signed_exe_stops_at_another_exe_s_signature(made, program):
    """A download whose exe carries, and whose .p7s is, the signature of
    another exe (one byte of its DOS stub changed), made with the same key:
    osslsigncode attaches it all the same, and the block stops."""
    parent = made["parents"]["signed"]
    download = os.path.join(parent, "another-exe-s-signature")
    shutil.copytree(os.path.join(parent, FOLDER), download)
    unsigned = read(program)
    other = bytearray(unsigned)
    other[0x4E] ^= 0x01
    signature = signed_exe(bytes(other), os.path.join(made["pki"], "signer.pem"),
                           os.path.join(made["pki"], "signer.key"))[1]
    with open(os.path.join(download, "varkelin.exe"), "wb") as f:
        f.write(attached(signature, unsigned))
    with open(os.path.join(download, "varkelin.exe.p7s"), "wb") as f:
        f.write(signature)
    ran = run("\n".join(block(made, CHECKING, name) for name in ("check-rebuild", "check-signed")),
              download)
    assert ran.returncode != 0, ran.stdout
    assert "MISMATCH!!!" in ran.stdout
    assert ran.stderr.endswith("varkelin.exe.p7s does not sign the rebuilt exe.\n"), ran.stderr


@pytest.fixture(scope="module")
def rehearsal(work):
    """A copy of the source tree, a repository of its own, in which the
    runbook's signed rehearsal ran: the tree, and each block's run."""
    tree = source_copy(os.path.join(work, "rehearsal-tree"))
    dated_repository(tree, RELEASE_TIME, files=True)
    return tree, {name: run(fill(command(MAINTAINING, name), {"owner": OWNER}), tree)
                  for name in ("rehearsal-ca", "rehearsal-sign")}


def test_the_runbook_s_signed_rehearsal(rehearsal):
    tree, ran = rehearsal
    for name, done in ran.items():
        assert done.returncode == 0, "%s: %s" % (name, done.stdout + done.stderr)
    out = os.path.join(tree, "rehearsal", "signed")
    assert sorted(os.listdir(out)) == sorted(release_files(VERSION, signed=True, manifests=True))
    verified = subprocess.run(["osslsigncode", "verify", "-CAfile",
                               os.path.join(tree, "rehearsal", "ca.pem"), "-in",
                               os.path.join(out, "varkelin.exe")], capture_output=True, text=True)
    assert verified.returncode == 0, verified.stdout


def test_the_runbook_s_notes_preview(rehearsal, tmp_path):
    """With the version's section dated today and an empty Unreleased above
    it, as the runbook's first step leaves CHANGELOG.md: the notes of a
    signed release, of the rehearsal's unsigned one, and of one from a
    private repository."""
    tree = shutil.copytree(rehearsal[0], str(tmp_path / "tree"), symlinks=True)
    unsigned = os.path.join(tree, "rehearsal", "build", "release")
    assert sorted(os.listdir(unsigned)) == sorted(release_files(VERSION, signed=False,
                                                                manifests=True))
    with open(os.path.join(tree, "CHANGELOG.md"), "w") as f:
        f.write("# Changelog\n\n## [Unreleased]\n\n## [%s] - %s\n\n### Added\n\n"
                "- What the rehearsal releases.\n" % (VERSION, datetime.date.today().isoformat()))
    previewed = run(fill(command(MAINTAINING, "notes-preview"), {"version": VERSION}), tree)
    assert previewed.returncode == 0, previewed.stderr
    notes = "### Added\n\n- What the rehearsal releases."
    assert previewed.stdout == "".join(
        "\n\n".join(parts) + "\n" for parts in ([notes], [notes, UNSIGNED],
                                                [notes, UNSIGNED, NO_ATTESTATION]))
