# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Publishes a release folder as the release of its tag, with gh, in the two
phases the release workflow runs around the attestation:

    scripts/publish-release draft TAG DIR --repository URL --notes FILE
    scripts/publish-release publish TAG DIR --repository URL [--bundle FILE]
                            [--private]

Both phases first check TAG and DIR, before anything reaches GitHub: TAG
must be v and the version project() gives, as release-notes requires; DIR
comes from another job, so it is read as an attacker's (folder.py): a whole
release of that version, only its own files, each a regular file,
SHA256SUMS right for every one; its build record read as strictly as it is
written (record.py), of that version and that repository, naming the
osslsigncode that signed it exactly where DIR holds a signature; its zip
byte for byte what the release writes of its entries at the record's time,
the exe in it the one beside it; that exe the one whose SHA-256 the record
names, or, where DIR holds a signature, that exe with the .p7s attached,
byte for byte as signing writes it (authenticode.py), the .p7s signed by
the certificate it names over what it holds, and signing that exe; and
manifestcheck.py must accept its winget and Scoop manifests for the
repository URL (https://github.com/OWNER/NAME, which gh's GH_REPO names
too), each byte for byte the one the release writes for that zip. What is
uploaded is the copies made as they were checked. No value from outside
reaches gh as an option: the tag and the files follow --. publish needs
exactly one of --bundle and --private.

Either phase may be run again after a failure, and then changes nothing
that is right already. Where the tag already has a published release whose
files are exactly DIR's (the same names, the same SHA-256: gh's asset
digest, or the file downloaded and hashed where gh gives none), both phases
leave it as it is and go on to its verification; the attestation's bundle
is the one exception, as a re-run's new bundle does not replace the one
published. A published release that holds other files is refused, naming
the first that differs: a fixed build is a new version.

draft deletes every draft of the tag that an earlier, failed run left
(GitHub allows several, and gh's commands that take a tag pick the newest),
then makes one draft with every file of DIR and the notes, and checks that
it holds them.

publish uploads the attestation's bundle (FILE, as
varkelin-VERSION.sigstore.json; none with --private, where the repository
has no attestation), checks that the draft holds exactly DIR's files and the
bundle, and publishes it. Where the published release is immutable (gh
release view's isImmutable field, which cli/cli pull request 11251 added in
July 2025; gh release verify and verify-asset, below, are listed from gh
2.81.0, which has both), it then has gh verify the release and every file
against GitHub's own release attestation; where not, it says so.

Any gh failure stops it with gh's message and a non-zero status; a
signal, as stopping.py says. What it did goes to standard output and, where
GITHUB_STEP_SUMMARY names a file, to the job summary; nothing from DIR or
from gh is printed raw.
"""
import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile

from . import (Refusal, Unreleasable, archive, folder, manifestcheck, quoted, shown, source,
               stopping, summary)
from .facts import PROGRAM, REPOSITORY, SIGNATURE, ZIP_ENTRIES, attestation_name, zip_name
from .sums import sha256

try:
    from . import authenticode
except ModuleNotFoundError as missing:
    # The launcher runs Debian's python3, which has these from its packages.
    module = missing.name.split(".")[0]
    sys.exit("publish-release: needs Python's %s module (apt-get install python3-%s)"
             % (module, module))


def copied(work, name=""):
    """Where the checked copy of a file of the release lies (its folder,
    without a name)."""
    return os.path.join(work, "checked", name)


def gh(*arguments):
    """gh's standard output; its failure, with its own message, stops all."""
    ran = stopping.program(["gh"] + list(arguments), stdin=subprocess.DEVNULL)
    if ran.returncode != 0:
        raise Refusal("gh %s failed (exit status %d):\n%s" % (
            " ".join(arguments[:2]), ran.returncode,
            quoted((ran.stderr or ran.stdout).strip().splitlines())))
    return ran.stdout


def say(text):
    print("publish-release: " + text)
    summary("- %s\n" % text)


