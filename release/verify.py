# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Proves that a downloaded release is its source, by rebuilding it:

    scripts/verify-release DIR [--source PATH]

DIR holds the files of a release as downloaded (some may be missing), and
everything in it is an attacker's input. This reads DIR and the checkout,
and writes into neither: everything it makes is in a temporary folder,
removed at the end, on an error and on a signal too (stopping.py). It
needs what the build needs (Debian 12's cmake, make, g++-mingw-w64-i686,
python3) and, for a signed release, osslsigncode; it installs nothing, and
names what is missing.

1. The folder (folder.py): only the release's own files, each a regular
   file of at most 8 MiB; SHA256SUMS as the release writes it, listing
   every file the folder holds but itself and the attestation's bundle;
   each file matching its line. A file it lists that DIR lacks is reported
   and left out. Each file is copied as it is checked, and only the copies
   are used.
2. The build record (record.py), read as strictly: its version must be the
   one the file names carry; it gives the commit, the time, the repository,
   the unsigned exe's SHA-256 and the exact versions of the packages that
   made the release; each that differs on this machine is named.
3. The source: the commit must be the one the tag vVERSION names in the
   repository this script sits in, and `git archive` of it is built; or,
   with --source, PATH, an unpacked source archive, whose recorded commit
   (cmake/commit) and version must be the record's. Either way, the
   rebuild runs that source's own build files and release step.
4. The exe is rebuilt, and the release made again, dated by the record's
   time, for the record's repository, with the download's signature (its
   .p7s, or else the one its exe carries) attached where it is signed.
   The rebuilt exe must have the record's SHA-256, and so must the
   downloaded one with its signature removed. Compared, file by file: the
   unsigned exe with the download's exe with its signature removed (or
   itself, if unsigned), the exe with the signature attached with the
   download's exe, the zip, and the manifests.

It prints a line per file, then the verdict: "reproduced" (exit status 0),
equal bytes whatever the toolchain; "differs" (1), naming the first file
that differs and where, or what in the folder no release holds; or "could
not check" (2), with the reason: a missing tool, a folder that lacks what
the check needs, a clone without the release's tag, an unexpected error, or
a rebuild that differs on a machine whose toolchain differs from the
record's, which proves nothing either way.
"""
import argparse
import io
import os
import shutil
import signal
import subprocess
import sys
import tarfile

from . import Refusal, Unreleasable, folder, record, shown, signing, source, stopping
from .facts import MANIFESTS, PROGRAM, SIGNATURE, buildinfo_name, tag, zip_name
from .sums import first_difference, sha256

NEEDED = [("cmake", "cmake"), ("make", "make"), ("i686-w64-mingw32-g++", "g++-mingw-w64-i686"),
          ("i686-w64-mingw32-windres", "binutils-mingw-w64-i686"), ("python3", "python3")]


class Verdict(Exception):
    def __init__(self, status, text):
        super().__init__(text)
        self.status, self.text = status, text


def differs(text):
    return Verdict(1, "differs: " + text)


def could_not_check(text):
    return Verdict(2, "could not check: " + text)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def tagged_commit(version):
    """The commit the tag of the version names in this repository."""
    if shutil.which("git") is None:
        raise could_not_check("needs git to take the source from this repository (apt-get "
                              "install git), or --source PATH")
    name = tag(version)
    found = subprocess.run(["git", "-C", source.SOURCE_DIR, "rev-parse", "--verify", "-q",
                            "--end-of-options", name + "^{commit}"], capture_output=True,
                           text=True)
    if found.returncode != 0:
        raise could_not_check("%s has no tag %s, so nothing says which commit is the release's; "
                              "fetch the tags (git -C %s fetch --tags) and run this again"
                              % (source.SOURCE_DIR, name, source.SOURCE_DIR))
    return found.stdout.strip()


def unpack(archive, tree):
    """git archive's tar in tree, refusing a member that would land outside
    it."""
    with tarfile.open(fileobj=io.BytesIO(archive)) as tar:
        members = tar.getmembers()
        for member in members:
            parts = member.name.split("/") + (member.linkname.split("/") if member.issym()
                                              else [])
            if (member.name.startswith("/") or ".." in parts or member.linkname.startswith("/")
                    or not (member.isfile() or member.isdir() or member.issym())):
                raise could_not_check("git archive gave %s, which is no part of a source tree"
                                      % shown(member.name))
        tar.extractall(tree, members)


def source_tree(commit, version, given, work):
    """The source of the record's commit: PATH, where given, or git archive
    of the commit the release's tag names."""
    if given:
        if not os.path.isfile(os.path.join(given, "CMakeLists.txt")):
            raise could_not_check("%s is not an unpacked source archive" % shown(given))
        recorded = source.recorded("commit", given)
        if not recorded:
            raise could_not_check("%s records no commit in cmake/commit (git archive writes it "
                                  "there): give an unpacked source archive, or leave out "
                                  "--source" % shown(given))
        if recorded != commit:
            raise differs("%s is the source of commit %s, not of the record's %s"
                          % (shown(given), shown(recorded), commit))
        return given
    tagged = tagged_commit(version)
    if tagged != commit:
        raise differs("the build record's commit %s is not %s, which the tag %s names in %s"
                      % (commit, tagged, tag(version), source.SOURCE_DIR))
    archived = subprocess.run(["git", "-C", source.SOURCE_DIR, "archive", "--format=tar",
                               "--end-of-options", commit], capture_output=True)
    if archived.returncode != 0:
        raise could_not_check("no source for commit %s in %s (%s); fetch it, or give --source"
                              % (commit, source.SOURCE_DIR,
                                 shown(archived.stderr.decode(errors="replace").strip())))
    tree = os.path.join(work, "source")
    unpack(archived.stdout, tree)
    return tree


