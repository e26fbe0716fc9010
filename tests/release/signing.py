#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Makes two signed releases of the exe under test, in two folders and
under time zones a day apart, with a code-signing certificate from a
throwaway CA made here, and requires: a signature that verifies, and fails
on a changed byte; SHA-256 for every digest in it; the signing time the
release's time; the unsigned exe back when the signature is removed; the
signed exe when the detached signature is attached to the unsigned one;
and the same bytes from both folders. The signed exe stays in
WORK_DIR/a/release for the tests that check it further.

usage: signing.py WORK_DIR PROGRAM.exe VERSION
"""
import filecmp
import os
import re
import shutil
import subprocess
import sys
import time

from outcome import command_problems, summarise
from releasing import (folder_problems, release_command, release_files, same_problems,
                       throwaway_ca, zip_problems)

SECONDS = 1700000000  # the release's time, and so the signing time


def pkcs7(signature):
    """The signature's PKCS#7 structure, as openssl prints it."""
    return subprocess.run(["openssl", "pkcs7", "-inform", "DER", "-in", signature, "-print"],
                          capture_output=True, text=True).stdout


def digest_problems(printed, signed):
    """Every digest algorithm the signature names must be SHA-256: those of
    the PKCS#7 structure, as openssl printed them, and the one of the file's
    own hash, as osslsigncode reports it."""
    named = re.findall(r"algorithm: (\S+)", printed)
    digests = [a for a in named if not re.search("rsa|ecdsa|dsa|encryption", a, re.I)]
    problems = ["the signature names digest %s" % a for a in digests if a != "sha256"]
    if not digests:
        problems.append("openssl found no digest algorithm in the signature")
    verified = subprocess.run(["osslsigncode", "verify", "-in", signed], capture_output=True,
                              text=True).stdout
    reported = re.findall(r"Message digest algorithm\s*:\s*(\S+)", verified)
    problems += ["osslsigncode reports digest %s" % a for a in reported if a != "SHA256"]
    if not reported:
        problems.append("osslsigncode reported no digest algorithm")
    return problems


def signing_time_problems(printed):
    want = time.strftime("%b %e %H:%M:%S %Y GMT", time.gmtime(SECONDS))
    found = re.findall(r"signingTime.*\n.*\n\s*UTCTIME:(.*)", printed)
    return [] if found == [want] else ["signing time %s, want %s" % (found, want)]


def main():
    work, program, version = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    pki = os.path.join(work, "pki")
    throwaway_ca(pki)
    env = {k: v for k, v in os.environ.items() if not k.startswith("VARKELIN_")}
    env.update(SOURCE_DATE_EPOCH=str(SECONDS), VARKELIN_SIGN_CERT=os.path.join(pki, "signer.pem"),
               VARKELIN_SIGN_KEY=os.path.join(pki, "signer.key"))
    a, b = os.path.join(work, "a", "release"), os.path.join(work, "a-much-longer-name", "release")
    results = []
    for out, zone in ((a, "Pacific/Kiritimati"), (b, "Etc/GMT+12")):
        results.append(("a signed release in %s" % out, command_problems(
            release_command(out, version, program), env=dict(env, TZ=zone))))
    if any(problems for _, problems in results):
        return summarise(results)

    names = release_files(version, signed=True)
    signed, signature = os.path.join(a, "varkelin.exe"), os.path.join(a, "varkelin.exe.p7s")
    ca = os.path.join(pki, "ca.pem")
    results.append(("%s holds a signed release, SHA256SUMS covering the rest" % a,
                    folder_problems(a, version, signed=True)))
    results.append(("the signed exe differs from the unsigned one",
                    ["they are the same"] if filecmp.cmp(signed, program, shallow=False) else []))
    results.append(("the signed exe verifies against the throwaway CA",
                    command_problems(["osslsigncode", "verify", "-CAfile", ca, "-in", signed])))
    changed = os.path.join(work, "changed.exe")
    shutil.copyfile(signed, changed)
    with open(changed, "r+b") as f:
        f.seek(1200)
        byte = f.read(1)
        f.seek(1200)
        f.write(bytes([byte[0] ^ 0xFF]))
    verified = subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-in", changed],
                              capture_output=True)
    results.append(("a copy with one byte changed fails to verify",
                    ["it verifies"] if verified.returncode == 0 else []))
    printed = pkcs7(signature)
    results.append(("every digest is SHA-256", digest_problems(printed, signed)))
    results.append(("the signing time is the release's", signing_time_problems(printed)))

    stripped = os.path.join(work, "stripped.exe")
    problems = command_problems(["osslsigncode", "remove-signature", "-in", signed,
                                 "-out", stripped])
    if not problems and not filecmp.cmp(stripped, program, shallow=False):
        problems.append("the stripped exe is not the unsigned one")
    results.append(("removing the signature gives the unsigned exe", problems))
    # attach-signature exits with 1 when it cannot verify the result, yet
    # still writes it: both its status and the bytes count.
    attached = os.path.join(work, "attached.exe")
    problems = command_problems(["osslsigncode", "attach-signature", "-sigin", signature,
                                 "-in", program, "-out", attached, "-CAfile", ca])
    if not problems and not filecmp.cmp(attached, signed, shallow=False):
        problems.append("the exe with the signature attached is not the signed one")
    results.append(("the detached signature attached to the unsigned exe gives the signed one",
                    problems))
    for name in names:
        results.append(("the two signed releases have the same %s" % name,
                        same_problems(os.path.join(a, name), os.path.join(b, name))))
    results.append(("the signed zip holds the signed exe", zip_problems(
        os.path.join(a, names[0]), signed)))
    return summarise(results)


if __name__ == "__main__":
    sys.exit(main())
