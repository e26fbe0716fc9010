# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""scripts/publish-release rehearsed: its two phases, draft and publish,
around a stand-in attestation bundle, over a release of the exe under test
(--program) made for a repository, unsigned and signed, against fakegh, a
stand-in for gh first on PATH, as strict as gh's manual, that keeps the
repository's releases in a state file: a new tag, stale drafts, re-runs
after a failure at each step, a tag already published, hostile release
folders and options (which reach no gh call at all, and whose refusals
print nothing raw; among them manifests the release does not write, and a
signed exe that is not the record's exe with its .p7s attached, or whose
.p7s does not sign it), a draft changed between the phases, each gh call
failing, a private repository, immutable releases on and off, a temporary
folder whose name globs would read. And fakegh's own rules. Only GitHub can
run the attestation and its own verification; these tests claim nothing of
them."""
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys

import pytest

from expected import VERSION
from releasing import (ALIAS_BOMB, CHANGED_MANIFESTS, RELEASE_TIME, REPOSITORY, SIGNATURE_VALUE,
                       SOURCE_DIR, a_detached_signature, assert_nothing_raw, attached, edit_sums,
                       exe_replaced, exe_sha256_twice, flip_byte, interpreter_first,
                       line_replaced, make_release, re_signed, read, recorded, reencoded, script,
                       signed_exe, signed_with, tag, throwaway_ca, write_sums, zip_name)
from running import reader_gone

FAKE_GH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fakegh")
TAG = tag(VERSION)
BUNDLE = "varkelin-%s.sigstore.json" % VERSION


@pytest.fixture(scope="module")
def release(work, program):
    return make_release(os.path.join(work, "release"), VERSION, program)


class Signing:
    """A throwaway CA's signer, the exe under test, and the release signed
    with them."""

    def __init__(self, work, program):
        self.pki = os.path.join(work, "pki")
        throwaway_ca(self.pki)
        self.cert = os.path.join(self.pki, "signer.pem")
        self.key = os.path.join(self.pki, "signer.key")
        with open(program, "rb") as f:
            self.exe = f.read()
        self.release = make_release(os.path.join(work, "signed"), VERSION, program,
                                    VARKELIN_SIGN_CERT=self.cert, VARKELIN_SIGN_KEY=self.key)


@pytest.fixture(scope="module")
def signing(work, program):
    return Signing(work, program)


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
        self.write({"tags": [TAG], "releases": list(releases), "immutable": immutable,
                    "calls": []})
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

    def run(self, phase, folder, private=False, tag_name=TAG, bundle=None,
            repository=REPOSITORY, run_as=None, **settings):
        """A phase run as the publish job runs it; bundle: whether to give
        --bundle, where not as the job does (in a public repository only);
        run_as: what runs its command, where not subprocess.run."""
        env = interpreter_first(dict(os.environ, FAKE_GH_STATE=self.state,
                                     GH_REPO=REPOSITORY[19:], GITHUB_STEP_SUMMARY=self.summary,
                                     **settings), os.path.join(self.folder, "bin"))
        command = script("publish-release") + ["--repository", repository]
        if phase == "draft":
            command += ["--notes", self.notes]
        else:
            command += ["--private"] if private else []
            command += ["--bundle", self.bundle] if (not private if bundle is None else
                                                     bundle) else []
        # The options first, and -- before the tag: as the workflow runs it.
        command += ["--", phase, tag_name, folder]
        if run_as:
            return run_as(command, env=env)
        return subprocess.run(command, env=env, capture_output=True, text=True, timeout=120)

    def rehearse(self, folder, private=False, **settings):
        """Both phases, as the publish job runs them; the failing one's run."""
        drafted = self.run("draft", folder, **settings)
        if drafted.returncode != 0:
            return drafted
        return self.run("publish", folder, private, **settings)

    def releases(self):
        return [r for r in self.read()["releases"] if r["tag"] == TAG]

    def calls(self):
        return self.read()["calls"]

    def gh(self, *arguments, **settings):
        """fakegh run on its own, as the script would run gh."""
        env = dict(os.environ, FAKE_GH_STATE=self.state, **settings)
        return subprocess.run([os.path.join(self.folder, "bin", "gh")] + list(arguments),
                              env=env, capture_output=True, text=True)


