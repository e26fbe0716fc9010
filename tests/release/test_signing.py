# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Two signed releases of the exe under test, in two folders and
under time zones a day apart, with a code-signing certificate from a
throwaway CA made here, and requires: a signature that verifies, and fails
on a changed byte; SHA-256 for every digest in it; the signing time the
release's time; the unsigned exe back when the signature is removed; the
signed exe when the detached signature is attached to the unsigned one;
and the same bytes from both folders; and a signing configuration half
set refused, leaving no release. The signed exe stays in WORK/a/release for
the tests that check it further.
"""
import os
import re
import shutil
import subprocess
import time

import pytest

from expected import VERSION
from releasing import (assert_release_folder, assert_same_file, assert_zip_holds, read,
                       release_command, release_files, throwaway_ca)
from running import check_command

SECONDS = 1700000000  # the release's time, and so the signing time


@pytest.fixture(scope="module")
def pki(work):
    folder = os.path.join(work, "pki")
    throwaway_ca(folder)
    return folder


@pytest.fixture(scope="module")
def signing_env(pki):
    env = {k: v for k, v in os.environ.items() if not k.startswith("VARKELIN_")}
    env.update(SOURCE_DATE_EPOCH=str(SECONDS), VARKELIN_SIGN_CERT=os.path.join(pki, "signer.pem"),
               VARKELIN_SIGN_KEY=os.path.join(pki, "signer.key"))
    return env


@pytest.fixture(scope="module")
def releases(work, program, signing_env):
    """The two signed releases' folders."""
    a, b = os.path.join(work, "a", "release"), os.path.join(work, "a-much-longer-name", "release")
    for out, zone in ((a, "Pacific/Kiritimati"), (b, "Etc/GMT+12")):
        check_command(release_command(out, VERSION, program), env=dict(signing_env, TZ=zone))
    return a, b


@pytest.fixture(scope="module")
def signed(releases):
    return os.path.join(releases[0], "varkelin.exe")


@pytest.fixture(scope="module")
def printed(releases):
    """The detached signature's PKCS#7 structure, as openssl prints it."""
    return check_command(["openssl", "pkcs7", "-inform", "DER", "-in",
                          os.path.join(releases[0], "varkelin.exe.p7s"), "-print"]).stdout


def test_a_signed_release_sha256sums_covering_the_rest(releases):
    assert_release_folder(releases[0], VERSION, signed=True)


def test_the_signed_exe_differs_from_the_unsigned_one(signed, program):
    assert read(signed) != read(program)


def test_the_signed_exe_verifies_against_the_throwaway_ca(signed, pki):
    check_command(["osslsigncode", "verify", "-CAfile", os.path.join(pki, "ca.pem"), "-in",
                   signed])


def test_a_copy_with_one_byte_changed_fails_to_verify(signed, pki, tmp_path):
    changed = tmp_path / "changed.exe"
    data = bytearray(read(signed))
    data[1200] ^= 0xFF
    changed.write_bytes(data)
    verified = subprocess.run(["osslsigncode", "verify", "-CAfile", os.path.join(pki, "ca.pem"),
                               "-in", str(changed)], capture_output=True)
    assert verified.returncode != 0, "it verifies"


def test_every_digest_is_sha256(printed, signed):
    """Those of the PKCS#7 structure, as openssl printed them, and the one of
    the file's own hash, as osslsigncode reports it."""
    named = re.findall(r"algorithm: (\S+)", printed)
    digests = [a for a in named if not re.search("rsa|ecdsa|dsa|encryption", a, re.I)]
    assert digests and set(digests) == {"sha256"}, named
    verified = subprocess.run(["osslsigncode", "verify", "-in", signed], capture_output=True,
                              text=True).stdout
    reported = re.findall(r"Message digest algorithm\s*:\s*(\S+)", verified)
    assert reported and set(reported) == {"SHA256"}, verified


def test_the_signing_time_is_the_releases(printed):
    want = time.strftime("%b %e %H:%M:%S %Y GMT", time.gmtime(SECONDS))
    assert re.findall(r"signingTime.*\n.*\n\s*UTCTIME:(.*)", printed) == [want]


def test_removing_the_signature_gives_the_unsigned_exe(signed, program, tmp_path):
    stripped = str(tmp_path / "stripped.exe")
    check_command(["osslsigncode", "remove-signature", "-in", signed, "-out", stripped])
    assert_same_file(stripped, program)


def test_the_detached_signature_attached_to_the_unsigned_exe_gives_the_signed_one(
        releases, signed, program, pki, tmp_path):
    # attach-signature exits with 1 when it cannot verify the result, yet
    # still writes it: both its status and the bytes count.
    attached = str(tmp_path / "attached.exe")
    check_command(["osslsigncode", "attach-signature", "-sigin",
                   os.path.join(releases[0], "varkelin.exe.p7s"), "-in", program, "-out",
                   attached, "-CAfile", os.path.join(pki, "ca.pem")])
    assert_same_file(attached, signed)


@pytest.mark.parametrize("name", release_files(VERSION, signed=True))
def test_the_two_signed_releases_have_the_same(releases, name):
    assert_same_file(os.path.join(releases[0], name), os.path.join(releases[1], name))


def test_the_signed_zip_holds_the_signed_exe(releases, signed):
    assert_zip_holds(os.path.join(releases[0], release_files(VERSION, True)[0]), signed)


@pytest.mark.parametrize("unset", ["VARKELIN_SIGN_CERT", "VARKELIN_SIGN_KEY"],
                         ids=["a key and no certificate", "a certificate and no key"])
def test_a_signing_configuration_half_set_is_refused(releases, program, signing_env, tmp_path,
                                                     unset):
    """Taken for unset, it would make an unsigned release in silence."""
    out = str(tmp_path / "release")
    # An earlier run's release, which must not survive this one's refusal.
    shutil.copytree(releases[0], out)
    env = {k: v for k, v in signing_env.items() if k != unset}
    made = subprocess.run(release_command(out, VERSION, program), env=env, capture_output=True,
                          text=True)
    assert made.returncode != 0, "made a release"
    assert "set both VARKELIN_SIGN_CERT and VARKELIN_SIGN_KEY" in made.stderr
    assert os.listdir(tmp_path) == []
