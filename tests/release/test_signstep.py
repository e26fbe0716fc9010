# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""scripts/sign-release, the release workflow's sign step, over an unsigned
release of the exe under test (--program) as the Windows jobs checked it:

- signed with the throwaway key from a file, and through a SoftHSM2 token
  holding it, it gives the same bytes as the release target signing the exe
  itself;
- with no signing material it refuses, naming what is missing, unless an
  unsigned release is allowed (--allow-unsigned): then it passes the
  checked release on unchanged, and says so in the job summary;
- a configuration half set, a pkcs11: key without its module, an exe changed
  after the check, a release whose SHA256SUMS does not match or that holds a
  file SHA256SUMS does not list, and a signature made with another key are
  each refused, naming what is wrong, and leave no signed release behind;
- a checked folder no build writes (a signature it claims, a build record
  that is not the build's, a zip that is not the one the release writes of
  its entries at the record's time, manifests that are not the ones it
  writes for that zip) is refused, signing or not, and so is an OUT-DIR
  that is a link or holds what no release holds;
- its proof, called on its own, refuses a signed release of another exe, a
  zip whose other entries changed, a record with more than its Signed-With
  line, and a release with files the checked one lacks.
"""
import hashlib
import os
import secrets
import shutil
import stat
import struct
import subprocess
import zipfile

import pefile
import pytest

from expected import VERSION
from release import sign as sign_step
from releasing import (CHANGED_MANIFESTS, MODULE, OTHER_REPOSITORY, REPOSITORY, TOKEN,
                       a_detached_signature, assert_nothing_raw, buildinfo_name, edit_record,
                       exe_sha256_twice, flip_byte, interpreter_first, line_replaced,
                       make_release, make_token, old_osslsigncode, re_signed, read, recorded,
                       release_env, release_files, script, signed_with, throwaway_ca,
                       timestamp_authority, write_sums, zip_name)


def sha256_of(path):
    return hashlib.sha256(read(path)).hexdigest()


class Setting:
    """What the cases share: two throwaway CAs, a token holding the first's
    key, the checked release and the one the release target signs itself."""

    def __init__(self, work, program, tools):
        self.work, self.program = work, program
        self.pki, self.other = os.path.join(work, "pki"), os.path.join(work, "other-pki")
        throwaway_ca(self.pki)
        throwaway_ca(self.other)
        self.cert = os.path.join(self.pki, "signer.pem")
        self.key = os.path.join(self.pki, "signer.key")
        self.root = os.path.join(self.pki, "ca.pem")
        self.pin_file = os.path.join(work, "pin")
        pin = "pin" + secrets.token_hex(12)
        with open(self.pin_file, "w") as f:
            f.write(pin + "\n")
        self.token_env = make_token(work, self.key, pin)
        # Both with the build's whole record, which the sign step, with none
        # of the build's tools, must keep.
        self.checked = make_release(os.path.join(work, "checked"), VERSION, program, tools)
        self.direct = make_release(os.path.join(work, "direct"), VERSION, program, tools,
                                   VARKELIN_SIGN_CERT=self.cert, VARKELIN_SIGN_KEY=self.key)
        self.exe_sha256 = sha256_of(program)

    def sign(self, out, checked=None, options=(), root=None, exe_sha256=None, **settings):
        env = interpreter_first(release_env(**settings), os.path.join(self.work, "bin"))
        return subprocess.run(
            script("sign-release") + [checked or self.checked, out, "--exe-sha256",
             exe_sha256 or self.exe_sha256, "--root-cert", root or self.root] + list(options),
            env=env, capture_output=True, text=True)


@pytest.fixture(scope="module")
def setting(work, program, build_tools):
    return Setting(work, program, build_tools)


# No test's token has this PIN: it is there to be seen nowhere.
PIN = "7391"


def key_file(s):
    return {"VARKELIN_SIGN_CERT": s.cert, "VARKELIN_SIGN_KEY": s.key}


def token(s):
    return {"VARKELIN_SIGN_CERT": s.cert,
            "VARKELIN_SIGN_KEY": "pkcs11:token=%s;object=signer" % TOKEN,
            "VARKELIN_SIGN_PKCS11_MODULE": MODULE, "VARKELIN_SIGN_PIN_FILE": s.pin_file,
            "SOFTHSM2_CONF": s.token_env["SOFTHSM2_CONF"]}


# The signed release is dated by the checked one's record, whatever time
# the sign step's own environment gives.
@pytest.mark.parametrize("material", [key_file, token,
                                      lambda s: dict(key_file(s), SOURCE_DATE_EPOCH="1600000000")],
                         ids=["a key file", "a token", "another SOURCE_DATE_EPOCH"])
def test_signed_it_gives_the_bytes_the_release_target_signs(setting, tmp_path, material):
    out = str(tmp_path / "signed")
    signed = setting.sign(out, **material(setting))
    assert signed.returncode == 0, signed.stderr
    assert sorted(os.listdir(out)) == sorted(release_files(VERSION, signed=True, manifests=True))
    for name in os.listdir(out):
        assert read(os.path.join(out, name)) == read(os.path.join(setting.direct, name)), name


ALLOW = ["--allow-unsigned"]


def test_unsigned_where_allowed_the_checked_release_goes_on_unchanged(setting, tmp_path):
    out, summary = str(tmp_path / "out"), tmp_path / "summary.md"
    passed = setting.sign(out, options=ALLOW, GITHUB_STEP_SUMMARY=str(summary))
    assert passed.returncode == 0, passed.stderr
    assert sorted(os.listdir(out)) == sorted(os.listdir(setting.checked))
    for name in os.listdir(out):
        assert read(os.path.join(out, name)) == read(os.path.join(setting.checked, name)), name
    assert "not signed: no signing secret is set, and an unsigned release was allowed" in (
        summary.read_text())


def changed_exe(setting, folder):
    """A release like the checked one but of an exe one byte different."""
    exe = os.path.join(folder, "changed", "varkelin.exe")
    os.makedirs(os.path.dirname(exe))
    shutil.copyfile(setting.program, exe)
    flip_byte(exe)
    return make_release(os.path.join(folder, "release"), VERSION, exe)


def copied(*changes):
    """A copy of the checked release with each change(folder) done to it."""
    def make(setting, folder):
        shutil.copytree(setting.checked, folder)
        for change in changes:
            change(folder)
        return folder
    return make


def flip_zip_byte(folder):
    flip_byte(os.path.join(folder, zip_name(VERSION)), -100)


# (what to sign, with which settings and options, what the refusal must say)
@pytest.mark.parametrize("checked, settings, options, says", [
    pytest.param(None, lambda s: {}, [], "neither VARKELIN_SIGN_CERT nor VARKELIN_SIGN_KEY is "
                 "set (in the release workflow, secrets of the release environment), and an "
                 "unsigned release was not allowed (--allow-unsigned; in the release workflow, "
                 "the repository variable VARKELIN_ALLOW_UNSIGNED_RELEASES set to true)",
                 id="no signing material, and no unsigned release allowed"),
    pytest.param(None, lambda s: {"VARKELIN_SIGN_CERT": s.cert}, [],
                 "VARKELIN_SIGN_CERT is set but VARKELIN_SIGN_KEY is not",
                 id="a certificate and no key"),
    pytest.param(None, lambda s: {"VARKELIN_SIGN_KEY": s.key}, [],
                 "VARKELIN_SIGN_KEY is set but VARKELIN_SIGN_CERT is not",
                 id="a key and no certificate"),
    pytest.param(None, lambda s: dict(token(s), VARKELIN_SIGN_PKCS11_MODULE=""), [],
                 "a pkcs11: key needs VARKELIN_SIGN_PKCS11_MODULE, the PKCS#11 module that "
                 "reaches the token", id="a pkcs11: key without its module"),
    pytest.param(lambda s, f: changed_exe(s, f), key_file, [],
                 "is not the exe --exe-sha256 names (in the release workflow, the one the "
                 "Windows jobs ran): its SHA-256 is",
                 id="an exe changed by one byte"),
    pytest.param(copied(flip_zip_byte), key_file, [],
                 "does not match its line in SHA256SUMS", id="a zip SHA256SUMS does not match"),
    pytest.param(copied(lambda d: open(os.path.join(d, "extra.txt"), "w").close()),
                 key_file, [], "the folder holds extra.txt, which no release of",
                 id="a file SHA256SUMS does not list"),
    pytest.param(copied(lambda d: flip_byte(os.path.join(d, "varkelin.exe")), write_sums),
                 key_file, [],
                 "varkelin.exe beside the zip is not the one in it",
                 id="the exe beside the zip not the one in it"),
    pytest.param(lambda s, f: make_release(os.path.join(f, "bare"), VERSION, s.program,
                                           VARKELIN_REPOSITORY_URL=""),
                 key_file, [], "the checked release was made for no repository, and "
                 "VARKELIN_REPOSITORY_URL names https://github.com/varkelin-tests/varkelin",
                 id="a release without manifests where a repository asks for them"),
    pytest.param(copied(recorded(lambda text: text.replace("Repository: %s\n" % REPOSITORY, ""))),
                 lambda s: dict(key_file(s), VARKELIN_REPOSITORY_URL=""), [],
                 "the checked release has winget and Scoop manifests, yet its build record "
                 "names no repository", id="manifests, and a record that names no repository"),
    pytest.param(lambda s, f: edit_record(make_release(os.path.join(f, "bare"), VERSION,
                                                       s.program, VARKELIN_REPOSITORY_URL=""),
                                          VERSION, lambda text: text.replace(
                                              "\nBuild-OS: ", "\nRepository: %s\nBuild-OS: "
                                              % REPOSITORY)) or os.path.join(f, "bare"),
                 key_file, [], "the checked release's build record names %s, yet it has no "
                 "winget or Scoop manifests for it" % REPOSITORY,
                 id="a record that names a repository, and no manifests"),
    pytest.param(None, key_file, ["--root-cert", "/nonexistent/ca.pem"],
                 "--root-cert must name the root certificate of the signing chain",
                 id="a root certificate that is not there"),
    pytest.param(None, lambda s: dict(key_file(s), VARKELIN_REPOSITORY_URL=OTHER_REPOSITORY), [],
                 "the checked release was made for https://github.com/varkelin-tests/varkelin, "
                 "and VARKELIN_REPOSITORY_URL names %s" % OTHER_REPOSITORY,
                 id="a release made for another repository than the one named"),
    pytest.param(None, lambda s: dict(token(s), VARKELIN_SIGN_KEY="pkcs11:token=%s;object="
                                      "signer;Pin-Value=%s" % (TOKEN, PIN)), [],
                 "VARKELIN_SIGN_KEY carries the token's PIN (pin-value)",
                 id="a key URI carrying the PIN, in capitals"),
    pytest.param(copied(lambda d: os.remove(os.path.join(d, "varkelin.json"))),
                 key_file, [], "SHA256SUMS lists varkelin.json, which",
                 id="a file SHA256SUMS lists that the folder lacks"),
    pytest.param(None, lambda s: dict(key_file(s), PATH=old_osslsigncode(
                     os.path.join(s.work, "old")) + os.pathsep + os.environ["PATH"]), [],
                 "signing needs osslsigncode 2.9 or later, and this machine has 2.5 (apt-get "
                 "install -t bookworm-backports osslsigncode",
                 id="an osslsigncode older than 2.9"),
    pytest.param(None, lambda s: {"VARKELIN_SIGN_CERT": os.path.join(s.other, "signer.pem"),
                                  "VARKELIN_SIGN_KEY": os.path.join(s.other, "signer.key")}, [],
                 "does not accept the signed exe against the root certificate",
                 id="a signature made with another key"),
])
def test_refused_leaving_nothing(setting, tmp_path, checked, settings, options, says):
    source = checked(setting, str(tmp_path / "source")) if checked else None
    out = tmp_path / "out" / "signed"
    # An earlier run's release, which must not survive this one's refusal.
    shutil.copytree(setting.direct, out)
    refused = setting.sign(str(out), checked=source, options=options, **settings(setting))
    assert refused.returncode != 0, refused.stdout
    assert says in refused.stderr
    assert PIN not in refused.stdout + refused.stderr
    assert os.listdir(tmp_path / "out") == []


@pytest.fixture(scope="module")
def sign_release():
    """The sign step's module, for its proof on its own."""
    return sign_step