# The calls that change a repository's releases.
WRITING = ("release create", "release upload", "release edit", "release delete")


def writing_calls(calls):
    return [call for call in calls if call.startswith(WRITING)]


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


STALE = {"tag": TAG, "draft": True, "immutable": False,
         "assets": [{"name": "SHA256SUMS", "size": 1, "sha256": "0" * 64}]}


@pytest.mark.parametrize("stale", [[], [STALE], [STALE, STALE]],
                         ids=["a new tag", "a stale draft left", "two stale drafts left"])
def test_published_once_with_every_file(release, tmp_path, stale):
    forge = Forge(str(tmp_path), stale)
    published = forge.rehearse(release)
    assert published.returncode == 0, published.stderr
    assert_published_whole(forge, release)
    # No tag reaches gh as an option: -- comes before it in every call.
    assert [call for call in forge.calls() if TAG in call.split() and
            "-- " + TAG not in call] == []


def test_to_a_reader_gone_it_stops_as_sigpipe_would(release, tmp_path):
    """Its lines to a pipe whose reader has gone, as `| head -c1` leaves it:
    the status of a stop by SIGPIPE and the line saying so, not a
    traceback; run again, it finishes the draft."""
    forge = Forge(str(tmp_path / "forge"))
    stopped = forge.run("draft", release, run_as=reader_gone)
    assert stopped.returncode == 128 + signal.SIGPIPE, stopped.stderr
    assert stopped.stderr.splitlines() == [
        "publish-release: stopped: its standard output was closed"]
    assert forge.rehearse(release).returncode == 0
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


OLD = {"tag": TAG, "draft": False, "immutable": True,
       "assets": [{"name": "old.zip", "size": 3, "sha256": "1" * 64}]}


@pytest.mark.parametrize("releases", [[OLD, STALE], [STALE, OLD]],
                         ids=["listed first", "listed after a newer draft"])
def test_a_published_release_of_the_tag_is_never_reused(release, tmp_path, releases):
    forge = Forge(str(tmp_path), releases)
    before = forge.read()["releases"]
    refused = forge.rehearse(release)
    assert refused.returncode != 0
    assert "is already published, and not with this folder's files" in refused.stderr
    assert forge.read()["releases"] == before
    assert writing_calls(forge.calls()) == []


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


def outside_listed(folder):
    """A file outside the folder, listed by a path that leads out of it."""
    outside = os.path.join(os.path.dirname(folder), "outside.txt")
    with open(outside, "w") as f:
        f.write("not the release's\n")
    with open(os.path.join(folder, "SHA256SUMS"), "a") as f:
        f.write("%s  ../outside.txt\n" % digests(os.path.dirname(folder),
                                                ["outside.txt"])["outside.txt"])


def a_link_listed(folder):
    """The Scoop manifest a link to a file outside, SHA256SUMS made anew."""
    outside = os.path.join(os.path.dirname(folder), "outside.json")
    shutil.copyfile(os.path.join(folder, "varkelin.json"), outside)
    os.remove(os.path.join(folder, "varkelin.json"))
    os.symlink(outside, os.path.join(folder, "varkelin.json"))
    write_sums(folder)


def a_fifo(folder):
    os.remove(os.path.join(folder, "varkelin.json"))
    os.mkfifo(os.path.join(folder, "varkelin.json"))


def without(name):
    def change(folder):
        os.remove(os.path.join(folder, name))
    return change


