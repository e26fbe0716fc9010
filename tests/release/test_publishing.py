# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""scripts/publish-release rehearsed: its two phases, draft and publish,
around a stand-in attestation bundle, over a release of the exe under test
(--program) made for a repository, against fakegh, a stand-in for gh first
on PATH that keeps the repository's releases in a state file. Only GitHub
can run the attestation and its own verification; these tests claim
nothing of them."""
import hashlib
import json
import os
import shutil
import subprocess
import sys

import pytest

from expected import VERSION
from releasing import (REPOSITORY, flip_byte, interpreter_first, make_release, script, tag,
                       write_sums)

FAKE_GH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fakegh")
TAG = tag(VERSION)
BUNDLE = "varkelin-%s.sigstore.json" % VERSION


@pytest.fixture(scope="module")
def release(work, program):
    return make_release(os.path.join(work, "release"), VERSION, program)


def digests(folder, names):
    found = {}
    for name in names:
        with open(os.path.join(folder, name), "rb") as f:
            found[name] = hashlib.sha256(f.read()).hexdigest()
    return found


class Forge:
    """The stand-in gh's world: a bin folder with gh, its state, a bundle."""

    def __init__(self, folder, releases=(), immutable=True):
        self.folder = folder
        os.makedirs(os.path.join(folder, "bin"))
        # With this interpreter: the one PATH finds first may start slowly.
        gh = os.path.join(folder, "bin", "gh")
        with open(gh, "w") as f:
            f.write("#!/bin/sh\nexec '%s' '%s' \"$@\"\n" % (sys.executable, FAKE_GH))
        os.chmod(gh, 0o755)
        self.state = os.path.join(folder, "state.json")
        self.write({"releases": list(releases), "immutable": immutable, "calls": []})
        self.bundle = os.path.join(folder, "attestation.json")
        with open(self.bundle, "w") as f:
            f.write('{"mediaType": "application/vnd.dev.sigstore.bundle.v0.3+json"}\n')
        self.notes = os.path.join(folder, "notes.md")
        with open(self.notes, "w") as f:
            f.write("### Added\n- Everything.\n")
        self.summary = os.path.join(folder, "summary.md")

    def read(self):
        with open(self.state) as f:
            return json.load(f)

    def write(self, state):
        with open(self.state, "w") as f:
            json.dump(state, f)

    def run(self, phase, folder, private=False, **settings):
        env = interpreter_first(dict(os.environ, FAKE_GH_STATE=self.state,
                                     GH_REPO=REPOSITORY[19:], GITHUB_STEP_SUMMARY=self.summary,
                                     **settings), os.path.join(self.folder, "bin"))
        command = script("publish-release") + [phase, TAG, folder, "--repository", REPOSITORY]
        if phase == "draft":
            command += ["--notes", self.notes]
        elif not private:
            command += ["--bundle", self.bundle]
        else:
            command += ["--private"]
        return subprocess.run(command, env=env, capture_output=True, text=True)

    def rehearse(self, folder, private=False, **settings):
        """Both phases, as the publish job runs them; the failing one's run."""
        drafted = self.run("draft", folder, **settings)
        if drafted.returncode != 0:
            return drafted
        return self.run("publish", folder, private, **settings)

    def releases(self):
        return [r for r in self.read()["releases"] if r["tag"] == TAG]


def files_of(folder):
    return sorted(os.listdir(folder))


def assert_published_whole(forge, folder, private=False):
    """Exactly one release of the tag, published, with every file of the
    folder and, but in a private repository, the bundle."""
    releases = forge.releases()
    assert [r["draft"] for r in releases] == [False]
    want = digests(folder, files_of(folder))
    if not private:
        want[BUNDLE] = digests(forge.folder, ["attestation.json"])["attestation.json"]
    assert {a["name"]: a["sha256"] for a in releases[0]["assets"]} == want


STALE = {"tag": TAG, "draft": True, "assets": [{"name": "SHA256SUMS", "size": 1,
                                                 "sha256": "0" * 64}]}


@pytest.mark.parametrize("stale", [[], [STALE], [STALE, STALE]],
                         ids=["a new tag", "a stale draft left", "two stale drafts left"])
def test_published_once_with_every_file(release, tmp_path, stale):
    forge = Forge(str(tmp_path), stale)
    published = forge.rehearse(release)
    assert published.returncode == 0, published.stderr
    assert_published_whole(forge, release)