def test_the_proof_refuses_a_signed_release_of_another_exe(setting, sign_release, tmp_path):
    changed_exe(setting, str(tmp_path / "other"))
    signed = make_release(str(tmp_path / "signed"), VERSION,
                          str(tmp_path / "other" / "changed" / "varkelin.exe"),
                          VARKELIN_SIGN_CERT=setting.cert, VARKELIN_SIGN_KEY=setting.key)
    with pytest.raises(sign_release.Refusal, match="without its signature is not the checked "
                       "exe: they differ from offset"):
        sign_release.prove(setting.checked, signed, zip_name(VERSION), setting.program,
                           setting.root, str(tmp_path))


def test_the_proof_refuses_a_zip_whose_other_entries_changed(setting, sign_release, tmp_path):
    signed = shutil.copytree(setting.direct, str(tmp_path / "signed"))
    path = os.path.join(signed, zip_name(VERSION))
    with zipfile.ZipFile(os.path.join(setting.direct, zip_name(VERSION))) as old, \
            zipfile.ZipFile(path, "w") as new:
        for entry in old.infolist():
            data = old.read(entry.filename)
            new.writestr(entry, data + b"\n" if entry.filename == "LICENSE" else data)
    with pytest.raises(sign_release.Refusal, match="LICENSE in the signed zip is not the "
                       "checked zip's"):
        sign_release.prove(setting.checked, signed, zip_name(VERSION), setting.program,
                           setting.root, str(tmp_path))


