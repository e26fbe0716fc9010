# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT

"""What the release tests share: making a release as the build's release
target does, what a release folder must hold, and a throwaway CA."""
import filecmp
import hashlib
import os
import subprocess
import sys
import time
import zipfile

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def release_command(out_dir, version, program, script=None):
    """The command line of the build's release target, for the given exe;
    script, if given, stands in for cmake/release.py."""
    script = script or os.path.join(SOURCE_DIR, "cmake", "release.py")
    return [sys.executable, script, out_dir, version, program,
            os.path.join(SOURCE_DIR, "README.md"), os.path.join(SOURCE_DIR, "LICENSE")]


# A repository for the releases that carry package manifests.
REPOSITORY = "https://github.com/varkelin-tests/varkelin"
MANIFESTS = ["VarkelinDevelopers.Varkelin.yaml", "VarkelinDevelopers.Varkelin.locale.en-US.yaml",
             "VarkelinDevelopers.Varkelin.installer.yaml", "varkelin.json"]


def release_files(version, signed, manifests=False):
    """The files a release folder holds, the zip first, SHA256SUMS last."""
    return (["varkelin-%s-win32.zip" % version, "varkelin.exe"] +
            (["varkelin.exe.p7s"] if signed else []) + (MANIFESTS if manifests else []) +
            ["SHA256SUMS"])


def folder_problems(folder, version, signed, manifests=False):
    """The folder holds exactly a release's files, and SHA256SUMS covers
    every other one of them with its right hash."""
    want = release_files(version, signed, manifests)
    if not os.path.isdir(folder):
        return ["%s is missing" % folder]
    found = sorted(os.listdir(folder))
    if found != sorted(want):
        return ["%s holds %s, want %s" % (folder, found, sorted(want))]
    problems = []
    with open(os.path.join(folder, "SHA256SUMS")) as f:
        sums = [line.rstrip("\n").split("  ", 1) for line in f]
    if [name for _, name in sums] != want[:-1]:
        problems.append("SHA256SUMS names %s, want %s" % ([n for _, n in sums], want[:-1]))
    for digest, name in sums:
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                if hashlib.sha256(f.read()).hexdigest() != digest:
                    problems.append("SHA256SUMS has the wrong hash for %s" % name)
    return problems


def same_problems(first, second):
    """Both files are there and hold the same bytes."""
    missing = [path for path in (first, second) if not os.path.isfile(path)]
    if missing:
        return ["%s is missing" % path for path in missing]
    return [] if filecmp.cmp(first, second, shallow=False) else ["%s differs" % second]


def date_problems(zip_path, seconds):
    """Every entry of the zip is dated seconds (since 1970, UTC), to the
    even second a zip can hold."""
    want = time.gmtime(seconds)[:6]
    want = want[:5] + (want[5] - want[5] % 2,)
    with zipfile.ZipFile(zip_path) as z:
        return ["%s is dated %s, want %s" % (e.filename, e.date_time, want)
                for e in z.infolist() if e.date_time != want]


def dated_repository(folder, seconds):
    """Makes folder a git repository whose one commit is dated seconds."""
    date = "@%d +0000" % seconds
    env = dict(os.environ, GIT_AUTHOR_DATE=date, GIT_COMMITTER_DATE=date)
    for command in (["init", "-q"], ["-c", "user.name=test", "-c", "user.email=test@invalid",
                                     "commit", "-q", "--allow-empty", "-m", "one commit"]):
        subprocess.run(["git", "-C", folder] + command, env=env, check=True,
                       capture_output=True)


def zip_problems(zip_path, program):
    """The zip holds the given exe, README.md and LICENSE, in that order,
    byte for byte, each stored uncompressed."""
    want = {"varkelin.exe": program, "README.md": os.path.join(SOURCE_DIR, "README.md"),
            "LICENSE": os.path.join(SOURCE_DIR, "LICENSE")}
    with zipfile.ZipFile(zip_path) as z:
        if z.namelist() != list(want):
            return ["%s holds %s, want %s" % (zip_path, z.namelist(), list(want))]
        problems = []
        for name, path in want.items():
            with open(path, "rb") as f:
                if z.read(name) != f.read():
                    problems.append("%s in the zip is not %s" % (name, path))
        problems += ["%s is compressed" % e.filename for e in z.infolist()
                     if e.compress_type != zipfile.ZIP_STORED]
    return problems


CA_CONFIG = """\
[ca]
default_ca = throwaway
[throwaway]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = anything
[anything]
commonName = supplied
[root]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign
[signer]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
"""


def throwaway_ca(folder):
    """Makes a CA and a code-signing certificate issued by it in folder:
    ca.pem, and signer.pem with its private key signer.key. Both are valid
    from 1980, since a release's signing time is its last commit's, and their
    keys are RSA, whose signatures are the same on every run (an EC signature
    differs each time)."""
    os.makedirs(folder)
    with open(os.path.join(folder, "ca.cnf"), "w") as f:
        f.write(CA_CONFIG)
    open(os.path.join(folder, "index.txt"), "w").close()
    with open(os.path.join(folder, "serial"), "w") as f:
        f.write("01\n")
    dates = ["-startdate", "19800101000000Z", "-enddate", "20991231235959Z"]
    steps = [["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key",
              "-subj", "/CN=Throwaway " + name, "-out", name + ".csr"] for name in ("ca", "signer")]
    steps += [["openssl", "ca", "-batch", "-config", "ca.cnf", "-selfsign", "-keyfile", "ca.key",
               "-in", "ca.csr", "-extensions", "root", "-out", "ca.pem"] + dates,
              ["openssl", "ca", "-batch", "-config", "ca.cnf", "-cert", "ca.pem", "-keyfile",
               "ca.key", "-in", "signer.csr", "-extensions", "signer", "-out", "signer.pem"] + dates]
    for step in steps:
        subprocess.run(step, cwd=folder, check=True, capture_output=True)
