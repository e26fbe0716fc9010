# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Proves that a downloaded release is its source, by rebuilding it:

    scripts/verify-release DIR [--source PATH]

DIR holds the files of a release as downloaded (some may be missing), and
everything in it is an attacker's input. This reads DIR and the checkout,
and writes into neither: everything it makes is in a temporary folder,
removed at the end, on an error and on a signal too (stopping.py). It
needs what the build needs (Debian 12's cmake, make, g++-mingw-w64-i686,
python3), Python's asn1crypto and cryptography, and, for a signed release,
osslsigncode; it installs nothing, and names what is missing.

1. The folder (folder.py): only the release's own files, each a regular
   file of at most 8 MiB; SHA256SUMS as the release writes it, listing
   every file the folder holds but itself and the attestation's bundle;
   each file matching its line. A file it lists that DIR lacks is reported
   and left out. Each file is copied as it is checked, and only the copies
   are used. The bundle is left to `gh attestation verify`.
2. The build record (record.py), read as strictly: its version must be the
   one the file names carry; it gives the commit, the time, the repository,
   the unsigned exe's SHA-256 and the exact versions of the packages that
   made the release; each that differs on this machine is named. Its
   repository is printed, and compared with this clone's origin where both
   are on GitHub; elsewhere the user judges it.
3. The source: the commit must be the one the tag vVERSION names in the
   repository this script sits in (refs/tags/vVERSION, nothing else of that
   name), and `git archive` of it is built; or, with --source, PATH, an
   unpacked source archive, whose recorded commit (cmake/commit) and
   version must be the record's. Either way, the rebuild runs that
   source's own build files and release step.
