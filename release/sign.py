# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Signs a checked release: the release workflow's sign step.

    scripts/sign-release CHECKED-DIR OUT-DIR --exe-sha256 HEX [--root-cert PEM]
                         [--must-sign]

CHECKED-DIR is the unsigned release the Windows jobs checked, and HEX the
SHA-256 of the exe they ran, the one in its zip. The signing material comes
as the release target reads it (signing.py) (VARKELIN_SIGN_CERT, VARKELIN_SIGN_KEY and, for
a pkcs11: key, VARKELIN_SIGN_PKCS11_MODULE and VARKELIN_SIGN_PIN_FILE;
VARKELIN_SIGN_TSA), and so does the repository for the package manifests
(VARKELIN_REPOSITORY_URL).

First the checked release must be whole: SHA256SUMS right for every file it
lists, no file it does not list, and the exe in the zip the one the Windows
jobs ran. Then:
- with no signing material set, OUT-DIR is the checked release, unchanged,
  and the step says that it is unsigned; with --must-sign, that is refused;
- with only part of it set, it is refused, naming what is missing;
- else make.py makes the signed release from the zip's own exe, README.md
  and LICENSE, and it is handed on only once proved: the signed exe with its
  signature removed is the checked exe, byte for byte; the zip's other
  entries are the checked zip's; the release holds the checked release's
  files and the detached signature; its build record is the checked one
  with only the osslsigncode that signed it added; and `osslsigncode verify` accepts the
  signature against the root certificate given (--root-cert), that of the
  certificate's chain.