def test_the_proof_refuses_a_record_changed_before_its_signed_with_line(setting, sign_release,
                                                                        tmp_path):
    signed = shutil.copytree(setting.direct, str(tmp_path / "signed"))
    path = os.path.join(signed, "varkelin-%s.buildinfo" % VERSION)
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(text.replace(" cmake (= ", " cmake (= 9:"))
    with pytest.raises(sign_release.Refusal, match="is not the checked one with only a line "
                       "naming the osslsigncode that signed it"):
        sign_release.prove(setting.checked, signed, zip_name(VERSION), setting.program,
                           setting.root, str(tmp_path))


def a_line_after_signed_with(folder):
    with open(os.path.join(folder, buildinfo_name(VERSION)), "a") as f:
        f.write("Signed-By: someone\n")


def a_file_more(folder):
    with open(os.path.join(folder, "notes.txt"), "w") as f:
        f.write("not the checked release's\n")


# (what to do to a copy of the release the target signs itself, what the
# proof must say)
@pytest.mark.parametrize("change, says", [
    pytest.param(a_line_after_signed_with, "is not the checked one with only a line naming the "
                 "osslsigncode that signed it", id="a line after the record's Signed-With"),
    pytest.param(a_file_more, "the signed release holds", id="a file the checked one lacks"),
    pytest.param(lambda f: os.remove(os.path.join(f, "varkelin.exe.p7s")),
                 "the signed release holds", id="no detached signature"),
])
def test_the_proof_refuses_a_release_that_is_not_the_checked_one_signed(setting, sign_release,
                                                                       tmp_path, change, says):
    signed = shutil.copytree(setting.direct, str(tmp_path / "signed"))
    change(signed)
    with pytest.raises(sign_release.Refusal, match=says):
        sign_release.prove(setting.checked, signed, zip_name(VERSION), setting.program,
                           setting.root, str(tmp_path))