def folder_files(downloaded, version, repository, copies):
    """DIR's files as {name: SHA-256}, once DIR has passed its checks and
    each is copied into copies."""
    release = folder.take(downloaded, copies, whole=True)
    if release.version != version:
        raise Refusal("%s holds the release of %s, not of %s"
                      % (shown(downloaded), release.version, version))
    made = release.record()
    if made["Repository"] != repository:
        raise Unreleasable("the build record's repository is %s, not %s"
                           % (made["Repository"] or "none", repository))
    signed = SIGNATURE in release.present
    if signed and made.signed_with is None:
        raise Unreleasable("the folder holds a signature, yet its build record names no "
                           "osslsigncode that signed it")
    if not signed and made.signed_with is not None:
        raise Unreleasable("the build record names the osslsigncode that signed it, yet the "
                           "folder holds no signature")
    entries = archive.check(release.path(zip_name(version)), ZIP_ENTRIES, int(made["Time"]))
    if hashlib.sha256(entries[PROGRAM]).hexdigest() != release.digests[PROGRAM]:
        raise Unreleasable("varkelin.exe beside the zip is not the one in it")
    if signed:
        signed_exe(entries[PROGRAM], release.path(SIGNATURE), made)
    elif release.digests[PROGRAM] != made["Exe-SHA256"]:
        raise Unreleasable("the build record's Exe-SHA256 is not varkelin.exe's")
    refused = manifestcheck.problems(copies, version, made, repository)
    if refused:
        raise Refusal("manifestcheck.py refuses the manifests in %s:\n%s"
                      % (shown(downloaded), quoted("%s: %s" % line for line in refused)))
    return release.digests


def signed_exe(exe, signature_path, made):
    """Refuses a signed exe (its bytes) that is not the exe the build record
    names with the .p7s at signature_path attached, as signing writes it,
    or whose .p7s does not sign that exe."""
    unsigned = authenticode.unsigned(exe, PROGRAM)
    if hashlib.sha256(unsigned).hexdigest() != made["Exe-SHA256"]:
        raise Unreleasable("varkelin.exe without its signature is not the exe the build record "
                           "names (Exe-SHA256)")
    with open(signature_path, "rb") as f:
        signature = f.read()
    if authenticode.attached(unsigned, signature) != exe:
        raise Unreleasable("varkelin.exe is not %s attached to varkelin.exe without its "
                           "signature, as signing writes it" % SIGNATURE)
    authenticode.signs(authenticode.signer(signature, SIGNATURE), SIGNATURE, unsigned,
                       "varkelin.exe without its signature")


def releases_of(tag):
    listed = json.loads(gh("release", "list", "--json", "tagName,isDraft", "--limit", "1000"))
    return [release for release in listed if release["tagName"] == tag]


def view(tag):
    """The release gh finds for the tag: the published one, else the newest
    draft."""
    return json.loads(gh("release", "view", "--json", "isDraft,isImmutable,assets", "--", tag))


def assets(tag, viewed, work):
    """The viewed release's assets as {name: SHA-256}: gh's digest, or the
    asset downloaded and hashed where gh gives none."""
    found = {}
    for asset in viewed["assets"]:
        digest = asset.get("digest") or ""
        if digest.startswith("sha256:"):
            found[asset["name"]] = digest[len("sha256:"):]
            continue
        into = tempfile.mkdtemp(dir=work)
        # The name is GitHub's: joined to its flag, it can never read as one.
        gh("release", "download", "--dir", into, "--pattern=" + asset["name"], "--", tag)
        found[asset["name"]] = sha256(os.path.join(into, asset["name"]))
    return found


def difference(got, want):
    """The first file in which two {name: SHA-256} sets part, in words, or
    None."""
    for name in sorted(set(got) | set(want)):
        if name not in got:
            return "%s is missing" % name
        if name not in want:
            return "%s is not the folder's" % shown(name)
        if got[name] != want[name]:
            return "%s holds other bytes (SHA-256 %s, the folder's %s)" % (
                shown(name), shown(got[name]), want[name])
    return None


def published_as(tag, files, bundle, work):
    """The viewed release where the tag is published with exactly the
    folder's files ({name: SHA-256}; the bundle aside), None where it is
    not published; refuses a published release that holds other files."""
    viewed = view(tag)
    if viewed["isDraft"]:
        return None
    got = assets(tag, viewed, work)
    got.pop(bundle, None)
    parted = difference(got, files)
    if parted:
        raise Refusal("%s is already published, and not with this folder's files: %s; a fixed "
                      "build is a new version, never new files on an old one" % (tag, parted))
    return viewed