def a_script_before_the_zip(folder):
    path = os.path.join(folder, zip_name(VERSION))
    with open(path, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(b"#!/bin/sh\necho run\nexit 0\n" + data)
    write_sums(folder)


def manifest_edited(name, edit):
    """A manifest replaced by edit(its bytes), SHA256SUMS made anew."""
    def change(folder):
        path = os.path.join(folder, name)
        with open(path, "rb") as f:
            data = f.read()
        with open(path, "wb") as f:
            f.write(edit(data))
        write_sums(folder)
    return change


LOCALE = "VarkelinDevelopers.Varkelin.locale.en-US.yaml"


def another_version(folder):
    """The folder holding the release of 9.9 of the same exe."""
    exe = os.path.join(os.path.dirname(folder), "varkelin.exe")
    shutil.copyfile(os.path.join(folder, "varkelin.exe"), exe)
    shutil.rmtree(folder)
    make_release(folder, "9.9", exe)


# (what to do to a copy of the release, the tag, what the refusal must say)
@pytest.mark.parametrize("change, tag_name, says", [
    pytest.param(add_file, TAG, "the folder holds notes.txt, which no release of",
                 id="a file SHA256SUMS does not list"),
    pytest.param(change_byte, TAG, "varkelin.exe does not match its line in SHA256SUMS",
                 id="a file whose SHA256SUMS line does not match"),
    pytest.param(other_repository, TAG, "manifestcheck.py refuses",
                 id="manifests for another repository"),
    pytest.param(outside_listed, TAG, "is not a hash, two spaces and the name of one of",
                 id="a file outside the folder listed in SHA256SUMS"),
    pytest.param(a_link_listed, TAG, "varkelin.json cannot be opened as a file",
                 id="a link to a file outside the folder"),
    pytest.param(a_fifo, TAG, "varkelin.json is not a regular file", id="a FIFO"),
    pytest.param(without("varkelin.exe"), TAG, "SHA256SUMS lists varkelin.exe, which",
                 id="a file SHA256SUMS lists that the folder lacks"),
    pytest.param(lambda f: edit_sums(f, lambda d: d + b"\n"), TAG,
                 "SHA256SUMS line 8 is not a hash",
                 id="a blank line in SHA256SUMS"),
    pytest.param(None, "v9.9", "the tag 'v9.9' is not v", id="a tag of another version"),
    pytest.param(None, "--help", "the tag '--help' is not v", id="a tag that reads as an option"),
    pytest.param(another_version, TAG, "holds the release of 9.9, not of %s" % VERSION,
                 id="the release of another version than the tag's"),
    pytest.param(a_detached_signature, TAG, "the folder holds a signature, yet its build record "
                 "names no osslsigncode that signed it", id="a .p7s the record does not claim"),
    pytest.param(recorded(signed_with), TAG, "the build record names the osslsigncode that "
                 "signed it, yet the folder holds no signature", id="a Signed-With and no .p7s"),
    pytest.param(recorded(line_replaced("Build-OS", "Debian \x1b[31m12\x1b]0;ok\x07")), TAG,
                 "the build record's Build-OS is not one the release writes",
                 id="a record with escape sequences"),
    pytest.param(recorded(line_replaced("Build-OS", "Debian " * (7 << 17))), TAG,
                 "the build record's Build-OS is not one the release writes",
                 id="a record with a Build-OS of 7 MiB"),
    pytest.param(recorded(exe_sha256_twice), TAG, "where its Build-Packages line belongs",
                 id="a record with a second Exe-SHA256 line"),
    pytest.param(recorded(line_replaced("Exe-SHA256", "0" * 64)), TAG,
                 "the build record's Exe-SHA256 is not varkelin.exe's",
                 id="a record naming another exe"),
    pytest.param(recorded(line_replaced("Version", "9.9")), TAG,
                 "the build record is of version 9.9, its file of %s" % VERSION,
                 id="a record of another version"),
    pytest.param(recorded(line_replaced("Repository", "https://github.com/someone-else/v")), TAG,
                 "the build record's repository is https://github.com/someone-else/v, not",
                 id="a record made for another repository"),
    pytest.param(lambda f: (change_byte(f), write_sums(f)), TAG,
                 "varkelin.exe beside the zip is not the one in it",
                 id="the exe beside the zip not the one in it"),
    pytest.param(a_script_before_the_zip, TAG, "is not the zip the release writes of its "
                 "entries", id="a zip after a shell script"),
    pytest.param(manifest_edited(LOCALE, lambda data: data + b'"\\e[31m\\e]0;title\\a\\n::error'
                                 b'::x\\n::add-mask::y": "z"\n'), TAG, "manifestcheck.py refuses",
                 id="a manifest key of escape bytes and workflow commands"),
    pytest.param(manifest_edited(LOCALE, lambda data: data + b"".join(
        b"Misspelt%d: 1\n" % n for n in range(200))), TAG, "and 181 lines more",
                 id="a manifest of 200 misspelt keys"),
    pytest.param(manifest_edited(LOCALE, lambda data: data + ALIAS_BOMB.encode()), TAG,
                 "an anchor or alias", id="a YAML alias bomb of under 1 KB"),
] + [pytest.param(change, TAG, "is not the manifest the release writes for its zip, version "
                  "and repository", id=what) for what, _, change in CHANGED_MANIFESTS])
def test_a_hostile_folder_reaches_no_gh(release, tmp_path, change, tag_name, says):
    reaches_no_gh(release, tmp_path, change, tag_name, says)


def reaches_no_gh(release, tmp_path, change, tag_name, says):
    """A copy of the release, change(folder) done to it, is refused by both
    phases, saying says, before any gh call."""
    folder = shutil.copytree(release, str(tmp_path / "release"))
    decoy = tmp_path / "decoy"
    decoy.write_text("a file beside the folder\n")
    if change:
        change(folder)
    forge = Forge(str(tmp_path / "forge"))
    for phase in ("draft", "publish"):
        refused = forge.run(phase, folder, tag_name=tag_name)
        assert refused.returncode != 0, phase
        assert says in refused.stderr, phase
        assert "Traceback" not in refused.stderr
        assert len(refused.stderr) < 4000, "a refusal %d characters long" % len(refused.stderr)
        assert_nothing_raw(refused.stdout + refused.stderr)
    assert forge.calls() == []
    assert decoy.read_text() == "a file beside the folder\n"


def test_a_signed_release_is_published(signing, tmp_path):
    forge = Forge(str(tmp_path))
    published = forge.rehearse(signing.release)
    assert published.returncode == 0, published.stderr
    assert_published_whole(forge, signing.release)


def signed_otherwise(s, folder):
    """The exe carrying a signature of the same exe at another time than
    the .p7s's: each holds, but they are not one."""
    exe, _ = signed_exe(s.exe, s.cert, s.key, seconds=RELEASE_TIME + 1)
    exe_replaced(folder, VERSION, exe)


def checksum_changed(s, folder):
    """The signed exe's PE checksum changed, which its signature leaves out."""
    exe = bytearray(read(os.path.join(folder, "varkelin.exe")))
    exe[int.from_bytes(exe[0x3C:0x40], "little") + 24 + 64] ^= 0x01
    exe_replaced(folder, VERSION, bytes(exe))


def signature_changed(s, folder):
    """The .p7s with a byte of its RSA signature changed, attached to the
    exe in its place."""
    signature = reencoded(read(os.path.join(folder, "varkelin.exe.p7s")), SIGNATURE_VALUE,
                          lambda value: value[:-1] + bytes([value[-1] ^ 0x01]))
    exe_replaced(folder, VERSION, attached(signature, s.exe), signature)


def another_exe_s_signature(s, folder):
    """A signature of another exe (a byte of its DOS stub changed), by the
    same key at the release's time, as the .p7s and attached to the exe."""
    other = bytearray(s.exe)
    other[0x4E] ^= 0x01
    _, signature = signed_exe(bytes(other), s.cert, s.key)
    exe_replaced(folder, VERSION, attached(signature, s.exe), signature)


# (a change to a copy of the signed release, what the refusal must say)
@pytest.mark.parametrize("change, says", [
    pytest.param(lambda s, folder: re_signed(folder), "varkelin.exe without its signature is "
                 "not the exe the build record names (Exe-SHA256)",
                 id="byte 0x500 changed, the release's .p7s attached"),
    pytest.param(lambda s, folder: exe_replaced(folder, VERSION, s.exe),
                 "varkelin.exe carries no signature", id="the exe unsigned"),
    pytest.param(signed_otherwise, "varkelin.exe is not varkelin.exe.p7s attached to "
                 "varkelin.exe without its signature",
                 id="the exe signed otherwise than the .p7s says"),
    pytest.param(checksum_changed, "varkelin.exe is not varkelin.exe.p7s attached to "
                 "varkelin.exe without its signature", id="the signed exe's checksum changed"),
    pytest.param(signature_changed, "varkelin.exe.p7s is not signed by the certificate it "
                 "names", id="a byte of the RSA signature changed, in both"),
    pytest.param(another_exe_s_signature, "varkelin.exe.p7s does not sign varkelin.exe "
                 "without its signature", id="another exe's signature, in both"),
])
def test_a_signed_folder_whose_exe_is_not_the_record_s_signed_reaches_no_gh(
        signing, tmp_path, change, says):
    reaches_no_gh(signing.release, tmp_path, lambda folder: change(signing, folder), TAG, says)


@pytest.mark.parametrize("module", ["asn1crypto", "cryptography"])
def test_a_module_missing_names_the_debian_package(release, tmp_path, module):
    """Debian's python3 without one of the modules the signature check
    imports: named with its package before anything is read."""
    forge = Forge(str(tmp_path))
    ran = subprocess.run(
        [sys.executable, "-B", "-c", "import runpy, sys; sys.modules[%r] = None; runpy.run_module"
         "('release.publish', run_name='__main__')" % module, "--repository", REPOSITORY,
         "--notes", forge.notes, "--", "draft", TAG, release],
        capture_output=True, text=True, cwd=SOURCE_DIR)
    assert ran.returncode != 0
    assert ran.stderr == ("publish-release: needs Python's %s module (apt-get install "
                          "python3-%s)\n" % (module, module))


# (the phase, its options, what the refusal must say)
@pytest.mark.parametrize("phase, options, says", [
    pytest.param("publish", {"private": True, "bundle": True}, "a private one (--private) none",
                 id="--private with --bundle"),
    pytest.param("publish", {"bundle": False}, "a private one (--private) none",
                 id="neither --private nor --bundle"),
    pytest.param("draft", {"repository": REPOSITORY + "/extra"},
                 "is not https://github.com/OWNER/NAME", id="a repository with more after it"),
    pytest.param("draft", {"repository": REPOSITORY + "\n"},
                 "is not https://github.com/OWNER/NAME", id="a repository and a line end"),
])
def test_options_that_cannot_be_right_reach_no_gh(release, tmp_path, phase, options, says):
    forge = Forge(str(tmp_path))
    refused = forge.run(phase, release, **options)
    assert refused.returncode != 0
    assert says in refused.stderr
    assert forge.calls() == []


def test_drafts_left_after_deleting_stop_it(release, tmp_path):
    forge = Forge(str(tmp_path), [STALE])
    stopped = forge.rehearse(release, FAKE_GH_DELETE_KEEPS="1")
    assert stopped.returncode != 0
    assert "drafts of %s are left after deleting them" % TAG in stopped.stderr
    assert [c for c in forge.calls() if c.startswith("release create")] == []


@pytest.mark.parametrize("failing", [
    "release list", "release delete", "release create", "release view", "release upload",
    "release edit", "release verify ", "release verify-asset"])
def test_a_failing_gh_call_stops_it_with_ghs_message(release, tmp_path, failing):
    forge = Forge(str(tmp_path), [STALE])
    stopped = forge.rehearse(release, FAKE_GH_FAIL=failing)
    assert stopped.returncode != 0
    assert "HTTP 502: Bad Gateway" in stopped.stderr
    calls = forge.read()["calls"]
    assert calls[-1].startswith(failing.strip()), calls
    if not calls[-1].startswith("release verify"):
        assert [r for r in forge.releases() if not r["draft"]] == [], "published all the same"


def test_ghs_own_message_is_printed_escaped(release, tmp_path):
    """What gh says comes from the server: it is quoted, never raw."""
    forge = Forge(str(tmp_path))
    with open(os.path.join(forge.folder, "bin", "gh"), "w") as f:
        f.write("#!/bin/sh\nprintf 'HTTP 422: \\033[31mno\\n::error::injected\\n' >&2\nexit 1\n")
    refused = forge.run("draft", release)
    assert refused.returncode != 0
    assert "HTTP 422: \\x1b[31mno" in refused.stderr
    assert_nothing_raw(refused.stdout + refused.stderr)


# A step that fails once the release is published, then the whole job run
# again: the same release, unchanged, and verified.
@pytest.mark.parametrize("failing", ["release view", "release verify ", "release verify-asset"])
@pytest.mark.parametrize("digest", [True, False], ids=["gh gives digests", "gh gives none"])
def test_a_rerun_after_a_failure_past_publishing(release, tmp_path, failing, digest):
    forge = Forge(str(tmp_path))
    settings = {} if digest else {"FAKE_GH_NO_DIGEST": "1"}
    failed = forge.rehearse(release, FAKE_GH_FAIL_ONCE_PUBLISHED=failing, **settings)
    assert failed.returncode != 0 and "HTTP 502" in failed.stderr
    published = forge.releases()
    assert [r["draft"] for r in published] == [False]
    before = len(forge.calls())
    # A re-run makes a new attestation, and so a new bundle.
    with open(forge.bundle, "a") as f:
        f.write("\n")
    again = forge.rehearse(release, **settings)
    assert again.returncode == 0, again.stderr
    assert forge.releases() == published
    rerun = forge.calls()[before:]
    assert writing_calls(rerun) == []
    assert "release verify -- %s" % TAG in rerun
    with open(forge.summary) as f:
        assert "already published with exactly these files: nothing changed" in f.read()


def test_a_rerun_over_a_release_published_with_other_bytes_is_refused(release, program,
                                                                      tmp_path):
    forge = Forge(str(tmp_path))
    assert forge.rehearse(release).returncode == 0
    published = forge.releases()
    rebuilt = str(tmp_path / "rebuilt")
    exe = str(tmp_path / "varkelin.exe")
    shutil.copyfile(program, exe)
    flip_byte(exe)
    make_release(rebuilt, VERSION, exe)
    before = len(forge.calls())
    refused = forge.rehearse(rebuilt)
    assert refused.returncode != 0
    assert "is already published, and not with this folder's files: SHA256SUMS holds other " \
        "bytes" in refused.stderr
    assert forge.releases() == published
    assert writing_calls(forge.calls()[before:]) == []


def test_a_draft_changed_since_it_was_made_is_not_published(release, tmp_path):
    forge = Forge(str(tmp_path))
    assert forge.run("draft", release).returncode == 0
    state = forge.read()
    state["releases"][0]["assets"].append({"name": "extra.zip", "size": 1, "sha256": "2" * 64})
    forge.write(state)
    refused = forge.run("publish", release)
    assert refused.returncode != 0
    assert "the draft of %s is not the folder's files: extra.zip is not the folder's" % TAG \
        in refused.stderr
    assert [r["draft"] for r in forge.releases()] == [True]


def test_a_release_published_with_a_file_more_is_refused(release, tmp_path):
    forge = Forge(str(tmp_path))
    assert forge.rehearse(release).returncode == 0
    state = forge.read()
    state["releases"][0]["assets"].append({"name": "extra.zip", "size": 1, "sha256": "2" * 64})
    forge.write(state)
    refused = forge.rehearse(release)
    assert refused.returncode != 0
    assert "is already published, and not with this folder's files: extra.zip is not the " \
        "folder's" in refused.stderr


def test_published_from_a_temporary_folder_whose_name_globs_would_read(release, tmp_path):
    temporary = tmp_path / "tmp[1]"
    temporary.mkdir()
    forge = Forge(str(tmp_path / "forge"))
    published = forge.rehearse(release, TMPDIR=str(temporary))
    assert published.returncode == 0, published.stderr
    assert_published_whole(forge, release)
    assert list(temporary.iterdir()) == []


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
        assert "release verify -- %s" % TAG in calls
        assert verified == sorted(files_of(release) + [BUNDLE])
    else:
        assert [c for c in calls if c.startswith("release verify")] == []
        assert "immutable releases are off" in summary


# fakegh's own rules, as gh has them: (the state's releases, the call and
# what it sets, its exit status, what it must print or leave)
@pytest.mark.parametrize("releases, call, status, says", [
    pytest.param([], ["release", "create", "--nonsense", "--", TAG], 1, "unknown flag: --nonsense",
                 id="a flag the manual does not list"),
    pytest.param([], ["release", "view", "--json", "isDraft,sha256", "--", TAG], 1,
                 "Unknown JSON field: 'sha256'", id="a --json field the manual does not list"),
    pytest.param([], ["release", "list", "--json", "tagName,assets"], 1,
                 "Unknown JSON field: 'assets'", id="a field view has and list has not"),
    pytest.param([], ["release", "create", "--verify-tag", "--draft", "--", "v9.9"], 1,
                 "tag v9.9 doesn't exist", id="--verify-tag without the tag"),
    pytest.param([STALE, OLD], ["release", "view", "--json", "assets", "--", TAG], 0, "old.zip",
                 id="view finds the published release before a newer draft"),
    pytest.param([STALE, dict(STALE, assets=[])], ["release", "view", "--json", "assets", "--",
                                                  TAG], 0, "SHA256SUMS",
                 id="view finds the newest draft"),
    pytest.param([], ["api", "repos/varkelin-tests/varkelin/immutable-releases"], 1,
                 "Resource not accessible by integration (HTTP 403)",
                 id="an endpoint that needs admin rights"),
    pytest.param([OLD], ["release", "upload", "--", TAG, "SHA256SUMS"], 1,
                 "Cannot upload assets to an immutable release",
                 id="an upload to an immutable release"),
    pytest.param([], ["release", "delete", "--", TAG], 1, "--yes required",
                 id="delete without --yes"),
    pytest.param([OLD], ["release", "view", "--", TAG, "v0.0"], 1, "accepts 1 arg(s), received 2",
                 id="an argument more than the command takes"),
    pytest.param([OLD], ["release", "edit", "--draft", "--", TAG], 1,
                 "Cannot modify an immutable release", id="an immutable release made a draft"),
    pytest.param([OLD], ["release", "verify-asset", "--", TAG, "SHA256SUMS"], 1,
                 "no attestations found", id="verify-asset on a file the release does not hold"),
])
def test_fakegh_answers_as_gh_does(release, tmp_path, releases, call, status, says):
    forge = Forge(str(tmp_path), releases)
    answered = forge.gh(*[os.path.join(release, word) if word == "SHA256SUMS" else word
                          for word in call])
    assert answered.returncode == status, answered.stderr
    assert says in answered.stdout + answered.stderr


def test_fakegh_deletes_one_release_of_the_tag(tmp_path):
    forge = Forge(str(tmp_path), [STALE, dict(STALE, assets=[])])
    assert forge.gh("release", "delete", "--yes", "--", TAG).returncode == 0
    assert forge.releases() == [dict(STALE, assets=[])]
