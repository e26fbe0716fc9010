# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""The release signed through a PKCS#11 token, as a real release is signed,
with SoftHSM2 standing in for the hardware: a token made here, in a folder
of its own (its own SOFTHSM2_CONF; the machine's token store is not
touched), holding the throwaway test key.

- The release signed through the token is byte for byte the release signed
  with the same key from a file, by the same osslsigncode.
- A wrong PIN, a module that is not there, a key the token does not hold, a
  URI that carries the PIN, a missing certificate and a missing osslsigncode
  each fail with a message of their own, and leave no release: neither this
  run's nor the one an earlier run left in the folder.
- The PIN appears neither in what the release step prints nor in the
  arguments of any osslsigncode it starts: a shim first on PATH records them
  and runs the real one.
"""
import glob
import os
import secrets
import shutil
import stat
import subprocess

import pytest

from expected import VERSION
from releasing import (MODULE, TOKEN, assert_release_folder, assert_same_file, make_token,
                       release_command, release_files, throwaway_ca)

def osslsigncode_shim(folder, log):
    """An osslsigncode in folder that records its arguments in log, one run
    per line, and runs the real one."""
    real = shutil.which("osslsigncode")
    os.makedirs(folder)
    shim = os.path.join(folder, "osslsigncode")
    with open(shim, "w") as f:
        f.write('#!/bin/sh\nprintf "%%s " "$@" >>"%s"\necho >>"%s"\nexec "%s" "$@"\n'
                % (log, log, real))
    os.chmod(shim, os.stat(shim).st_mode | stat.S_IXUSR)


class Signing:
    """What the cases share: the settings that reach the key from a file and
    through the token, the PIN, and everything the release step printed."""

    def __init__(self, work, program):
        self.work, self.program = work, program
        pki = os.path.join(work, "pki")
        throwaway_ca(pki)
        self.key = os.path.join(pki, "signer.key")
        # A PIN no other text here could hold by chance.
        self.pin = "pin" + secrets.token_hex(12)
        self.pin_file = os.path.join(work, "pin")
        with open(self.pin_file, "w") as f:
            f.write(self.pin + "\n")
        self.wrong_pin_file = os.path.join(work, "wrong-pin")
        with open(self.wrong_pin_file, "w") as f:
            f.write("not" + self.pin + "\n")
        env = make_token(work, self.key, self.pin)
        self.arguments = os.path.join(work, "osslsigncode-arguments")
        shim = os.path.join(work, "shim")
        osslsigncode_shim(shim, self.arguments)
        env = {k: v for k, v in env.items() if not k.startswith("VARKELIN_")}
        env.update(PATH=shim + os.pathsep + env["PATH"], SOURCE_DATE_EPOCH="1700000000",
                   VARKELIN_SIGN_CERT=os.path.join(pki, "signer.pem"))
        self.env = env
        self.uri = "pkcs11:token=%s;object=signer" % TOKEN
        self.token = dict(env, VARKELIN_SIGN_KEY=self.uri, VARKELIN_SIGN_PKCS11_MODULE=MODULE,
                          VARKELIN_SIGN_PIN_FILE=self.pin_file)
        self.printed = []
        self.from_file, self.from_token = (os.path.join(work, name, "release")
                                           for name in ("file", "token"))
        self.made_from_file = self.release(self.from_file, dict(env, VARKELIN_SIGN_KEY=self.key))
        self.made_from_token = self.release(self.from_token, self.token)

    def release(self, out, settings):
        made = subprocess.run(release_command(out, VERSION, self.program), env=settings,
                              capture_output=True, text=True)
        self.printed.append(made.stdout + made.stderr)
        return made


@pytest.fixture(scope="module")
def signing(work, program):
    for needed in (MODULE, shutil.which("softhsm2-util"), shutil.which("osslsigncode")):
        assert needed, ("softhsm2 or osslsigncode is missing; scripts/check installs softhsm2, "
                        "libengine-pkcs11-openssl and osslsigncode")
    return Signing(work, program)


def test_signed_with_the_key_from_a_file(signing):
    assert signing.made_from_file.returncode == 0, signing.made_from_file.stderr


def test_signed_through_the_token(signing):
    assert signing.made_from_token.returncode == 0, signing.made_from_token.stderr
    assert_release_folder(signing.from_token, VERSION, signed=True)


@pytest.mark.parametrize("name", release_files(VERSION, signed=True))
def test_the_tokens_file_is_the_key_files(signing, name):
    assert_same_file(os.path.join(signing.from_file, name), os.path.join(signing.from_token, name))


# (case, what to change in the token's settings, what the message must say)
@pytest.mark.parametrize("change, says", [
    pytest.param(lambda s: {"VARKELIN_SIGN_PIN_FILE": s.wrong_pin_file}, "PIN incorrect",
                 id="a wrong PIN"),
    pytest.param(lambda s: {"VARKELIN_SIGN_PKCS11_MODULE": os.path.join(s.work,
                                                                        "no-such-module.so")},
                 "VARKELIN_SIGN_PKCS11_MODULE", id="a module that is not there"),
    pytest.param(lambda s: {"VARKELIN_SIGN_KEY": "pkcs11:token=%s;object=no-such-key" % TOKEN},
                 "object not found", id="a key the token does not hold"),
    pytest.param(lambda s: {"VARKELIN_SIGN_KEY": s.uri + "?pin-value=" + s.pin},
                 "VARKELIN_SIGN_PIN_FILE", id="a URI that carries the PIN"),
    pytest.param(lambda s: {"VARKELIN_SIGN_CERT": os.path.join(s.work, "no-such.pem")},
                 "VARKELIN_SIGN_CERT", id="no certificate"),
    pytest.param(lambda s: {"PATH": os.path.join(s.work, "no-such-folder")},
                 "needs osslsigncode", id="no osslsigncode"),
])
def test_fails_leaving_no_release(signing, tmp_path, change, says):
    out = str(tmp_path / "release")
    # An earlier run's release, which must not survive this one's failure.
    shutil.copytree(signing.from_file, out)
    made = signing.release(out, dict(signing.token, **change(signing)))
    assert made.returncode != 0, "made a release"
    assert says in made.stderr
    assert glob.glob(str(tmp_path / "*")) + glob.glob(str(tmp_path / ".*")) == []


def test_the_pin_is_on_no_command_line_and_in_no_output(signing):
    """Last, after every case has run the release step."""
    assert [text for text in signing.printed if signing.pin in text] == []
    with open(signing.arguments) as f:
        assert [line for line in f if signing.pin in line] == []