def expect(tag, files, work):
    """Refuses a draft whose assets are not exactly files ({name:
    SHA-256})."""
    viewed = view(tag)
    if not viewed["isDraft"]:
        raise Refusal("the release gh finds for %s is not the draft" % tag)
    parted = difference(assets(tag, viewed, work), files)
    if parted:
        raise Refusal("the draft of %s is not the folder's files: %s" % (tag, parted))


def draft(tag, files, notes, bundle, work):
    """Drafts the release of the tag with files ({name: SHA-256}), their
    copies where copied() says."""
    found = releases_of(tag)
    if [release for release in found if not release["isDraft"]]:
        published_as(tag, files, bundle, work)
        say("%s is already published with exactly these files: nothing changed" % tag)
        return
    for _ in found:
        gh("release", "delete", "--yes", "--", tag)
    if releases_of(tag):
        raise Refusal("drafts of %s are left after deleting them" % tag)
    if found:
        say("deleted %d draft(s) of %s that an earlier run left" % (len(found), tag))
    gh("release", "create", "--verify-tag", "--draft", "--title", "varkelin " + tag,
       "--notes-file", notes, "--", tag, *[copied(work, name) for name in files])
    expect(tag, files, work)
    say("drafted %s with its %d files" % (tag, len(files)))


def publish(tag, files, bundle, given, work):
    """Publishes the draft of files ({name: SHA-256}, their copies where
    copied() says) with the bundle (given: its file, or None in a private
    repository), then has GitHub verify it where it is immutable."""
    files = dict(files)
    viewed = published_as(tag, files, bundle, work)
    if viewed:
        say("%s is already published with exactly these files: nothing changed; a new "
            "attestation bundle does not replace the one published" % tag)
    else:
        if given:
            named = copied(work, bundle)
            files[bundle] = folder.copy(given, named, "the attestation's bundle")
            gh("release", "upload", "--clobber", "--", tag, named)
            say("one attestation covers every file SHA256SUMS lists; its bundle is %s" % bundle)
        else:
            say("no build provenance attestation: the repository is private")
        expect(tag, files, work)
        gh("release", "edit", "--draft=false", "--", tag)
        say("published %s with %d files" % (tag, len(files)))
        viewed = view(tag)
    if not viewed.get("isImmutable"):
        say("%s is not immutable: immutable releases are off for this repository, so GitHub "
            "made no release attestation and nothing was verified against one; turn them on "
            "in its settings" % tag)
        return
    gh("release", "verify", "--", tag)
    for name in sorted(files):
        gh("release", "verify-asset", "--", tag, copied(work, name))
    say("gh release verify and verify-asset accept the release and its %d files" % len(files))


def step(args):
    """The phase; its exit status."""
    try:
        if not REPOSITORY.fullmatch(args.repository):
            raise Refusal("--repository %s is not https://github.com/OWNER/NAME"
                          % shown(repr(args.repository)))
        version = source.tag_version(args.tag)
        if args.phase == "draft" and not args.notes:
            raise Refusal("draft needs --notes")
        if args.phase == "publish" and args.private == bool(args.bundle):
            raise Refusal("a public repository's release carries the attestation's bundle, "
                          "given with --bundle, and a private one (--private) none")
        work = stopping.work_folder("publish-release-")
        os.makedirs(copied(work))
        files = folder_files(args.folder, version, args.repository, copied(work))
        if args.phase == "draft":
            draft(args.tag, files, args.notes, attestation_name(version), work)
        else:
            publish(args.tag, files, attestation_name(version), args.bundle, work)
    except Refusal as refusal:
        complain(str(refusal))
        return 1
    except Exception as error:  # noqa: BLE001 - never a traceback
        complain("%s: %s" % (type(error).__name__, shown(str(error))))
        return 1
    return 0


def complain(text):
    print("publish-release: " + text, file=sys.stderr)


def main():
    parser = argparse.ArgumentParser(prog="publish-release")
    parser.add_argument("phase", choices=("draft", "publish"))
    parser.add_argument("tag")
    parser.add_argument("folder")
    parser.add_argument("--repository", required=True,
                        help="https://github.com/OWNER/NAME, the repository GH_REPO names")
    parser.add_argument("--notes", help="the release notes (draft)")
    parser.add_argument("--bundle", help="the attestation's bundle (publish)")
    parser.add_argument("--private", action="store_true",
                        help="the repository is private: no attestation (publish)")
    return stopping.command(lambda: step(parser.parse_args()), complain)


if __name__ == "__main__":
    sys.exit(main())
