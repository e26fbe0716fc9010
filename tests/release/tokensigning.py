#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Signs the release through a PKCS#11 token, as a real release is signed,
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

usage: tokensigning.py WORK_DIR PROGRAM.exe VERSION
"""
import glob
import os
import secrets
import shutil
import stat
import subprocess
import sys

from outcome import summarise
from releasing import (folder_problems, release_command, release_files, same_problems,
                       throwaway_ca)

MODULE = "/usr/lib/softhsm/libsofthsm2.so"  # Debian's softhsm2
TOKEN = "varkelin-test"


def make_token(work, key, pin):
    """A SoftHSM2 token in work/tokens holding key (PEM) as object "signer";
    returns the environment that reaches it."""
    tokens = os.path.join(work, "tokens")
    os.makedirs(tokens)
    conf = os.path.join(work, "softhsm2.conf")
    with open(conf, "w") as f:
        f.write("directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n"
                % tokens)
    env = dict(os.environ, SOFTHSM2_CONF=conf)
    pkcs8 = os.path.join(work, "signer.p8")
    # The test's own setup may give softhsm2-util the PIN on its command
    # line; the release step may not.
    for step in (["openssl", "pkcs8", "-topk8", "-nocrypt", "-in", key, "-out", pkcs8],
                 ["softhsm2-util", "--init-token", "--free", "--label", TOKEN, "--pin", pin,
                  "--so-pin", secrets.token_hex(8)],
                 ["softhsm2-util", "--import", pkcs8, "--token", TOKEN, "--label", "signer",
                  "--id", "01", "--pin", pin]):
        subprocess.run(step, env=env, check=True, capture_output=True)
    return env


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


def main():
    work, program, version = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    results = []
    for needed in (MODULE, shutil.which("softhsm2-util"), shutil.which("osslsigncode")):
        if not needed:
            results.append(("softhsm2 and osslsigncode are installed",
                            ["missing; scripts/check installs softhsm2, "
                             "libengine-pkcs11-openssl and osslsigncode"]))
            return summarise(results)

    pki = os.path.join(work, "pki")
    throwaway_ca(pki)
    # A PIN no other text here could hold by chance.
    pin = "pin" + secrets.token_hex(12)
    pin_file = os.path.join(work, "pin")
    with open(pin_file, "w") as f:
        f.write(pin + "\n")
    wrong_pin_file = os.path.join(work, "wrong-pin")
    with open(wrong_pin_file, "w") as f:
        f.write("not" + pin + "\n")
    env = make_token(work, os.path.join(pki, "signer.key"), pin)
    arguments = os.path.join(work, "osslsigncode-arguments")
    shim = os.path.join(work, "shim")
    osslsigncode_shim(shim, arguments)
    env = {k: v for k, v in env.items() if not k.startswith("VARKELIN_")}
    env.update(PATH=shim + os.pathsep + env["PATH"], SOURCE_DATE_EPOCH="1700000000",
               VARKELIN_SIGN_CERT=os.path.join(pki, "signer.pem"))
    uri = "pkcs11:token=%s;object=signer" % TOKEN
    token = dict(env, VARKELIN_SIGN_KEY=uri, VARKELIN_SIGN_PKCS11_MODULE=MODULE,
                 VARKELIN_SIGN_PIN_FILE=pin_file)
    printed = []

    def release(out, settings):
        made = subprocess.run(release_command(out, version, program), env=settings,
                              capture_output=True, text=True)
        printed.append(made.stdout + made.stderr)
        return made

    from_file, from_token = (os.path.join(work, name, "release") for name in ("file", "token"))
    made = release(from_file, dict(env, VARKELIN_SIGN_KEY=os.path.join(pki, "signer.key")))
    results.append(("signed with the key from a file", [] if made.returncode == 0 else
                    ["exit status %d: %s" % (made.returncode, made.stderr)]))
    made = release(from_token, token)
    problems = ([] if made.returncode == 0 else
                ["exit status %d: %s" % (made.returncode, made.stderr)])
    results.append(("signed through the token", problems or
                    folder_problems(from_token, version, signed=True)))
    for name in release_files(version, signed=True):
        results.append(("the token's %s is the key file's" % name,
                        same_problems(os.path.join(from_file, name),
                                      os.path.join(from_token, name))))

    # (case, settings, what the message must say)
    failures = [
        ("a wrong PIN", dict(token, VARKELIN_SIGN_PIN_FILE=wrong_pin_file), "PIN incorrect"),
        ("a module that is not there",
         dict(token, VARKELIN_SIGN_PKCS11_MODULE=os.path.join(work, "no-such-module.so")),
         "VARKELIN_SIGN_PKCS11_MODULE"),
        ("a key the token does not hold",
         dict(token, VARKELIN_SIGN_KEY="pkcs11:token=%s;object=no-such-key" % TOKEN),
         "object not found"),
        ("a URI that carries the PIN", dict(token, VARKELIN_SIGN_KEY=uri + "?pin-value=" + pin),
         "VARKELIN_SIGN_PIN_FILE"),
        ("no certificate", dict(token, VARKELIN_SIGN_CERT=os.path.join(work, "no-such.pem")),
         "VARKELIN_SIGN_CERT"),
        ("no osslsigncode", dict(token, PATH=os.path.join(work, "no-such-folder")),
         "needs osslsigncode"),
    ]
    for number, (case, settings, says) in enumerate(failures):
        out = os.path.join(work, "failed-%d" % number, "release")
        # An earlier run's release, which must not survive this one's failure.
        shutil.copytree(from_file, out)
        made = release(out, settings)
        problems = []
        if made.returncode == 0:
            problems.append("made a release")
        if says not in made.stderr:
            problems.append("the message does not say %r: %r" % (says, made.stderr))
        left = [path for path in glob.glob(os.path.join(os.path.dirname(out), "*")) +
                glob.glob(os.path.join(os.path.dirname(out), ".*"))]
        if left:
            problems.append("left %s" % left)
        results.append(("fails, leaving no release: " + case, problems))

    problems = ["the release step printed it: %r" % text for text in printed if pin in text]
    with open(arguments) as f:
        problems += ["osslsigncode was given it: %s" % line.strip() for line in f if pin in line]
    results.append(("the PIN is on no command line and in no output", problems))
    return summarise(results)


if __name__ == "__main__":
    sys.exit(main())
