# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Signs a checked release: the release workflow's sign step.

    scripts/sign-release CHECKED-DIR OUT-DIR --exe-sha256 HEX [--root-cert PEM]
                         [--allow-unsigned]

CHECKED-DIR is the unsigned release to sign, and HEX the SHA-256 its exe
must have: in the release workflow, that of the exe the Windows jobs ran;
by hand, the one given. The signing material comes as the release target
reads it (signing.py: VARKELIN_SIGN_CERT, VARKELIN_SIGN_KEY and, for a
pkcs11: key, VARKELIN_SIGN_PKCS11_MODULE and VARKELIN_SIGN_PIN_FILE;
VARKELIN_SIGN_TSA), and so does the repository for the package manifests
(VARKELIN_REPOSITORY_URL).

CHECKED-DIR comes from another job, so it is read as an attacker's, as
verify.py reads a download: it must be a whole release (folder.py), only
its own files, each a regular file, SHA256SUMS right for every one, and no
signature; its build record must read as the build writes it (record.py),
of the release's version, for the repository VARKELIN_REPOSITORY_URL names
(and with manifests exactly where it names one), naming the exe's SHA-256
and no osslsigncode; its zip must be byte for byte what the release writes
(archive.py) of exactly varkelin.exe, README.md and LICENSE at the record's
time, and they are taken to fixed paths; the exe in the zip must be the one
HEX names, and the one beside the zip that one; and its manifests byte for
byte what the release writes (manifests.py) for that zip, that version and
that repository. OUT-DIR may be neither inside CHECKED-DIR nor hold it, nor
a link, nor hold anything but an earlier run's release. Then:
- with no signing material set, that is refused, naming what is missing,
  unless --allow-unsigned says an unsigned release may go on: then OUT-DIR
  is the checked release, unchanged, and the step says that it is
  unsigned;
- with only part of it set, or a setting that cannot work, it is refused,
  naming what is wrong;
- else make.py makes the signed release from the zip's exe, README.md and
  LICENSE, dated by the record, and it is handed on only once proved: the
  signed exe with its signature removed is the checked exe, byte for byte;
  the zip's other entries are the checked zip's; the release holds the
  checked release's files and the detached signature; its build record is
  the checked one with only a line naming the osslsigncode that signed it
  added; and `osslsigncode verify` accepts the signature against the root
  certificate given (--root-cert), that of the certificate's chain.