def rezipped(entries):
    """A change that writes the zip anew with entries: (name, data or None
    for the checked zip's data of that name, compression), SHA256SUMS made
    anew."""
    def change(setting, folder):
        shutil.copytree(setting.checked, folder)
        path = os.path.join(folder, zip_name(VERSION))
        with zipfile.ZipFile(os.path.join(setting.checked, zip_name(VERSION))) as old:
            data = {name: old.read(name) for name in old.namelist()}
        with zipfile.ZipFile(path, "w") as new:
            for name, given, compression in entries(setting):
                new.writestr(zipfile.ZipInfo(name, (2023, 11, 14, 22, 13, 20)),
                             data.get(name, b"") if given is None else given, compression)
        write_sums(folder)
        return folder
    return change


STORED = zipfile.ZIP_STORED
THREE = [("varkelin.exe", None, STORED), ("README.md", None, STORED), ("LICENSE", None, STORED)]


def not_a_zip(setting, folder):
    shutil.copytree(setting.checked, folder)
    with open(os.path.join(folder, zip_name(VERSION)), "wb") as f:
        f.write(b"PK\x03\x04 but no zip\n")
    write_sums(folder)
    return folder


def without_the_exe(setting, folder):
    shutil.copytree(setting.checked, folder)
    os.remove(os.path.join(folder, "varkelin.exe"))
    with open(os.path.join(folder, "SHA256SUMS")) as f:
        kept = [line for line in f if not line.endswith("  varkelin.exe\n")]
    with open(os.path.join(folder, "SHA256SUMS"), "w") as f:
        f.writelines(kept)
    return folder


