# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""The README's "Checking a download" and the runbook's rehearsal, each
command run as written (docs.py), in the folders the text has them run in,
each command of a block bound to succeed (sh -e).

A download is a release of the exe under test (--program), signed with a
throwaway key or unsigned, in a folder varkelin-<version>, beside which the
reader clones "the project's repository", here a repository of the source
tree as it stands whose one commit is tagged v<version>. Every check must
pass, the signature's against the system's store alone aside (it names the
signer, and only the throwaway authority's certificate makes it succeed),
and none may write into the download folder.

The rehearsal runs in a copy of the source tree made a repository of its
own: the throwaway CA and certificate, the release signed with them by the
sign step, and the notes previewed with a CHANGELOG.md of the test's own in
the form the runbook's first step gives it, whatever the project's own
holds today."""
import datetime
import os
import shutil
import subprocess

import pytest

from docs import MAINTAINING, README, command, fill, run
from expected import VERSION
from releasing import (RELEASE_TIME, dated_repository, listing, make_release, release_files,
                       source_copy, tagged_history, throwaway_ca)

FOLDER = "varkelin-" + VERSION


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


def walk(made, kind, steps):
    """The steps, (name, the folder it runs in: the parent or the download),
    run in order; each step's run by name."""
    parent = made["parents"][kind]
    download = os.path.join(parent, FOLDER)
    before = listing(download)
    ran = {}
    for name, where in steps:
        script = fill(command(README, name), {
            "version": VERSION, "the project's repository": made["history"],
            "the authority's certificate": os.path.join(made["pki"], "ca.pem")})
        ran[name] = run(script, parent if where == "parent" else download)
    assert listing(download) == before, "a check wrote into the download folder"
    return ran


def test_a_signed_download_checks_out(made):
    ran = walk(made, "signed", [
        ("check-clone", "parent"), ("check-one", "parent"), ("check-sums", "download"),
        ("check-signature", "download"), ("check-signature-authority", "download"),
        ("check-rebuild", "download"), ("check-signed", "download"), ("check-zip", "download")])
    for name, done in ran.items():
        if name != "check-signature":
            assert done.returncode == 0, "%s: %s" % (name, done.stdout + done.stderr)
    assert ran["check-one"].stdout.rstrip().splitlines()[-1] == "reproduced"
    assert "Succeeded" in ran["check-signature-authority"].stdout
    # Against the system's store alone the throwaway authority is unknown,
    # yet the signer is named.
    assert ran["check-signature"].returncode != 0
    assert "Subject: /CN=Throwaway signer" in ran["check-signature"].stdout


def test_an_unsigned_download_checks_out(made):
    ran = walk(made, "unsigned", [("check-clone", "parent"), ("check-one", "parent"),
                                  ("check-sums", "download"), ("check-rebuild", "download"),
                                  ("check-unsigned", "download"), ("check-zip", "download")])
    for name, done in ran.items():
        assert done.returncode == 0, "%s: %s" % (name, done.stdout + done.stderr)
    assert ran["check-one"].stdout.rstrip().splitlines()[-1] == "reproduced"


@pytest.fixture(scope="module")
def rehearsal(work):
    """A copy of the source tree, a repository of its own."""
    tree = source_copy(os.path.join(work, "rehearsal-tree"))
    dated_repository(tree, RELEASE_TIME, files=True)
    return tree


def test_the_runbook_s_signed_rehearsal(rehearsal):
    made = run(command(MAINTAINING, "rehearsal-ca"), rehearsal)
    assert made.returncode == 0, made.stderr
    signed = run(command(MAINTAINING, "rehearsal-sign"), rehearsal)
    assert signed.returncode == 0, signed.stdout + signed.stderr
    out = os.path.join(rehearsal, "rehearsal", "signed")
    assert sorted(os.listdir(out)) == sorted(release_files(VERSION, signed=True))
    verified = subprocess.run(["osslsigncode", "verify", "-CAfile",
                               os.path.join(rehearsal, "rehearsal", "ca.pem"), "-in",
                               os.path.join(out, "varkelin.exe")], capture_output=True, text=True)
    assert verified.returncode == 0, verified.stdout


def test_the_runbook_s_notes_preview(rehearsal, tmp_path):
    """With the version's section dated today and an empty Unreleased above
    it, as the runbook's first step leaves CHANGELOG.md."""
    tree = shutil.copytree(rehearsal, str(tmp_path / "tree"), symlinks=True)
    with open(os.path.join(tree, "CHANGELOG.md"), "w") as f:
        f.write("# Changelog\n\n## [Unreleased]\n\n## [%s] - %s\n\n### Added\n\n"
                "- What the rehearsal releases.\n" % (VERSION, datetime.date.today().isoformat()))
    previewed = run(fill(command(MAINTAINING, "notes-preview"), {"version": VERSION}), tree)
    assert previewed.returncode == 0, previewed.stderr
    assert previewed.stdout == "### Added\n\n- What the rehearsal releases.\n"