def test_a_rerun_after_an_upload_failed_halfway(release, tmp_path):
    forge = Forge(str(tmp_path))
    failed = forge.rehearse(release, FAKE_GH_UPLOADS_BEFORE_FAILING="3")
    assert failed.returncode != 0 and "connection reset" in failed.stderr
    assert [len(r["assets"]) for r in forge.releases()] == [3]
    published = forge.rehearse(release)
    assert published.returncode == 0, published.stderr
    assert_published_whole(forge, release)
    with open(forge.summary) as f:
        assert "deleted 1 draft(s)" in f.read()


def test_a_published_release_of_the_tag_is_never_reused(release, tmp_path):
    old = {"tag": TAG, "draft": False, "assets": [{"name": "old.zip", "size": 3,
                                                   "sha256": "1" * 64}]}
    forge = Forge(str(tmp_path), [old, STALE])
    before = forge.read()["releases"]
    refused = forge.rehearse(release)
    assert refused.returncode != 0
    assert "already has a published release" in refused.stderr
    assert forge.read()["releases"] == before


def copy_with(release, folder, change):
    shutil.copytree(release, folder)
    change(folder)
    return folder


def add_file(folder):
    with open(os.path.join(folder, "notes.txt"), "w") as f:
        f.write("not in SHA256SUMS\n")


def change_byte(folder):
    flip_byte(os.path.join(folder, "varkelin.exe"))


def other_repository(folder):
    """Manifests for another repository, SHA256SUMS made anew to match."""
    for name in os.listdir(folder):
        if name.endswith((".yaml", ".json")):
            path = os.path.join(folder, name)
            with open(path) as f:
                text = f.read()
            with open(path, "w") as f:
                f.write(text.replace("varkelin-tests/varkelin", "someone-else/varkelin"))
    write_sums(folder)


# (what to do to a copy of the release, what the refusal must say)
@pytest.mark.parametrize("change, says", [
    pytest.param(add_file, "notes.txt, which SHA256SUMS does not list",
                 id="a file SHA256SUMS does not list"),
    pytest.param(change_byte, "sha256sum -c SHA256SUMS fails",
                 id="a file whose SHA256SUMS line does not match"),
    pytest.param(other_repository, "manifestcheck.py refuses",
                 id="manifests for another repository"),
])
def test_a_release_folder_that_fails_its_checks_reaches_no_forge(release, tmp_path, change, says):
    folder = copy_with(release, str(tmp_path / "release"), change)
    forge = Forge(str(tmp_path / "forge"))
    refused = forge.rehearse(folder)
    assert refused.returncode != 0
    assert says in refused.stderr
    assert forge.read()["calls"] == []


@pytest.mark.parametrize("failing", [
    "release list", "release delete", "release create", "release view", "release upload",
    "release edit", "api", "release verify ", "release verify-asset"])
def test_a_failing_gh_call_stops_it_with_ghs_message(release, tmp_path, failing):
    forge = Forge(str(tmp_path), [STALE])
    stopped = forge.rehearse(release, FAKE_GH_FAIL=failing)
    assert stopped.returncode != 0
    assert "HTTP 502: Bad Gateway" in stopped.stderr
    calls = forge.read()["calls"]
    assert calls[-1].startswith(failing.strip()), calls
    if not calls[-1].startswith(("api", "release verify")):
        assert [r for r in forge.releases() if not r["draft"]] == [], "published all the same"


def test_a_private_repository_publishes_without_an_attestation(release, tmp_path):
    forge = Forge(str(tmp_path))
    published = forge.rehearse(release, private=True)
    assert published.returncode == 0, published.stderr
    assert_published_whole(forge, release, private=True)
    with open(forge.summary) as f:
        assert "no build provenance attestation: the repository is private" in f.read()


@pytest.mark.parametrize("immutable", [True, False], ids=["immutable", "not immutable"])
def test_verified_by_github_only_where_releases_are_immutable(release, tmp_path, immutable):
    forge = Forge(str(tmp_path), immutable=immutable)
    published = forge.rehearse(release)
    assert published.returncode == 0, published.stderr
    calls = forge.read()["calls"]
    verified = sorted(os.path.basename(c.split()[-1]) for c in calls
                      if c.startswith("release verify-asset"))
    with open(forge.summary) as f:
        summary = f.read()
    if immutable:
        assert "release verify %s" % TAG in calls
        assert verified == sorted(files_of(release) + ["attestation.json"])
    else:
        assert [c for c in calls if c.startswith("release verify")] == []
        assert "immutable releases are off" in summary