def zip_rewritten(rewrite):
    """The zip replaced by rewrite(the checked zip's path, its entries
    {name: bytes}, the path to write), SHA256SUMS made anew."""
    def change(folder):
        path = os.path.join(folder, zip_name(VERSION))
        with zipfile.ZipFile(path) as z:
            entries = {name: z.read(name) for name in z.namelist()}
        rewrite(path, entries, path + ".new")
        os.replace(path + ".new", path)
        write_sums(folder)
    return change


def license_a_link(path, entries, out):
    """LICENSE as a link leading out of any folder it is unpacked into."""
    with zipfile.ZipFile(path) as old, zipfile.ZipFile(out, "w") as new:
        for entry in old.infolist():
            if entry.filename == "LICENSE":
                entry.external_attr = (stat.S_IFLNK | 0o777) << 16
                new.writestr(entry, b"../../../../root/.bashrc")
            else:
                new.writestr(entry, entries[entry.filename])


def zip64(path, entries, out):
    with zipfile.ZipFile(path) as old, zipfile.ZipFile(out, "w") as new:
        for entry in old.infolist():
            with new.open(entry, "w", force_zip64=True) as f:
                f.write(entries[entry.filename])


def script_and_comment(path, entries, out):
    """A shell script before the zip, and a comment after it: both still
    unzip."""
    shutil.copyfile(path, out + ".zip")
    with zipfile.ZipFile(out + ".zip", "a") as z:
        z.comment = b"unpack me"
    with open(out, "wb") as f:
        f.write(b"#!/bin/sh\necho run\nexit 0\n" + read(out + ".zip"))
    os.remove(out + ".zip")


WRITES = "is not the zip the release writes of its entries at the build record's Time"


# (the hostile checked folder, what the refusal must say); each signing and
# not, with a decoy beside the work folder, which must stay as it is.
@pytest.mark.parametrize("make, says", [
    pytest.param(rezipped(lambda s: THREE + [("../../decoy", b"written\n", STORED)]),
                 "holds varkelin.exe, README.md, LICENSE, ../../decoy, not",
                 id="an entry named to land outside the work folder"),
    pytest.param(rezipped(lambda s: THREE[:2] + [(s.decoy, b"written\n", STORED)]),
                 "not varkelin.exe, README.md, LICENSE", id="an absolute entry over a file"),
    pytest.param(rezipped(lambda s: THREE + [("LICENSE", b"twice\n", STORED)]),
                 "not varkelin.exe, README.md, LICENSE", id="an entry given twice"),
    pytest.param(rezipped(lambda s: THREE[:2] + [("LICENSE", None, zipfile.ZIP_DEFLATED)]),
                 "LICENSE in %s is compressed or larger" % zip_name(VERSION),
                 id="a compressed entry"),
    pytest.param(not_a_zip, "is not a zip the release writes", id="a file that is not a zip"),
    pytest.param(without_the_exe, "lacks varkelin.exe, which a release holds",
                 id="a checked folder without the loose exe"),
    pytest.param(copied(a_detached_signature, recorded(signed_with)),
                 "the checked release holds a signature", id="a signature it claims"),
    pytest.param(copied(a_detached_signature), "the checked release holds a signature",
                 id="a .p7s that is no signature"),
    pytest.param(copied(recorded(signed_with)), "the checked release's build record names the "
                 "osslsigncode that signed it", id="a record's Signed-With line"),
    pytest.param(copied(recorded(line_replaced("Build-OS", "Debian \x1b[31m12\x1b]0;ok\x07"))),
                 "the build record's Build-OS is not one the release writes",
                 id="a record with escape sequences"),
    pytest.param(copied(recorded(line_replaced("Build-OS", "Debian " * (7 << 17)))),
                 "the build record's Build-OS is not one the release writes",
                 id="a record with a Build-OS of 7 MiB"),
    pytest.param(copied(recorded(exe_sha256_twice)), "where its Build-Packages line belongs",
                 id="a record with a second Exe-SHA256 line"),
    pytest.param(copied(recorded(line_replaced("Exe-SHA256", "0" * 64))),
                 "the build record's Exe-SHA256 is not the checked exe's",
                 id="a record naming another exe"),
    pytest.param(copied(recorded(line_replaced("Version", "9.9"))),
                 "the build record is of version 9.9, its file of %s" % VERSION,
                 id="a record of another version"),
    pytest.param(copied(recorded(line_replaced("Time", "1700000002"))), WRITES,
                 id="a record of another time than the zip's"),
    pytest.param(copied(zip_rewritten(license_a_link)), WRITES,
                 id="a zip whose LICENSE is a link"),
    pytest.param(copied(zip_rewritten(zip64)), WRITES, id="a zip64 zip"),
    pytest.param(copied(zip_rewritten(script_and_comment)), WRITES,
                 id="a zip after a shell script, with a comment"),
    pytest.param(lambda s, f: re_signed(shutil.copytree(s.direct, f)) or f,
                 "the checked release holds a signature",
                 id="a signed release, byte 0x500 changed, the release's .p7s attached"),
] + [pytest.param(copied(change), "the checked release's %s is not the manifest the release "
                  "writes for its zip, version and repository" % name, id=what)
     for what, name, change in CHANGED_MANIFESTS])
