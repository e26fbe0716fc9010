# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Makes the release; the build's release target runs it:

    python3 -m release.make [--compiler CXX --rc-compiler RC --cmake CMAKE]
                            OUT_DIR VERSION PROGRAM FILE...

Writes OUT_DIR/varkelin-VERSION-win32.zip holding PROGRAM and the FILEs (by
their base names, in that order), a copy of PROGRAM beside it, the build
record varkelin-VERSION.buildinfo (record.py; the options name the build's
toolchain for it), and OUT_DIR/SHA256SUMS covering every other file it
wrote. Where VARKELIN_BUILDINFO names a record (a signing step re-making a
checked release elsewhere), that record is kept as it is, and signing adds
only its Signed-With line.

Where VARKELIN_REPOSITORY_URL names the project's public repository
(https://github.com/OWNER/NAME), it also writes the package manifests
(manifests.py). Where VARKELIN_SIGN_CERT and VARKELIN_SIGN_KEY are set
(signing.py), the program is signed before it is zipped, and its signature
is also written on its own beside it, as PROGRAM.p7s (DER), for anyone to
attach to a rebuild of the same source.

All or nothing: OUT_DIR is the release's own folder. Whatever an earlier
run left there goes first, the release is made in a new folder beside it,
and that folder becomes OUT_DIR only once every step has succeeded; a
failure exits with a message that names the step, and leaves no OUT_DIR.

Every zip entry carries one time: SOURCE_DATE_EPOCH if set, else the time
of the commit the source comes from (source.py: in a source archive made by
git archive, the time it recorded; in a git checkout, the last commit's,
from git). With no time to be had it stops rather than guess one: a guessed
time would give other bytes, and a download that fails its check.
"""
import os
import shutil
import sys

from . import Refusal, archive, manifests, record, shown, signing, source, stopping, sums
from .facts import REPOSITORY, buildinfo_name, zip_name


def timestamp():
    """Seconds since 1970 (UTC) for every entry."""
    if "SOURCE_DATE_EPOCH" in os.environ:
        try:
            return int(os.environ["SOURCE_DATE_EPOCH"])
        except ValueError:
            raise Refusal("SOURCE_DATE_EPOCH=%s is not a number of seconds"
                          % shown(repr(os.environ["SOURCE_DATE_EPOCH"]))) from None
    # The record comes before git: an archive unpacked inside another git
    # work tree would get that tree's time from git.
    found = source.recorded_time()
    if found is None:
        found = source.git_time()
    if found is not None:
        return found
    raise Refusal("cannot tell the time of the last commit of %s (it is neither a git "
                  "checkout, with git installed, nor an archive made by git archive); set "
                  "SOURCE_DATE_EPOCH to that time" % source.SOURCE_DIR)


def repository_url():
    """The project's repository, from VARKELIN_REPOSITORY_URL, or None."""
    url = os.environ.get("VARKELIN_REPOSITORY_URL")
    if not url:
        return None
    if not REPOSITORY.fullmatch(url):
        raise Refusal("VARKELIN_REPOSITORY_URL=%s is not https://github.com/OWNER/NAME, the "
                      "repository whose releases serve the downloads" % shown(repr(url)))
    return url


def make(folder, version, files, seconds, settings, url, tools, kept):
    """Writes the release into folder, which is new and empty; with url, the
    package manifests too."""
    program = os.path.join(folder, os.path.basename(files[0]))
    if settings:
        signature = signing.sign(settings, files[0], program, seconds)
    else:
        signature = None
        shutil.copyfile(files[0], program)

    zipped = os.path.join(folder, zip_name(version))
    archive.write(zipped, [program] + files[1:], seconds)

    written = manifests.write(folder, url, version, zipped, seconds) if url else []
    buildinfo = os.path.join(folder, buildinfo_name(version))
    record.write(buildinfo, version, seconds, url, files[0], tools,
                 signing.version() if signature else None, kept)

    sums.write(folder, [zipped, program] + ([signature] if signature else []) + written +
               [buildinfo])


def release(out_dir, version, files, tools, kept=None, seconds=None):
    """The release of files (the program first) in out_dir, all or nothing,
    with the build record kept where given, dated seconds where given;
    returns whether it is signed and the repository its manifests are
    for."""
    # First of all, so that whatever fails below leaves no earlier release
    # looking like this run's.
    shutil.rmtree(out_dir, ignore_errors=True)
    # A zip cannot hold a time before 1980.
    seconds = max(timestamp() if seconds is None else seconds, archive.EARLIEST)
    # Both settings are read, and refused, before anything is made.
    settings = signing.options()
    url = repository_url()

    parent = os.path.dirname(out_dir)
    os.makedirs(parent, exist_ok=True)
    folder = stopping.work_folder(".release-", parent)
    try:
        make(folder, version, files, seconds, settings, url, tools, kept)
        os.rename(folder, out_dir)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return bool(settings), url


def main():
    arguments, tools = sys.argv[1:], {}
    while arguments and arguments[0] in ("--compiler", "--rc-compiler", "--cmake"):
        tools[arguments[0][2:].replace("-", "_")] = arguments[1]
        arguments = arguments[2:]
    out_dir, version, files = os.path.abspath(arguments[0]), arguments[1], arguments[2:]
    return stopping.command(lambda: make_it(out_dir, version, files, tools),
                            lambda text: print("release: " + text, file=sys.stderr))


def make_it(out_dir, version, files, tools):
    try:
        signed, url = release(out_dir, version, files, tools,
                              kept=os.environ.get("VARKELIN_BUILDINFO"))
    except Refusal as refusal:
        print("release: %s" % refusal, file=sys.stderr)
        return 1
    if not url:
        print("release: wrote no winget or Scoop manifests (set VARKELIN_REPOSITORY_URL to "
              "the project's repository, https://github.com/OWNER/NAME, to have them)")
    print("release: made %s, %s" % (out_dir, "signed" if signed else
                                    "unsigned (set VARKELIN_SIGN_CERT and VARKELIN_SIGN_KEY to "
                                    "sign it)"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
