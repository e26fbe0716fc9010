# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Proves that a downloaded release is its source, by rebuilding it:

    scripts/verify-release DIR [--source PATH]

DIR holds the files of a release as downloaded (some may be missing). This
reads DIR and the checkout, and writes into neither: everything it makes is
in a temporary folder, removed at the end. It needs what the build needs
(Debian 12's cmake, make, g++-mingw-w64-i686, python3) and, for a signed
release, osslsigncode; it installs nothing, and names what is missing.

1. SHA256SUMS against the files: a file that is not in DIR is reported and
   left out; one that does not match is "differs" at once.
2. The build record (varkelin-VERSION.buildinfo) gives the commit, the time
   and the repository, and the exact versions of the packages that made the
   release; each that differs on this machine is named.
3. The source: `git archive` of the record's commit from the repository
   this script sits in, or PATH, an unpacked source archive.
4. The exe is rebuilt from it, and the release made again, dated by the
   record's time, for the record's repository, with the download's
   signature attached where it has one. Compared, file by file: the
   unsigned exe with the download's exe with its signature removed (or
   itself, if unsigned), the exe with the signature attached with the
   download's exe, the zip, and the manifests where the record names a
   repository.

It prints a line per file, then the verdict: "reproduced" (exit status 0),
equal bytes whatever the toolchain; "differs" (1), naming the first file
that differs and where; or "could not check" (2), with the reason: a missing
tool, no source for the commit, or a rebuild that differs on a machine whose
toolchain differs from the record's, which proves nothing either way.
"""
import argparse
import io
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

from . import record, signing, sums
from .facts import SIGNATURE, SUMS
from .source import SOURCE_DIR
from .sums import first_difference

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


def present_files(folder):
    """The files SHA256SUMS lists that DIR holds, each matching."""
    if not os.path.isfile(os.path.join(folder, SUMS)):
        raise could_not_check("%s holds no SHA256SUMS" % folder)
    listed, problems = sums.check(folder)
    for name in problems["missing"]:
        print("%s: missing from %s, not checked" % (name, folder))
    if problems["differ"]:
        raise differs("%s does not match its line in SHA256SUMS" % problems["differ"][0])
    return [name for name in listed if name not in problems["missing"]]


def source_tree(commit, given, work):
    if given:
        if not os.path.isfile(os.path.join(given, "CMakeLists.txt")):
            raise could_not_check("%s is not an unpacked source archive" % given)
        return given
    if shutil.which("git") is None:
        raise could_not_check("needs git to take the source from this repository (apt-get "
                              "install git), or --source PATH")
    archived = subprocess.run(["git", "-C", SOURCE_DIR, "archive", "--format=tar", commit],
                              capture_output=True)
    if archived.returncode != 0:
        raise could_not_check("no source for commit %s in %s (%s); fetch it, or give --source"
                              % (commit, SOURCE_DIR, archived.stderr.decode().strip()))
    tree = os.path.join(work, "source")
    with tarfile.open(fileobj=io.BytesIO(archived.stdout)) as tar:
        tar.extractall(tree)
    return tree


def run(command, env, what):
    done = subprocess.run(command, env=env, capture_output=True, text=True)
    if done.returncode != 0:
        raise could_not_check("%s failed:\n%s" % (what, (done.stdout + done.stderr).strip()))
    return done


def rebuild(tree, work, fields, buildinfo, signature, env):
    """The rebuilt unsigned exe and the release made again from it."""
    build = os.path.join(work, "build")
    run(["cmake", "-S", tree, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
         "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(tree, "cmake", "mingw-i686.cmake")], env,
        "configuring the rebuild")
    run(["cmake", "--build", build, "--target", "varkelin"], env, "the rebuild")
    unsigned = os.path.join(build, "varkelin.exe")
    program = unsigned
    if signature:
        program = os.path.join(work, "attached", "varkelin.exe")
        os.makedirs(os.path.dirname(program))
        # The bytes are compared below, whatever attach-signature said.
        signing.attach(signature, unsigned, program)
        if not os.path.isfile(program):
            raise could_not_check("osslsigncode could not attach the signature to the rebuild")
    release = os.path.join(work, "release")
    # The tree's own release step, as its release target runs it.
    run([sys.executable, "-B", "-P", "-m", "release.make", release, fields["Version"], program,
         os.path.join(tree, "README.md"), os.path.join(tree, "LICENSE")],
        dict(env, PYTHONPATH=tree, VARKELIN_BUILDINFO=buildinfo), "making the release again")
    return unsigned, release


def compare(name, got, want):
    """A line for the file; the offset where they part, or None."""
    if got == want:
        print("%s: reproduced" % name)
        return None
    offset = first_difference(got, want)
    print("%s: differs from offset %d" % (name, offset))
    return offset


def verify(folder, given, work):
    present = present_files(folder)
    records = [n for n in present if n.startswith("varkelin-") and n.endswith(".buildinfo")]
    if len(records) != 1:
        raise could_not_check("%s holds no build record (varkelin-VERSION.buildinfo) that "
                              "SHA256SUMS lists" % folder)
    buildinfo = os.path.join(folder, records[0])
    fields, packages = record.read(buildinfo)
    for key in ("Version", "Commit", "Time"):
        if not fields.get(key) or fields[key] == "unknown":
            raise could_not_check("the build record gives no %s" % key)
    signed = SIGNATURE in present
    missing = [(tool, package) for tool, package in NEEDED if shutil.which(tool) is None]
    if signed and shutil.which("osslsigncode") is None:
        missing.append(("osslsigncode", "osslsigncode"))
    if missing:
        raise could_not_check("needs %s (apt-get install %s)" % (
            ", ".join(t for t, _ in missing), " ".join(p for _, p in missing)))
    toolchain = record.toolchain_differences(packages)
    for difference in toolchain:
        print("toolchain: " + difference)

    tree = source_tree(fields["Commit"], given, work)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("VARKELIN_", "GIT_", "PYTHON")) and k != "SOURCE_DATE_EPOCH"}
    env["SOURCE_DATE_EPOCH"] = fields["Time"]
    if fields.get("Repository"):
        env["VARKELIN_REPOSITORY_URL"] = fields["Repository"]
    signature = os.path.join(folder, SIGNATURE) if signed else None
    unsigned, release = rebuild(tree, work, fields, buildinfo, signature, env)

    parted = []
    exe = os.path.join(folder, "varkelin.exe")
    if "varkelin.exe" in present:
        downloaded = exe
        if signed:
            downloaded = os.path.join(work, "stripped.exe")
            signing.remove(exe, downloaded)
            if not os.path.isfile(downloaded):
                print("varkelin.exe (unsigned): differs, its signature cannot be removed")
                parted.append(("varkelin.exe", 0))
        if os.path.isfile(downloaded):
            offset = compare("varkelin.exe (unsigned)", read(unsigned), read(downloaded))
            if offset is not None:
                parted.append(("varkelin.exe", offset))
        if signed:
            offset = compare("varkelin.exe (signature attached)",
                             read(os.path.join(release, "varkelin.exe")), read(exe))
            if offset is not None:
                parted.append(("varkelin.exe", offset))
    for name in present:
        if name.endswith((".zip", ".yaml", ".json")):
            made = os.path.join(release, name)
            if not os.path.isfile(made):
                print("%s: the rebuilt release has none" % name)
                parted.append((name, 0))
                continue
            offset = compare(name, read(made), read(os.path.join(folder, name)))
            if offset is not None:
                parted.append((name, offset))
    if parted and toolchain:
        raise could_not_check("the rebuild differs, and so does the toolchain (%s): that "
                              "proves nothing either way; rebuild with the record's versions"
                              % "; ".join(toolchain))
    if parted:
        name, offset = parted[0]
        raise differs("%s differs from the rebuild from offset %d" % (name, offset))
    return "reproduced" + (" (with another toolchain: %s)" % "; ".join(toolchain)
                           if toolchain else "")


def main():
    parser = argparse.ArgumentParser(prog="verify-release")
    parser.add_argument("folder")
    parser.add_argument("--source", help="an unpacked source archive of the release's commit")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="verify-release-")
    try:
        print(verify(os.path.abspath(args.folder), args.source and os.path.abspath(args.source),
                     work))
        return 0
    except Verdict as verdict:
        print(verdict.text)
        return verdict.status
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