4. The exe is rebuilt, and the release made again, dated by the record's
   time, for the record's repository, with the download's signature
   attached where it is signed: the one its exe carries (the loose exe's,
   else the zip's), else its .p7s. That signature, and the .p7s, must be
   signed by the certificate they name, over what they hold
   (authenticode.py), and the signer is named; the signature attached must
   sign the rebuilt exe. The rebuilt exe must have the record's SHA-256,
   and so must the downloaded one with its signature removed. Compared,
   file by file: the unsigned exe with the download's exe with its
   signature removed (or itself, if unsigned), the exe with the signature
   attached with the download's exe, the zip, the .p7s with the signature
   taken from the rebuilt exe, and the manifests. Every one of these the
   folder holds is compared, or there is no verdict of "reproduced".

It prints a line per file, then the verdict: "reproduced" (exit status 0),
equal bytes whatever the toolchain; "differs" (1), naming the first file
that differs and where, or what in the folder no release holds; or "could
not check" (2), with the reason: a missing tool, a folder that lacks what
the check needs, a clone without the release's tag, an unexpected error, or
a rebuild that differs on a machine whose toolchain differs from the
record's, which proves nothing either way. "reproduced" proves the source,
not the signer: whether to trust who signed is the user's call.
"""
import argparse
import importlib
import io
import os
import re
import shutil
import signal
import subprocess
import sys
import tarfile

from . import (MOST_LINES, Refusal, Unreleasable, archive, folder, quoted, record, shown,
               signing, source, stopping)
from .facts import (MANIFESTS, PROGRAM, SIGNATURE, ZIP_ENTRIES, buildinfo_name, tag,
                    zip_name)
from .sums import first_difference, sha256

# What the check needs, each with the Debian 12 package that has it: the
# programs the rebuild runs, and the modules that read and check a
# signature (authenticode.py).
NEEDED = [("cmake", "cmake"), ("make", "make"), ("i686-w64-mingw32-g++", "g++-mingw-w64-i686"),
          ("i686-w64-mingw32-windres", "binutils-mingw-w64-i686"), ("python3", "python3")]
MODULES = [("asn1crypto", "python3-asn1crypto"), ("cryptography", "python3-cryptography")]
# A GitHub repository's address as a clone's origin may give it: https,
# ssh or git, with or without .git; its OWNER/NAME is group 1.
GITHUB = re.compile(r"(?:https?://(?:[^@/]+@)?|ssh://(?:[^@/]+@)?|git://|[^@/:]+@)"
                    r"github\.com(?::[0-9]+)?[:/]([A-Za-z0-9-]+/[A-Za-z0-9._-]+?)(?:\.git)?/?",
                    re.I)
TRUST = ('whether to trust that signer is your call: "reproduced" proves the release is its '
         'source, not who signed it')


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


def tagged_commit(version, env):
    """The commit the tag of the version names in this repository."""
    if shutil.which("git") is None:
        raise could_not_check("needs git to take the source from this repository (apt-get "
                              "install git), or --source PATH")
    name = tag(version)
    # The tag alone: a branch, a remote's ref or a file in .git of that
    # name is not the release's. Beginning refs/, it never reads as an
    # option.
    found = subprocess.run(["git", "-C", source.SOURCE_DIR, "rev-parse", "--verify", "-q",
                            "refs/tags/%s^{commit}" % name], capture_output=True, text=True,
                           env=env)
    if found.returncode != 0:
        raise could_not_check("%s has no tag %s, so nothing says which commit is the release's; "
                              "fetch the tags (git -C %s fetch --tags) and run this again"
                              % (source.SOURCE_DIR, name, source.SOURCE_DIR))
    return found.stdout.strip()


def origin(env):
    """This clone's origin as git gives it, without credentials, or None."""
    if shutil.which("git") is None:
        return None
    found = subprocess.run(["git", "-C", source.SOURCE_DIR, "remote", "get-url", "origin"],
                           capture_output=True, text=True, env=env)
    url = found.stdout.strip() if found.returncode == 0 else ""
    # As it may be printed: without the user and password (a token) an
    # address may carry before its host.
    return re.sub(r"^([A-Za-z][A-Za-z0-9+.-]*://)[^/]*@", r"\1", url) or None


def on_github(url):
    """OWNER/NAME, in lower case as GitHub takes it, of a GitHub repository's
    address, or None."""
    found = GITHUB.fullmatch(url)
    return found.group(1).lower() if found else None


def repository(url, env):
    """The repository the release is for, printed, and compared with this
    clone's origin where both are on GitHub; elsewhere the user judges."""
    if not url:
        print("repository: none in the build record (a release without manifests)")
        return
    print("repository: %s" % url)
    there = origin(env)
    if there is None:
        print("repository: this clone has no origin to compare it with: judge it yourself "
              "whether that is the project's")
    elif on_github(there) is None:
        print("repository: this clone's origin, %s, is not on GitHub: judge it yourself "
              "whether that is the project's" % shown(there))
    elif on_github(there) != on_github(url):
        raise differs("the build record's repository, %s, is not this clone's origin, %s"
                      % (url, shown(there)))
    else:
        print("repository: the same as this clone's origin, %s" % shown(there))


def unpack(archive_data, tree):
    """git archive's tar in tree, refusing a link that leads out of it. git
    archive itself refuses a path that is absolute or holds . or .., and
    writes nothing but files, folders and links."""
    with tarfile.open(fileobj=io.BytesIO(archive_data)) as tar:
        members = tar.getmembers()
        for member in members:
            if member.linkname.startswith("/") or ".." in member.linkname.split("/"):
                raise could_not_check("git archive gave %s, a link out of the source tree to %s"
                                      % (shown(member.name), shown(member.linkname)))
        tar.extractall(tree, members)


def source_tree(commit, version, given, work, env):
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
    tagged = tagged_commit(version, env)
    if tagged != commit:
        raise differs("the build record's commit %s is not %s, which the tag %s names in %s"
                      % (commit, tagged, tag(version), source.SOURCE_DIR))
    # The commit is git's own hex, never an option.
    archived = subprocess.run(["git", "-C", source.SOURCE_DIR, "archive", "--format=tar",
                               commit], capture_output=True, env=env)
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
        # Its last lines, as other output from outside is printed, and the
        # verdict after them.
        lines = printed.strip().splitlines()[-MOST_LINES:]
        if lines:
            print("%s: the last lines of its output:\n%s" % (what, quoted(lines)))
        raise could_not_check("%s failed (exit status %d)" % (what, process.returncode))


def rebuild(tree, work, version, buildinfo, signature, env):
    """The rebuilt unsigned exe and the release made again from it, with the
    signature taken from its signed exe where it is signed."""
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
        # Its status is not read: it also fails where the signer's authority
        # is not in the system's store. Whether the signature signs the
        # rebuild is checked below, and the bytes compared.
        attached = signing.attach(signature, unsigned, program)
        if not os.path.isfile(program):
            print("osslsigncode attach-signature:\n" + quoted(
                (attached.stdout + attached.stderr).strip().splitlines()[-3:]))
            # The osslsigncode that made a release's signature reads it.
            raise differs("osslsigncode cannot attach the signature to the rebuilt exe, as it "
                          "does a release's")
    release = os.path.join(work, "release")
    # The tree's own release step, as its release target runs it.
    run([sys.executable, "-B", "-P", "-m", "release.make", release, version, program] +
        [os.path.join(tree, name) for name in ZIP_ENTRIES[1:]],
        dict(env, PYTHONPATH=tree, VARKELIN_BUILDINFO=buildinfo), "making the release again")
    if signature:
        # As the release's signing step writes its .p7s; a failure leaves
        # none, which the comparison names.
        signing.extract(os.path.join(release, PROGRAM), os.path.join(release, SIGNATURE))
    return unsigned, release


def compare(name, got, want, parted):
    """A line for the file; where they part, a line in parted too."""
    if got == want:
        print("%s: reproduced" % name)
        return
    offset = first_difference(got, want)
    print("%s: differs from offset %d" % (name, offset))
    parted.append("%s differs from the rebuild from offset %d" % (name.split()[0], offset))


def carried(exe, what, work):
    """The signature the exe carries, on its own."""
    extracted = os.path.join(work, "carried.p7s")
    if signing.extract(exe, extracted).returncode != 0:
        raise differs("%s carries no signature, yet the release is signed" % what)
    return extracted


def the_signature(release, work):
    """The signature to attach to the rebuild, with what it is called: the
    one the download's exe carries (the loose one, else the zip's), else
    its .p7s. Each other file that holds it is compared with the rebuild."""
    if PROGRAM in release.present:
        return carried(release.path(PROGRAM), PROGRAM, work), "the signature %s carries" % PROGRAM
    zipped = zip_name(release.version)
    if zipped in release.present:
        exe = os.path.join(work, "zipped.exe")
        with open(exe, "wb") as f:
            f.write(archive.read(release.path(zipped), ZIP_ENTRIES)[PROGRAM])
        what = "%s in %s" % (PROGRAM, zipped)
        return carried(exe, what, work), "the signature %s carries" % what
    return release.path(SIGNATURE), SIGNATURE


def lacking():
    """What of NEEDED and MODULES this machine lacks, each with its
    package."""
    missing = [(tool, package) for tool, package in NEEDED if shutil.which(tool) is None]
    for module, package in MODULES:
        try:
            importlib.import_module(module)
        except ImportError:
            missing.append(("Python's %s module" % module, package))
    return missing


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


def settings(made, work):
    """The environment of the rebuild, and of git here: the caller's,
    without the settings that would make another release (signing, a
    repository, a time) or take git or Python elsewhere; the record's time
    and repository; temporary files in the work folder, which goes at the
    end whatever ends the check."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("VARKELIN_", "GIT_", "PYTHON"))}
    env["SOURCE_DATE_EPOCH"] = made["Time"]
    env["TMPDIR"] = os.path.join(work, "tmp")
    os.makedirs(env["TMPDIR"])
    if made["Repository"]:
        env["VARKELIN_REPOSITORY_URL"] = made["Repository"]
    return env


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
    try:
        made = release.record()
    except Unreleasable as refusal:
        raise differs(str(refusal)) from None
    if made["Commit"] == "unknown":
        raise could_not_check("the build record gives no commit")
    signed = made.signed_with is not None
    if signed != (SIGNATURE in release.present + release.missing):
        raise differs("SHA256SUMS %s the signature, yet the build record %s" % (
            ("lists", "names no osslsigncode that signed it") if not signed else
            ("does not list", "names the osslsigncode that signed it")))
    held = [name for name in [zip_name(version), PROGRAM, SIGNATURE] + MANIFESTS
            if name in release.present]
    if not held:
        raise could_not_check("the folder holds none of the files a rebuild makes again (the "
                              "zip, the exe, its signature, the manifests): download them too")
    if signed and not set(held) & {zip_name(version), PROGRAM, SIGNATURE}:
        raise could_not_check("the folder holds no signature to make the manifests again: "
                              "download the zip, the exe or its .p7s too")
    env = settings(made, work)
    repository(made["Repository"], env)
    missing = lacking()
    if missing:
        raise could_not_check("needs %s (apt-get install %s)" % (
            ", ".join(t for t, _ in missing), " ".join(p for _, p in missing)))
    # Imported only here, once its modules are known to be there.
    from . import authenticode
    if SIGNATURE in release.present:
        try:
            authenticode.signer(read(release.path(SIGNATURE)), SIGNATURE)
        except Unreleasable as refusal:
            raise differs(str(refusal)) from None
    if signed and signing.unusable():
        raise could_not_check("a signed release " + signing.unusable())
    toolchain = record.toolchain_differences(made.packages)
    for difference in toolchain:
        print("toolchain: " + difference)
    downloaded_exe = unsigned_download(release, made, signed, work)

    tree = source_tree(made["Commit"], version, given, work, env)
    found = source.project_version(tree)
    if found != version:
        raise differs("the source of commit %s is version %s, not the record's %s"
                      % (made["Commit"], found, version))
    signature = None
    if signed:
        try:
            signature, what = the_signature(release, work)
            signer = authenticode.signer(read(signature), what)
        except Unreleasable as refusal:
            raise differs(str(refusal)) from None
        print("attached to the rebuild: %s\nsigner: %s\nsigner's issuer: %s\n%s"
              % (what, shown(signer.subject), shown(signer.issuer), TRUST))
    unsigned, remade = rebuild(tree, work, version, release.path(buildinfo_name(version)),
                               signature, env)

    parted = []
    if signature:
        try:
            authenticode.signs(signer, what, read(unsigned), "the rebuilt exe")
            print("%s: signs the rebuilt exe" % what)
        except Unreleasable as refusal:
            print("%s: does not sign the rebuilt exe" % what)
            parted.append(str(refusal))
    if downloaded_exe:
        compare("varkelin.exe (unsigned)", read(unsigned), read(downloaded_exe), parted)
        if signature:
            compare("varkelin.exe (signature attached)", read(os.path.join(remade, PROGRAM)),
                    read(release.path(PROGRAM)), parted)
    for name in held:
        if name == PROGRAM:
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
    # The work folder goes whatever ends the check.
    return stopping.command(lambda: check(parser.parse_args()),
                            lambda text: print("could not check: " + text))


if __name__ == "__main__":
    sys.exit(main())
