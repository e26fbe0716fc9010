#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Makes the release: release.py OUT_DIR VERSION PROGRAM FILE...

Writes OUT_DIR/varkelin-VERSION-win32.zip holding PROGRAM and the FILEs (by
their base names, in that order), a copy of PROGRAM beside it, and
OUT_DIR/SHA256SUMS covering what it wrote, in the form `sha256sum -c` reads.

Where VARKELIN_SIGN_CERT and VARKELIN_SIGN_KEY name a PEM code-signing
certificate (chain) and its private key, the program is signed with
osslsigncode (SHA-256) before it is zipped, and its signature is also
written on its own beside it, as PROGRAM.p7s (DER), for anyone to attach to
a rebuild of the same source. The signing time is the entries' time, so
that signing with an RSA key gives the same bytes every time. The
signature carries no timestamp unless VARKELIN_SIGN_TSA names an RFC 3161
timestamp server; a real release would use one, and then its detached
signature is the one to publish, as the signed bytes can no longer be
made again.

The archive's bytes depend only on the files' contents: every entry has the
same timestamp (in UTC), the same permissions and no extra fields, and
entries are stored, not compressed, so that no zlib version can change the
output. The timestamp is SOURCE_DATE_EPOCH if set, else the time of the
commit the source comes from: in a source archive made by git archive, the
time recorded in commit-time beside this script; in a git checkout, the
last commit's, from git. With no time to be had it stops rather than guess
one: a guessed time would give other bytes, and a download that fails its
check.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import time
import zipfile

EARLIEST = 315532800  # 1980-01-01, the earliest time a zip entry can hold


def recorded_time():
    """The commit time git archive wrote into commit-time, or None where the
    line is still the placeholder (a checkout)."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "commit-time")) as f:
        value = "".join(line.strip() for line in f if not line.startswith("#"))
    return int(value) if value.isdigit() else None


def timestamp(source_dir):
    """Seconds since 1970 (UTC) for every entry; exits when there are none."""
    if "SOURCE_DATE_EPOCH" in os.environ:
        try:
            return int(os.environ["SOURCE_DATE_EPOCH"])
        except ValueError:
            sys.exit("release.py: SOURCE_DATE_EPOCH=%r is not a number of seconds"
                     % os.environ["SOURCE_DATE_EPOCH"])
    # The record comes before git: an archive unpacked inside another git
    # work tree would get that tree's time from git.
    recorded = recorded_time()
    if recorded is not None:
        return recorded
    try:
        out = subprocess.run(["git", "-C", source_dir, "log", "-1", "--format=%ct"],
                             capture_output=True, text=True, check=True).stdout
        return int(out)
    except (OSError, subprocess.CalledProcessError, ValueError):
        sys.exit("release.py: cannot tell the time of the last commit of %s (it is neither a "
                 "git checkout, with git installed, nor an archive made by git archive); set "
                 "SOURCE_DATE_EPOCH to that time" % source_dir)


def sign(unsigned, program, seconds):
    """Writes the signed program and its detached signature; returns the
    signature's path, or None when no certificate is given."""
    cert = os.environ.get("VARKELIN_SIGN_CERT")
    key = os.environ.get("VARKELIN_SIGN_KEY")
    signature = program + ".p7s"
    # osslsigncode will not write over a file, and an unsigned release must
    # not keep the signature of an earlier one.
    for path in (program + ".tmp", signature):
        if os.path.exists(path):
            os.remove(path)
    if not cert and not key:
        shutil.copyfile(unsigned, program)
        print("release.py: %s is unsigned (set VARKELIN_SIGN_CERT and VARKELIN_SIGN_KEY "
              "to sign it)" % program)
        return None
    if not cert or not key:
        sys.exit("release.py: set both VARKELIN_SIGN_CERT and VARKELIN_SIGN_KEY, or neither")
    tool = shutil.which("osslsigncode")
    if tool is None:
        sys.exit("release.py: signing needs osslsigncode (apt-get install osslsigncode)")
    command = [tool, "sign", "-certs", cert, "-key", key, "-h", "sha256",
               "-time", str(seconds), "-in", unsigned, "-out", program + ".tmp"]
    if os.environ.get("VARKELIN_SIGN_TSA"):
        command[2:2] = ["-ts", os.environ["VARKELIN_SIGN_TSA"]]
    for step in (command, [tool, "extract-signature", "-in", program + ".tmp",
                           "-out", signature]):
        result = subprocess.run(step, capture_output=True, text=True)
        if result.returncode != 0:
            sys.exit("release.py: %s failed:\n%s" % (" ".join(step[:2]),
                                                     result.stdout + result.stderr))
    os.replace(program + ".tmp", program)
    print("release.py: %s is signed; its signature alone is %s" % (program, signature))
    return signature


def main():
    out_dir, version, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    zip_name = "varkelin-%s-win32.zip" % version
    source_dir = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    seconds = max(timestamp(source_dir), EARLIEST)
    # Zip times are wall-clock times without a zone; taking them in UTC keeps
    # them the same whatever TZ the archive is made under. A zip cannot hold a
    # time before 1980.
    when = time.gmtime(seconds)[:6]
    os.makedirs(out_dir, exist_ok=True)
    program = os.path.join(out_dir, os.path.basename(files[0]))
    signature = sign(files[0], program, seconds)

    archive = os.path.join(out_dir, zip_name)
    with zipfile.ZipFile(archive + ".tmp", "w") as z:
        for path in [program] + files[1:]:
            entry = zipfile.ZipInfo(os.path.basename(path), date_time=when)
            # writestr takes the compression from the entry, not the archive.
            entry.compress_type = zipfile.ZIP_STORED
            entry.create_system = 3  # Unix, so that the permissions below apply
            entry.external_attr = 0o100644 << 16
            with open(path, "rb") as f:
                z.writestr(entry, f.read())
    os.replace(archive + ".tmp", archive)

    with open(os.path.join(out_dir, "SHA256SUMS"), "w") as sums:
        for path in [archive, program] + ([signature] if signature else []):
            with open(path, "rb") as f:
                sums.write("%s  %s\n" % (hashlib.sha256(f.read()).hexdigest(),
                                         os.path.basename(path)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
