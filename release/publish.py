# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Publishes a release folder as the release of its tag, with gh, in the two
phases the release workflow runs around the attestation:

    scripts/publish-release draft TAG DIR --repository URL --notes FILE
    scripts/publish-release publish TAG DIR --repository URL [--bundle FILE]
                            [--private]

Both phases first check DIR itself, before anything reaches GitHub:
`sha256sum -c SHA256SUMS` passes, DIR holds no file SHA256SUMS does not list,
and manifestcheck.py accepts its winget and Scoop manifests for
the repository URL (https://github.com/OWNER/NAME, which gh's GH_REPO names
too).

draft refuses a tag that already has a published release (a fixed build is
a new version, never new assets on an old one), deletes every draft of the
tag that an earlier, failed run left (GitHub allows several, and gh's
commands that take a tag pick one of them), then makes one draft with every
file of DIR and the notes, and checks that it holds them.

publish uploads the attestation's bundle (FILE, as
varkelin-VERSION.sigstore.json; none with --private, where the repository
has no attestation), checks that the draft holds exactly DIR's files and the
bundle, and publishes it. Where the repository has immutable releases
turned on (gh is asked), it then has gh verify the release and every file
against GitHub's own release attestation; where not, it says so.

Any gh failure stops it with gh's message and a non-zero status. What it
did goes to standard output and, where GITHUB_STEP_SUMMARY names a file, to
the job summary.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

from . import Refusal, manifestcheck, sums
from .facts import REPOSITORY, SUMS, attestation_name


def gh(*arguments):
    """gh's standard output; its failure, with its own message, stops all."""
    ran = subprocess.run(["gh"] + list(arguments), capture_output=True, text=True,
                         stdin=subprocess.DEVNULL)
    if ran.returncode != 0:
        raise Refusal("gh %s failed (exit status %d): %s" % (
            " ".join(arguments[:2]), ran.returncode, (ran.stderr or ran.stdout).strip()))
    return ran.stdout


def say(text):
    print("publish-release: " + text)
    summary = os.environ.get("GITHUB_STEP_SUMMARY")
    if summary:
        with open(summary, "a") as f:
            f.write("- %s\n" % text)


def folder_files(folder, repository):
    """DIR's files, once DIR has passed its checks."""
    if not os.path.isfile(os.path.join(folder, SUMS)):
        raise Refusal("%s holds no SHA256SUMS" % folder)
    checked = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=folder,
                             capture_output=True, text=True)
    if checked.returncode != 0:
        raise Refusal("sha256sum -c SHA256SUMS fails in %s:\n%s"
                      % (folder, (checked.stdout + checked.stderr).strip()))
    listed, problems = sums.check(folder)
    if problems["unlisted"]:
        raise Refusal("%s holds %s, which SHA256SUMS does not list"
                      % (folder, ", ".join(problems["unlisted"])))
    refused = manifestcheck.problems(folder, repository)
    if refused:
        raise Refusal("manifestcheck.py refuses the manifests in %s:\n%s"
                      % (folder, "\n".join("%s: %s" % line for line in refused)))
    return sorted(listed + [SUMS])


def releases_of(tag):
    listed = json.loads(gh("release", "list", "--json", "tagName,isDraft", "--limit", "1000"))
    return [release for release in listed if release["tagName"] == tag]


def assets_of(tag):
    """The names and sizes of the assets of the tag's draft."""
    viewed = json.loads(gh("release", "view", tag, "--json", "isDraft,assets"))
    if not viewed["isDraft"]:
        raise Refusal("the release gh finds for %s is not the draft" % tag)
    return sorted((asset["name"], asset["size"]) for asset in viewed["assets"])


def expect(tag, files):
    """Refuses a draft whose assets are not exactly files (name: path)."""
    want = sorted((name, os.path.getsize(path)) for name, path in files.items())
    got = assets_of(tag)
    if got != want:
        raise Refusal("the draft of %s holds %s, want %s" % (tag, got, want))


def draft(tag, folder, files, notes):
    found = releases_of(tag)
    if [release for release in found if not release["isDraft"]]:
        raise Refusal("%s already has a published release; a fixed build is a new version, "
                      "never new files on an old one" % tag)
    for _ in found:
        gh("release", "delete", tag, "--yes")
    if releases_of(tag):
        raise Refusal("drafts of %s are left after deleting them" % tag)
    if found:
        say("deleted %d draft(s) of %s that an earlier run left" % (len(found), tag))
    gh("release", "create", tag, "--verify-tag", "--draft", "--title", "varkelin " + tag,
       "--notes-file", notes, *[os.path.join(folder, name) for name in files])
    expect(tag, {name: os.path.join(folder, name) for name in files})
    say("drafted %s with its %d files" % (tag, len(files)))


def publish(tag, folder, files, repository, bundle, private):
    paths = {name: os.path.join(folder, name) for name in files}
    version = tag[1:]
    if private:
        if bundle:
            raise Refusal("--private, yet an attestation bundle was given")
        say("no build provenance attestation: the repository is private")
    else:
        if not bundle or not os.path.isfile(bundle):
            raise Refusal("a public repository's release carries the attestation bundle: "
                          "give it with --bundle")
        work = tempfile.mkdtemp()
        try:
            named = os.path.join(work, attestation_name(version))
            shutil.copyfile(bundle, named)
            gh("release", "upload", tag, named)
        finally:
            shutil.rmtree(work)
        paths[attestation_name(version)] = bundle
        say("one attestation covers every file SHA256SUMS lists; its bundle is %s"
            % attestation_name(version))
    expect(tag, paths)
    gh("release", "edit", tag, "--draft=false")
    say("published %s with %d files" % (tag, len(paths)))

    owner_name = repository.split("github.com/", 1)[1]
    try:
        immutable = json.loads(gh("api", "repos/%s/immutable-releases" % owner_name))
    except Refusal as refusal:
        # The endpoint answers 404 where the setting is off.
        if "404" not in str(refusal):
            raise
        immutable = {"enabled": False}
    if not immutable.get("enabled"):
        say("immutable releases are off for this repository, so GitHub made no release "
            "attestation and nothing was verified against one; turn them on in its settings")
        return
    gh("release", "verify", tag)
    for name, path in sorted(paths.items()):
        gh("release", "verify-asset", tag, path)
    say("gh release verify and verify-asset accept the release and its %d files" % len(paths))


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
    args = parser.parse_args()
    try:
        if not REPOSITORY.fullmatch(args.repository):
            raise Refusal("--repository %r is not https://github.com/OWNER/NAME"
                          % args.repository)
        files = folder_files(args.folder, args.repository)
        if args.phase == "draft":
            if not args.notes:
                raise Refusal("draft needs --notes")
            draft(args.tag, args.folder, files, args.notes)
        else:
            publish(args.tag, args.folder, files, args.repository, args.bundle, args.private)
    except Refusal as refusal:
        sys.exit("publish-release: %s" % refusal)
    return 0


if __name__ == "__main__":
    sys.exit(main())