def run(command, env, what):
    """The command's run, in a process group of its own: whatever stops
    the check stops the whole build with it, compilers and all."""
    with stopping.started(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, start_new_session=True) as process:
        try:
            stopping.let_go()
            printed = process.communicate()[0]
        except BaseException:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            raise
    if process.returncode != 0:
        raise could_not_check("%s failed:\n%s" % (what, printed.strip()))


def rebuild(tree, work, version, buildinfo, signature, env):
    """The rebuilt unsigned exe and the release made again from it."""
    build = os.path.join(work, "build")
    run(["cmake", "-S", tree, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
         "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(tree, "cmake", "mingw-i686.cmake")], env,
        "configuring the rebuild")
    run(["cmake", "--build", build, "--target", "varkelin"], env, "the rebuild")
    unsigned = os.path.join(build, PROGRAM)
    program = unsigned
    if signature:
        program = os.path.join(work, "attached", PROGRAM)
        os.makedirs(os.path.dirname(program))
        # The bytes are compared below, whatever attach-signature said.
        signing.attach(signature, unsigned, program)
        if not os.path.isfile(program):
            raise could_not_check("osslsigncode could not attach the signature to the rebuild")
    release = os.path.join(work, "release")
    # The tree's own release step, as its release target runs it.
    run([sys.executable, "-B", "-P", "-m", "release.make", release, version, program,
         os.path.join(tree, "README.md"), os.path.join(tree, "LICENSE")],
        dict(env, PYTHONPATH=tree, VARKELIN_BUILDINFO=buildinfo), "making the release again")
    return unsigned, release


def compare(name, got, want, parted):
    """A line for the file; where they part, a line in parted too."""
    if got == want:
        print("%s: reproduced" % name)
        return
    offset = first_difference(got, want)
    print("%s: differs from offset %d" % (name, offset))
    parted.append("%s differs from the rebuild from offset %d" % (name.split()[0], offset))


def the_signature(release, work):
    """The signature to attach to the rebuild: the download's .p7s, or, where
    it lacks one, the one its exe carries; None where neither is there."""
    if SIGNATURE in release.present:
        return release.path(SIGNATURE)
    if PROGRAM not in release.present:
        return None
    extracted = os.path.join(work, "extracted.p7s")
    if signing.extract(release.path(PROGRAM), extracted).returncode != 0:
        raise differs("varkelin.exe carries no signature, yet the release is signed")
    print("%s: missing, so the signature varkelin.exe carries is the one attached"
          % SIGNATURE)
    return extracted


def unsigned_download(release, made, signed, work):
    """The downloaded exe without its signature (itself where unsigned), or
    None where the folder lacks it. It must be the exe its own build record
    names, whatever the rebuild gives."""
    if PROGRAM not in release.present:
        return None
    exe = release.path(PROGRAM)
    if not signed:
        stripped = exe
    else:
        stripped = os.path.join(work, "stripped.exe")
        if signing.remove(exe, stripped).returncode != 0:
            raise differs("varkelin.exe carries no signature to remove, yet the release is "
                          "signed")
    if sha256(stripped) != made["Exe-SHA256"]:
        raise differs("varkelin.exe%s is not the exe the build record names (Exe-SHA256)"
                      % (" without its signature" if signed else ""))
    return stripped


def verify(downloaded, given, work):
    copies = os.path.join(work, "download")
    os.makedirs(copies)
    try:
        release = folder.take(downloaded, copies)
    except Unreleasable as refusal:
        raise differs(str(refusal)) from None
    except Refusal as refusal:
        raise could_not_check(str(refusal)) from None
    for name in release.missing:
        print("%s: missing from %s, not checked" % (name, shown(downloaded)))
    print("SHA256SUMS: the %d files it lists that the folder holds match it"
          % len(release.present))
    if release.bundle:
        print("the attestation's bundle: not checked here; gh attestation verify checks it")
    version = release.version
    buildinfo = release.path(buildinfo_name(version))
    try:
        made = record.read(read(buildinfo))
    except Unreleasable as refusal:
        raise differs(str(refusal)) from None
    if made["Version"] != version:
        raise differs("the build record is of version %s, its file of %s"
                      % (made["Version"], version))
    if made["Commit"] == "unknown":
        raise could_not_check("the build record gives no commit")
    signed = made.signed_with is not None
    if signed != (SIGNATURE in release.present + release.missing):
        raise differs("SHA256SUMS %s the signature, yet the build record %s" % (
            ("lists", "names no osslsigncode that signed it") if not signed else
            ("does not list", "names the osslsigncode that signed it")))
    missing = [(tool, package) for tool, package in NEEDED if shutil.which(tool) is None]
    if missing:
        raise could_not_check("needs %s (apt-get install %s)" % (
            ", ".join(t for t, _ in missing), " ".join(p for _, p in missing)))
    if signed and signing.unusable():
        raise could_not_check("a signed release " + signing.unusable())
    toolchain = record.toolchain_differences(made.packages)
    for difference in toolchain:
        print("toolchain: " + difference)
    downloaded_exe = unsigned_download(release, made, signed, work)

    tree = source_tree(made["Commit"], version, given, work)
    found = source.project_version(tree)
    if found != version:
        raise differs("the source of commit %s is version %s, not the record's %s"
                      % (made["Commit"], found, version))
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("VARKELIN_", "GIT_", "PYTHON")) and k != "SOURCE_DATE_EPOCH"}
    env["SOURCE_DATE_EPOCH"] = made["Time"]
    # The build's own temporary files go with the work folder too.
    env["TMPDIR"] = os.path.join(work, "tmp")
    os.makedirs(env["TMPDIR"])
    if made["Repository"]:
        env["VARKELIN_REPOSITORY_URL"] = made["Repository"]
    signature = the_signature(release, work) if signed else None
    unsigned, remade = rebuild(tree, work, version, buildinfo, signature, env)

    parted = []
    if downloaded_exe:
        compare("varkelin.exe (unsigned)", read(unsigned), read(downloaded_exe), parted)
        if signature:
            compare("varkelin.exe (signature attached)", read(os.path.join(remade, PROGRAM)),
                    read(release.path(PROGRAM)), parted)
    for name in [zip_name(version)] + MANIFESTS:
        if name not in release.present:
            continue
        if signed and not signature:
            print("%s: not checked: the folder holds no signature to make it again" % name)
            continue
        ours = os.path.join(remade, name)
        if not os.path.isfile(ours):
            print("%s: the rebuilt release has none" % name)
            parted.append("%s is not in the rebuilt release" % name)
            continue
        compare(name, read(ours), read(release.path(name)), parted)
    rebuilt = sha256(unsigned)
    if rebuilt != made["Exe-SHA256"]:
        print("the record's Exe-SHA256: not the rebuilt exe's, %s" % rebuilt)
        parted.append("the build record's Exe-SHA256 is not the rebuilt exe's")
    if parted and toolchain:
        raise could_not_check("the rebuild differs, and so does the toolchain (%s): that "
                              "proves nothing either way; rebuild with the record's versions"
                              % "; ".join(toolchain))
    if parted:
        raise differs(parted[0])
    return "reproduced" + (" (with another toolchain: %s)" % "; ".join(toolchain)
                           if toolchain else "")


def check(args):
    """The check and its verdict; its exit status."""
    work = stopping.work_folder("verify-release-")
    try:
        print(verify(os.path.abspath(args.folder), args.source and os.path.abspath(args.source),
                     work))
        return 0
    except Verdict as verdict:
        print(verdict.text)
        return verdict.status
    except Exception as error:  # noqa: BLE001 - every other failure is a verdict too
        print("could not check: %s: %s" % (type(error).__name__, shown(str(error))))
        return 2


def main():
    parser = argparse.ArgumentParser(prog="verify-release")
    parser.add_argument("folder")
    parser.add_argument("--source", help="an unpacked source archive of the release's commit")
    args = parser.parse_args()
    # The work folder goes whatever ends the check.
    return stopping.command(lambda: check(args), lambda text: print("could not check: " + text))


if __name__ == "__main__":
    sys.exit(main())