@pytest.mark.parametrize("material, options", [(key_file, []), (lambda s: {}, ALLOW)],
                         ids=["signing", "not signing"])
def test_a_hostile_checked_folder_is_refused(setting, tmp_path, make, says, material, options):
    setting.decoy = str(tmp_path / "decoy")
    with open(setting.decoy, "w") as f:
        f.write("a file beside the work folder\n")
    source = make(setting, str(tmp_path / "source"))
    out = tmp_path / "out" / "signed"
    refused = setting.sign(str(out), checked=source, options=options, **material(setting))
    assert refused.returncode != 0, refused.stdout
    assert says in refused.stderr
    assert "Traceback" not in refused.stderr
    assert len(refused.stderr) < 2000, "a refusal %d characters long" % len(refused.stderr)
    assert_nothing_raw(refused.stdout + refused.stderr)
    assert os.listdir(tmp_path / "out") == []
    assert read(setting.decoy) == b"a file beside the work folder\n"


def a_folder_with(*names):
    def make(folder):
        os.makedirs(folder)
        for name in names:
            with open(os.path.join(folder, name), "w") as f:
                f.write("kept\n")
        return folder
    return make


# (what OUT-DIR is beforehand, what the refusal must say)
@pytest.mark.parametrize("make, says", [
    pytest.param(lambda out: (a_folder_with("letter.txt")(out + ".documents"),
                              os.symlink(out + ".documents", out)),
                 "is a link", id="a link to a folder of other files"),
    pytest.param(a_folder_with("varkelin.exe", "letter.txt"),
                 "holds letter.txt, which no release holds", id="a folder of other files"),
    pytest.param(lambda out: os.makedirs(os.path.join(out, "varkelin.exe")),
                 "holds varkelin.exe, which is not a file as a release's is",
                 id="a folder holding a folder named as a release's file"),
    pytest.param(lambda out: open(out, "w").close(), "is not a folder", id="a file"),
])
@pytest.mark.parametrize("material, options", [(key_file, []), (lambda s: {}, ALLOW)],
                         ids=["signing", "not signing"])
def test_an_out_dir_that_is_not_a_release_is_left_as_it_is(setting, tmp_path, make, says,
                                                           material, options):
    out = str(tmp_path / "out")
    make(out)
    before = everything(tmp_path)
    refused = setting.sign(out, options=options, **material(setting))
    assert refused.returncode != 0, refused.stdout
    assert says in refused.stderr
    assert everything(tmp_path) == before


def everything(top):
    """Each path under top, with the bytes of a file, where a link leads, or
    None for a folder."""
    found = {}
    for folder, folders, names in os.walk(top):
        for name in folders + names:
            path = os.path.join(folder, name)
            found[path] = (os.readlink(path) if os.path.islink(path) else
                           None if os.path.isdir(path) else read(path))
    return found