All or nothing, like the release target: whatever OUT-DIR held goes first,
and a refusal, or a signal (stopping.py), leaves no OUT-DIR. What it did
goes to standard output and, where GITHUB_STEP_SUMMARY names a file, to the
job summary; nothing from CHECKED-DIR is printed raw.
"""
import argparse
import hashlib
import os
import re
import shutil
import stat
import sys
import zipfile

from . import (Refusal, Unreleasable, archive, folder, make, manifests, quoted, record, shown,
               signing, stopping, summary)
from .facts import (MANIFESTS, PROGRAM, SIGNATURE, VERSION, ZIP_ENTRIES, buildinfo_name,
                    release_names, zip_name)
from .sums import first_difference


def signing_settings(allow_unsigned):
    """True to sign, False for an unsigned release; a setting that cannot
    work (half set, say) is refused as the release target refuses it,
    before anything is made. Without signing material a release is refused
    unless an unsigned one was allowed: a release environment that was never
    made, or was deleted, gives the sign job no secrets at all."""
    if signing.options() is not None:
        return True
    if not allow_unsigned:
        raise Refusal("neither VARKELIN_SIGN_CERT nor VARKELIN_SIGN_KEY is set (in the release "
                      "workflow, secrets of the release environment), and an unsigned release "
                      "was not allowed (--allow-unsigned; in the release workflow, the "
                      "repository variable VARKELIN_ALLOW_UNSIGNED_RELEASES set to true)")
    return False


def prove(checked, signed, zip_name, checked_exe, root_cert, work):
    """Refuses a signed release that is not the checked one signed."""
    with open(checked_exe, "rb") as f:
        want = f.read()
    stripped = os.path.join(work, "stripped.exe")
    removed = signing.remove(os.path.join(signed, PROGRAM), stripped)
    if removed.returncode != 0:
        raise Refusal("osslsigncode cannot remove the signature from the signed exe:\n%s"
                      % quoted((removed.stdout + removed.stderr).strip().splitlines()))
    with open(stripped, "rb") as f:
        got = f.read()
    if got != want:
        raise Refusal("the signed exe without its signature is not the checked exe: they "
                      "differ from offset %d (%d bytes, want %d)"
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
            if entry.filename == PROGRAM:
                with open(os.path.join(signed, PROGRAM), "rb") as f:
                    same = same and new.read(entry.filename) == f.read()
            else:
                same = same and new.read(entry.filename) == old.read(entry.filename)
            if not same:
                raise Refusal("%s in the signed zip is not %s" % (
                    entry.filename, "the signed exe" if entry.filename == PROGRAM else
                    "the checked zip's, with its date and mode"))

    records = [n for n in os.listdir(checked) if n.endswith(".buildinfo")]
    for name in records:
        with open(os.path.join(checked, name), "rb") as f:
            kept = f.read()
        with open(os.path.join(signed, name), "rb") as f:
            now = f.read()
        if now != kept + record.signed_with_line(signing.version()).encode():
            raise Refusal("the signed release's %s is not the checked one with only a line "
                          "naming the osslsigncode that signed it after it" % name)
    want_files = sorted(set(os.listdir(checked)) | {SIGNATURE})
    if sorted(os.listdir(signed)) != want_files:
        raise Refusal("the signed release holds %s, want %s"
                      % (sorted(os.listdir(signed)), want_files))

    tsa_root = os.environ.get("VARKELIN_SIGN_TSA_ROOT")
    verified = signing.verify(os.path.join(signed, PROGRAM), root_cert, tsa_root)
    lines = (verified.stdout + verified.stderr).strip().splitlines()
    if verified.returncode != 0:
        raise Refusal("osslsigncode verify does not accept the signed exe against the root "
                      "certificate %s:\n%s" % (shown(root_cert), quoted(lines[-6:])))
    # osslsigncode still succeeds where the timestamp's chain fails, checking
    # the signer's chain at today's date instead: its own line must say ok.
    if (os.environ.get("VARKELIN_SIGN_TSA") and
            "Timestamp Server Signature verification: ok" not in lines):
        raise Refusal("osslsigncode verify does not accept the signed exe's timestamp against "
                      "%s:\n%s" % (shown(tsa_root) if tsa_root else
                                   "the system's certificate store",
                                   quoted(line for line in lines if "imestamp" in line or
                                          "rror" in line)))


def sign(checked, entries, version, seconds, root_cert, work):
    """Makes the signed release of the checked one (a folder of its files)
    from the zip's entries, dated seconds, in work/release, and proves it;
    returns it."""
    if not root_cert or not os.path.isfile(root_cert):
        raise Refusal("--root-cert must name the root certificate of the signing chain, to "
                      "verify the signature against (given: %s)" % shown(repr(root_cert)))
    unpacked = os.path.join(work, "unpacked")
    os.makedirs(unpacked)
    for name in ZIP_ENTRIES:
        with open(os.path.join(unpacked, name), "wb") as f:
            f.write(entries[name])
    signed = os.path.join(work, "release")
    # The build's record says what made the release; signing here adds only
    # the osslsigncode it ran.
    try:
        make.release(signed, version, [os.path.join(unpacked, n) for n in ZIP_ENTRIES],
                     {}, kept=os.path.join(checked, buildinfo_name(version)), seconds=seconds)
    except Refusal as refusal:
        raise Refusal("could not make the signed release: %s" % refusal) from None
    prove(checked, signed, zip_name(version), os.path.join(unpacked, PROGRAM), root_cert, work)
    return signed


def checked_record(release):
    """The checked release's build record, read as strictly as it is
    written: of the release's version, and of an unsigned release."""
    made = release.record()
    if SIGNATURE in release.present:
        raise Unreleasable("the checked release holds a signature (%s), which the build makes "
                           "in no release: only this step signs" % SIGNATURE)
    if made.signed_with is not None:
        raise Unreleasable("the checked release's build record names the osslsigncode that "
                           "signed it, which the build names in no record: only this step "
                           "signs")
    return made


def repository(release, made):
    """The repository the checked release was made for, which must be the
    one VARKELIN_REPOSITORY_URL names: the signed release's manifests are
    made for that one."""
    url = os.environ.get("VARKELIN_REPOSITORY_URL") or None
    if made["Repository"] != url:
        raise Refusal("the checked release was made for %s, and VARKELIN_REPOSITORY_URL names "
                      "%s: sign it for the repository it was made for"
                      % (made["Repository"] or "no repository", shown(url) if url else "none"))
    manifests = MANIFESTS[0] in release.present
    if manifests and not url:
        raise Unreleasable("the checked release has winget and Scoop manifests, yet its build "
                           "record names no repository")
    if url and not manifests:
        raise Unreleasable("the checked release's build record names %s, yet it has no winget "
                           "or Scoop manifests for it" % url)