All or nothing, like the release target: whatever OUT-DIR held goes first, and a
refusal leaves no OUT-DIR. What it did goes to standard output and, where
GITHUB_STEP_SUMMARY names a file, to the job summary.
"""
import argparse
import hashlib
import os
import re
import shutil
import sys
import tempfile
import zipfile

from . import Refusal, make, signing, sums
from .facts import MANIFESTS, PROGRAM, SIGNATURE, buildinfo_name
from .signing import SETTINGS
from .sums import first_difference, sha256


def checked_zip(folder):
    """The zip's name, once the folder is whole: SHA256SUMS right for every
    file it lists, and no file it does not list."""
    if not os.path.isfile(os.path.join(folder, "SHA256SUMS")):
        raise Refusal("%s holds no SHA256SUMS" % folder)
    listed, problems = sums.check(folder)
    if problems["missing"]:
        raise Refusal("SHA256SUMS lists %s, which %s lacks" % (problems["missing"][0], folder))
    if problems["differ"]:
        raise Refusal("%s does not match its line in SHA256SUMS" % problems["differ"][0])
    if problems["unlisted"]:
        raise Refusal("%s holds %s, which SHA256SUMS does not list"
                      % (folder, ", ".join(problems["unlisted"])))
    zips = [name for name in listed if name.startswith("varkelin-") and
            name.endswith("-win32.zip")]
    if len(zips) != 1:
        raise Refusal("want one varkelin-VERSION-win32.zip in %s, found %d" % (folder, len(zips)))
    return zips[0]


def signing_settings(must_sign):
    """True to sign, False for an unsigned release; refuses a half set."""
    given = [name for name in SETTINGS if os.environ.get(name)]
    if not given:
        if must_sign:
            raise Refusal("this repository's releases must be signed (VARKELIN_SIGN_REQUIRED), "
                          "and neither VARKELIN_SIGN_CERT nor VARKELIN_SIGN_KEY is set")
        return False
    if len(given) < len(SETTINGS):
        missing = [name for name in SETTINGS if name not in given][0]
        raise Refusal("%s is set but %s is not: set both, or neither for an unsigned release"
                      % (given[0], missing))
    if (os.environ["VARKELIN_SIGN_KEY"].startswith("pkcs11:") and
            not os.environ.get("VARKELIN_SIGN_PKCS11_MODULE")):
        raise Refusal("the key is a pkcs11: URI but VARKELIN_SIGN_PKCS11_MODULE, the module "
                      "that reaches it, is not set")
    return True


def prove(checked, signed, zip_name, checked_exe, root_cert, work):
    """Refuses a signed release that is not the checked one signed."""
    with open(checked_exe, "rb") as f:
        want = f.read()
    stripped = os.path.join(work, "stripped.exe")
    removed = signing.remove(os.path.join(signed, PROGRAM), stripped)
    if removed.returncode != 0:
        raise Refusal("osslsigncode cannot remove the signature from the signed exe:\n%s"
                      % (removed.stdout + removed.stderr).strip())
    with open(stripped, "rb") as f:
        got = f.read()
    if got != want:
        raise Refusal("the signed exe without its signature is not the exe the Windows jobs "
                      "ran: they differ from offset %d (%d bytes, want %d)"
                      % (first_difference(got, want), len(got), len(want)))

    with zipfile.ZipFile(os.path.join(checked, zip_name)) as old, \
            zipfile.ZipFile(os.path.join(signed, zip_name)) as new:
        if new.namelist() != old.namelist():
            raise Refusal("the signed zip holds %s, the checked one %s"
                          % (new.namelist(), old.namelist()))
        for entry in old.infolist():
            other = new.getinfo(entry.filename)
            same = (entry.date_time, entry.compress_type, entry.create_system,
                    entry.external_attr) == (other.date_time, other.compress_type,
                                             other.create_system, other.external_attr)
            if entry.filename == "varkelin.exe":
                with open(os.path.join(signed, "varkelin.exe"), "rb") as f:
                    same = same and new.read(entry.filename) == f.read()
            else:
                same = same and new.read(entry.filename) == old.read(entry.filename)
            if not same:
                raise Refusal("%s in the signed zip is not %s" % (
                    entry.filename, "the signed exe" if entry.filename == "varkelin.exe" else
                    "the checked zip's, with its date and mode"))

    records = [n for n in os.listdir(checked) if n.endswith(".buildinfo")]
    for name in records:
        with open(os.path.join(checked, name)) as f:
            kept = f.read()
        with open(os.path.join(signed, name)) as f:
            now = f.read()
        if not now.startswith(kept) or not re.fullmatch(r"Signed-With: [^\n]*\n",
                                                        now[len(kept):]):
            raise Refusal("the signed release's %s is not the checked one with a Signed-With "
                          "line after it" % name)
    want_files = sorted(set(os.listdir(checked)) | {SIGNATURE})
    if sorted(os.listdir(signed)) != want_files:
        raise Refusal("the signed release holds %s, want %s"
                      % (sorted(os.listdir(signed)), want_files))

    verified = signing.verify(os.path.join(signed, PROGRAM), root_cert)
    if verified.returncode != 0:
        lines = (verified.stdout + verified.stderr).strip().splitlines()
        raise Refusal("osslsigncode verify does not accept the signed exe against the root "
                      "certificate %s:\n%s" % (root_cert, "\n".join(lines[-6:])))


def sign(checked, out, zip_name, exe_sha256, root_cert, work):
    """Makes the signed release in work/release and proves it; returns it."""
    if not root_cert or not os.path.isfile(root_cert):
        raise Refusal("--root-cert must name the root certificate of the signing chain, to "
                      "verify the signature against (given: %r)" % root_cert)
    unpacked = os.path.join(work, "checked")
    os.makedirs(unpacked)
    with zipfile.ZipFile(os.path.join(checked, zip_name)) as z:
        names = z.namelist()
        for name in names:
            with open(os.path.join(unpacked, name), "wb") as f:
                f.write(z.read(name))
    exe = os.path.join(unpacked, "varkelin.exe")
    version = zip_name[len("varkelin-"):-len("-win32.zip")]
    manifests = [n for n in MANIFESTS if os.path.isfile(os.path.join(checked, n))]
    if manifests and not os.environ.get("VARKELIN_REPOSITORY_URL"):
        raise Refusal("the checked release has package manifests, so VARKELIN_REPOSITORY_URL "
                      "must name the repository they were made for")
    signed = os.path.join(work, "release")
    # The build's record says what made the release; signing here adds only
    # the osslsigncode it ran.
    record = os.path.join(checked, buildinfo_name(version))
    try:
        make.release(signed, version, [os.path.join(unpacked, n) for n in names], {},
                     kept=record if os.path.isfile(record) else None)
    except Refusal as refusal:
        raise Refusal("could not make the signed release: %s" % refusal) from None
    prove(checked, signed, zip_name, exe, root_cert, work)
    return signed


def summarise(text):
    print("sign-release: " + text)
    summary = os.environ.get("GITHUB_STEP_SUMMARY")
    if summary:
        with open(summary, "a") as f:
            f.write("### Signing\n\n%s\n" % text)


def main():
    parser = argparse.ArgumentParser(prog="sign-release")
    parser.add_argument("checked")
    parser.add_argument("out")
    parser.add_argument("--exe-sha256", required=True,
                        help="the SHA-256 of the exe the Windows jobs ran")
    parser.add_argument("--root-cert", help="the root certificate of the signing chain (PEM)")
    parser.add_argument("--must-sign", action="store_true",
                        help="refuse to pass an unsigned release on")
    args = parser.parse_args()
    checked, out = os.path.abspath(args.checked), os.path.abspath(args.out)
    shutil.rmtree(out, ignore_errors=True)
    parent = os.path.dirname(out)
    os.makedirs(parent, exist_ok=True)
    work = tempfile.mkdtemp(prefix=".sign-", dir=parent)
    try:
        zip_name = checked_zip(checked)
        with zipfile.ZipFile(os.path.join(checked, zip_name)) as z:
            if "varkelin.exe" not in z.namelist():
                raise Refusal("%s holds no varkelin.exe" % zip_name)
            ran = hashlib.sha256(z.read("varkelin.exe")).hexdigest()
        if ran != args.exe_sha256.lower():
            raise Refusal("varkelin.exe in %s is not the exe the Windows jobs ran: its SHA-256 "
                          "is %s, theirs %s" % (zip_name, ran, args.exe_sha256.lower()))
        if sha256(os.path.join(checked, "varkelin.exe")) != ran:
            raise Refusal("varkelin.exe beside the zip is not the one in it")
        if not signing_settings(args.must_sign):
            shutil.copytree(checked, out)
            summarise("not signed: no signing secret is set, so the checked release goes on "
                      "unchanged, and its notes say that it is unsigned.")
            return 0
        signing.tool()
        os.rename(sign(checked, out, zip_name, args.exe_sha256, args.root_cert, work), out)
    except Refusal as refusal:
        sys.exit("sign-release: %s" % refusal)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    summarise("signed: the signed exe without its signature is the exe the Windows jobs ran, "
              "the zip's other entries are unchanged, and osslsigncode verify accepts the "
              "signature against the root certificate.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