def test_an_earlier_release_in_out_dir_is_replaced(setting, tmp_path):
    out = str(tmp_path / "out")
    shutil.copytree(setting.direct, out)
    passed = setting.sign(out, options=ALLOW)
    assert passed.returncode == 0, passed.stderr
    assert sorted(os.listdir(out)) == sorted(os.listdir(setting.checked))


@pytest.mark.parametrize("inside", [True, False], ids=["OUT inside CHECKED", "CHECKED inside OUT"])
def test_out_and_checked_must_lie_apart(setting, tmp_path, inside):
    checked = shutil.copytree(setting.checked, str(tmp_path / "a" / "checked"))
    out = os.path.join(checked, "signed") if inside else str(tmp_path / "a")
    before = sorted(os.listdir(checked))
    refused = setting.sign(out, checked=checked, **key_file(setting))
    assert refused.returncode != 0
    assert "must lie apart, neither inside the other" in refused.stderr
    assert sorted(os.listdir(checked)) == before


def checksum_wrong(data):
    data[struct.unpack_from("<I", data, 0x3C)[0] + 24 + 64] ^= 0xFF
    return data


def four_bytes_more(data):
    """Four bytes after the image, its header's checksum made the file's
    again (by pefile's own reckoning)."""
    data += bytes(4)
    pe = pefile.PE(data=bytes(data), fast_load=True)
    struct.pack_into("<I", data, struct.unpack_from("<I", data, 0x3C)[0] + 24 + 64,
                     pe.generate_checksum())
    return data


# Signing rewrites the header's checksum and pads the file to 8 bytes, so
# stripping the signature would not give back the bytes the Windows jobs ran.
@pytest.mark.parametrize("change, says", [
    pytest.param(checksum_wrong, "its header's PE checksum is", id="a PE checksum not the file's"),
    pytest.param(four_bytes_more, "bytes long, not a multiple of 8",
                 id="a length not a multiple of 8"),
])
def test_an_exe_whose_signature_would_not_strip_back_is_refused(setting, tmp_path, change, says):
    exe = str(tmp_path / "exe" / "varkelin.exe")
    os.makedirs(os.path.dirname(exe))
    with open(exe, "wb") as f:
        f.write(change(bytearray(read(setting.program))))
    checked = make_release(str(tmp_path / "checked"), VERSION, exe)
    refused = setting.sign(str(tmp_path / "out" / "signed"), checked=checked,
                           exe_sha256=sha256_of(exe), **key_file(setting))
    assert refused.returncode != 0
    assert "could not be signed provably: " in refused.stderr, refused.stderr
    assert says in refused.stderr
    assert os.listdir(tmp_path / "out") == []


@pytest.fixture(scope="module")
def timestamps(setting):
    """The loopback timestamp authority of the throwaway CA, for the
    module's tests; its URL."""
    with timestamp_authority(os.path.join(setting.work, "tsa"), setting.pki) as url:
        yield url


def test_signed_with_a_timestamp_its_authority_s_root_accepts(setting, timestamps, tmp_path):
    out = str(tmp_path / "signed")
    signed = setting.sign(out, VARKELIN_SIGN_TSA=timestamps,
                          VARKELIN_SIGN_TSA_ROOT=setting.root, **key_file(setting))
    assert signed.returncode == 0, signed.stderr
    verified = subprocess.run(["osslsigncode", "verify", "-CAfile", setting.root, "-TSA-CAfile",
                               setting.root, "-in", os.path.join(out, "varkelin.exe")],
                              capture_output=True, text=True)
    assert "Timestamp Server Signature verification: ok" in verified.stdout


# A timestamp whose chain does not end in the root given is refused, though
# osslsigncode verify itself succeeds there.
@pytest.mark.parametrize("tsa_root", [lambda s: os.path.join(s.other, "ca.pem"), lambda s: None],
                         ids=["another CA's root", "no root given: the system's store"])
def test_a_timestamp_whose_chain_fails_is_refused(setting, timestamps, tmp_path, tsa_root):
    settings = dict(key_file(setting), VARKELIN_SIGN_TSA=timestamps)
    if tsa_root(setting):
        settings["VARKELIN_SIGN_TSA_ROOT"] = tsa_root(setting)
    refused = setting.sign(str(tmp_path / "out" / "signed"), **settings)
    assert refused.returncode != 0
    assert "does not accept the signed exe's timestamp against" in refused.stderr
    assert os.listdir(tmp_path / "out") == []