def handed_on(args, checked, work):
    """The release to hand on, made in work, and whether it is signed."""
    copies = os.path.join(work, "checked")
    os.makedirs(copies)
    release = folder.take(checked, copies, whole=True)
    made = checked_record(release)
    seconds = int(made["Time"])
    # Signing or not, the zip must be what the build writes: what it holds
    # beyond its entries (a link's mode, a comment, a script before it)
    # would be handed on.
    entries = archive.check(release.path(zip_name(release.version)), ZIP_ENTRIES, seconds)
    ran = hashlib.sha256(entries[PROGRAM]).hexdigest()
    if ran != args.exe_sha256.lower():
        raise Refusal("varkelin.exe in %s is not the exe --exe-sha256 names (in the release "
                      "workflow, the one the Windows jobs ran): its SHA-256 is %s, --exe-sha256 "
                      "gives %s" % (zip_name(release.version), ran,
                                    shown(args.exe_sha256.lower())))
    if release.digests[PROGRAM] != ran:
        raise Refusal("varkelin.exe beside the zip is not the one in it")
    if made["Exe-SHA256"] != ran:
        raise Unreleasable("the build record's Exe-SHA256 is not the checked exe's")
    repository(release, made)
    # Signing or not, as with the zip: an unsigned release goes on as it is,
    # and a signed one is made from a folder whose every byte is the build's.
    if made["Repository"]:
        unwritten = manifests.unwritten(copies, made["Repository"], release.version,
                                        release.path(zip_name(release.version)), seconds)
        if unwritten:
            raise Unreleasable("the checked release's %s %s" % unwritten[0])
    if not signing_settings(args.allow_unsigned):
        return copies, False
    cannot = signing.strippable(entries[PROGRAM])
    if cannot:
        raise Refusal("varkelin.exe could not be signed provably: %s, so osslsigncode "
                      "remove-signature would not give back the checked bytes" % cannot)
    signing.tool()
    return sign(copies, entries, release.version, seconds, args.root_cert, work), True


def a_release_file(name):
    """Whether a release of some version holds a file of this name."""
    found = re.fullmatch(r"varkelin-(.*?)(?:-win32\.zip|\.buildinfo|\.sigstore\.json)", name)
    return name in release_names(found.group(1) if found and VERSION.fullmatch(found.group(1))
                                 else "0")


def out_dir(given):
    """OUT-DIR as an absolute path; refuses a link, whose target would be
    emptied."""
    given = os.path.abspath(given)
    path = os.path.join(os.path.realpath(os.path.dirname(given)), os.path.basename(given))
    if os.path.islink(path):
        raise Refusal("OUT-DIR %s is a link; name the folder itself" % shown(given))
    return path


def emptied(out):
    """Removes OUT-DIR where it holds nothing but a release's files, an
    earlier run's; refuses any other."""
    if not os.path.lexists(out):
        return
    if not os.path.isdir(out):
        raise Refusal("OUT-DIR %s is not a folder" % shown(out))
    for name in sorted(os.listdir(out)):
        if not a_release_file(name):
            raise Refusal("OUT-DIR %s holds %s, which no release holds: empty it, or name "
                          "another" % (shown(out), shown(name)))
        if not stat.S_ISREG(os.lstat(os.path.join(out, name)).st_mode):
            raise Refusal("OUT-DIR %s holds %s, which is not a file as a release's is"
                          % (shown(out), shown(name)))
    shutil.rmtree(out)


def inside(path, folder):
    return os.path.commonpath([path, folder]) == folder


def complain(text):
    print("sign-release: " + text, file=sys.stderr)


def summarise(text):
    print("sign-release: " + text)
    summary("### Signing\n\n%s\n" % text)


def step(args):
    """The sign step; its exit status."""
    try:
        checked, out = os.path.realpath(args.checked), out_dir(args.out)
        if inside(out, checked) or inside(checked, out):
            raise Refusal("OUT-DIR %s and CHECKED-DIR %s must lie apart, neither inside the "
                          "other" % (shown(out), shown(checked)))
        emptied(out)
        os.makedirs(os.path.dirname(out), exist_ok=True)
        made, signed = handed_on(args, checked, stopping.work_folder(".sign-",
                                                                     os.path.dirname(out)))
        os.rename(made, out)
    except Refusal as refusal:
        complain(str(refusal))
        return 1
    except Exception as error:  # noqa: BLE001 - never a traceback, and never a release
        complain("%s: %s" % (type(error).__name__, shown(str(error))))
        return 1
    if signed:
        summarise("signed: the signed exe without its signature is the checked exe, whose "
                  "SHA-256 --exe-sha256 gives, the zip's other entries are unchanged, and "
                  "osslsigncode verify accepts the signature against the root certificate.")
    else:
        summarise("not signed: no signing secret is set, and an unsigned release was "
                  "allowed, so the checked release goes on unchanged, and its notes say that "
                  "it is unsigned.")
    return 0


def main():
    parser = argparse.ArgumentParser(prog="sign-release")
    parser.add_argument("checked")
    parser.add_argument("out")
    parser.add_argument("--exe-sha256", required=True,
                        help="the SHA-256 the checked exe must have (in the release "
                        "workflow, that of the exe the Windows jobs ran)")
    parser.add_argument("--root-cert", help="the root certificate of the signing chain (PEM)")
    parser.add_argument("--allow-unsigned", action="store_true",
                        help="pass the checked release on unsigned where no signing material "
                        "is set (else that is refused)")
    return stopping.command(lambda: step(parser.parse_args()), complain)


if __name__ == "__main__":
    sys.exit(main())
