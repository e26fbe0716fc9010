# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""scripts/verify-release over releases of the exe under test (--program),
as a user downloads them. They are made, with a whole build record
(--compiler, --rc-compiler and --cmake-program, as the build gives them to
the release target), unsigned and signed with the throwaway key, from a
repository of their own, "history": the source tree as it stands, in one
commit tagged v<version>, as a user's clone holds a release's source. So the
verdicts mean the same in a checkout with changes and in a source archive.

Each row is a copy of a download folder with one thing changed, SHA256SUMS
made anew unless the row says otherwise, and a decoy file beside it. The
verdict and its exit status, what it names, what it must never print (a
traceback, a terminal's escape byte), and that neither the download folder,
the decoy nor the checkout changed."""
import glob
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import time

import pytest

from expected import VERSION
from releasing import (buildinfo_name, edit_sums, flip_byte, interpreter_first, listing,
                       make_release, old_osslsigncode, read, tag, tagged_history, throwaway_ca,
                       write_sums, zip_name)
from running import option

RECORD = buildinfo_name(VERSION)
ZIP = zip_name(VERSION)
COMPILER = "g++-mingw-w64-i686-win32"


def git(folder, *arguments):
    return subprocess.run(["git", "-C", folder] + list(arguments), check=True,
                          capture_output=True, text=True).stdout.strip()


@pytest.fixture(scope="module")
def downloads(work, program, build_tools):
    """The repositories and the releases made from them, by name: history,
    tagged; a clone of it without its tags; a clone whose tag names a newer
    commit; a source archive of the tagged commit; the unsigned and the
    signed release; and another CA, to sign otherwise."""
    history = tagged_history(os.path.join(work, "history"), VERSION)
    made = {"history": history, "untagged": os.path.join(work, "untagged"),
            "moved-tag": os.path.join(work, "moved-tag"), "archive": os.path.join(work, "archive")}
    git(work, "clone", "-q", "--no-tags", history, made["untagged"])
    git(work, "clone", "-q", history, made["moved-tag"])
    git(made["moved-tag"], "-c", "user.name=test", "-c", "user.email=test@invalid", "commit",
        "-q", "--allow-empty", "-m", "a later commit")
    git(made["moved-tag"], "tag", "-f", tag(VERSION))
    os.makedirs(made["archive"])
    archived = subprocess.run(["git", "-C", history, "archive", "HEAD"], check=True,
                              capture_output=True).stdout
    subprocess.run(["tar", "-x", "-C", made["archive"]], input=archived, check=True)
    pki, made["other-pki"] = os.path.join(work, "pki"), os.path.join(work, "other-pki")
    throwaway_ca(pki)
    throwaway_ca(made["other-pki"])
    made["signing"] = {"VARKELIN_SIGN_CERT": os.path.join(pki, "signer.pem"),
                       "VARKELIN_SIGN_KEY": os.path.join(pki, "signer.key")}
    for name, signing in (("unsigned", {}), ("signed", made["signing"])):
        made[name] = make_release(os.path.join(work, name), VERSION, program, build_tools,
                                  source=history, **signing)
    return made


def record_text(folder):
    return read(os.path.join(folder, RECORD)).decode()


def write_record(folder, text):
    with open(os.path.join(folder, RECORD), "wb") as f:
        f.write(text if isinstance(text, bytes) else text.encode())


def edit_record(pattern, replacement):
    """A change that rewrites a line of the record."""
    def change(folder, downloads):
        text = record_text(folder)
        changed = re.sub(pattern, replacement, text, count=1, flags=re.M)
        assert changed != text, "the record has no %r" % pattern
        write_record(folder, changed)
    return change


def exe_sha256_is_the_exe_s(folder, downloads):
    """The record's Exe-SHA256 made the download's exe's, as a forger who
    changes the exe would make it."""
    exe = os.path.join(folder, "varkelin.exe")
    stripped = exe + ".stripped"
    if os.path.exists(os.path.join(folder, "varkelin.exe.p7s")):
        subprocess.run(["osslsigncode", "remove-signature", "-in", exe, "-out", stripped],
                       check=True, capture_output=True)
    else:
        shutil.copyfile(exe, stripped)
    digest = hashlib.sha256(read(stripped)).hexdigest()
    os.remove(stripped)
    edit_record(r"^Exe-SHA256: .*$", "Exe-SHA256: " + digest)(folder, downloads)


def flip_exe_byte(folder, downloads):
    flip_byte(os.path.join(folder, "varkelin.exe"))


another_compiler = edit_record(r"^( %s \(= )[^)]*\)" % re.escape(COMPILER), r"\g<1>12.2.0-99)")


def both(*changes):
    def change(folder, downloads):
        for one in changes:
            one(folder, downloads)
    return change


def another_signature(folder, downloads):
    """The exe signed with another CA's key; its .p7s left as it was."""
    exe = os.path.join(folder, "varkelin.exe")
    stripped, resigned = exe + ".stripped", exe + ".resigned"
    for step in (["osslsigncode", "remove-signature", "-in", exe, "-out", stripped],
                 ["osslsigncode", "sign", "-certs", os.path.join(downloads["other-pki"],
                                                                  "signer.pem"),
                  "-key", os.path.join(downloads["other-pki"], "signer.key"), "-h", "sha256",
                  "-time", "1700000000", "-in", stripped, "-out", resigned]):
        subprocess.run(step, check=True, capture_output=True)
    os.replace(resigned, exe)
    os.remove(stripped)


def other_source(request):
    """A release of an exe built from other source, with this commit's
    record kept."""
    def change(folder, downloads):
        record = os.path.join(os.path.dirname(folder), "record")
        shutil.copyfile(os.path.join(folder, RECORD), record)
        shutil.rmtree(folder)
        exe = os.path.join(os.path.dirname(folder), "bin", "varkelin.exe")
        os.makedirs(os.path.dirname(exe))
        shutil.copyfile(option(request, "other_exe"), exe)
        make_release(folder, VERSION, exe, source=downloads["history"],
                     VARKELIN_BUILDINFO=record)
    return change


def verify(folder, *options, tree, env=None):
    """scripts/verify-release of the checkout tree, as a user runs it."""
    env = interpreter_first(env or os.environ, os.path.join(os.path.dirname(folder), "bin"))
    return subprocess.run([os.path.join(tree, "scripts", "verify-release"), folder] +
                          list(options), capture_output=True, text=True, env=env, timeout=300)


def run_row(downloads, tmp_path, which, change, anew, options=(), tree="history", env=None):
    """The row's download folder verified, with a decoy beside it; returns
    what it printed, after checking that nothing changed that it read."""
    folder = str(tmp_path / "download")
    shutil.copytree(downloads[which], folder)
    decoy = tmp_path / "decoy"
    decoy.write_text("a file beside the download\n")
    if change:
        change(folder, downloads)
        if anew:
            write_sums(folder)
    checkout = downloads[tree]
    options = [downloads[o] if o in downloads else o for o in options]
    before = listing(folder), listing(checkout, skip={".git"}), read(decoy)
    verified = verify(folder, *options, tree=checkout,
                      env=env(downloads) if env else None)
    after = listing(folder), listing(checkout, skip={".git"}), read(decoy)
    assert after == before, "verify-release wrote into the download, the decoy or the checkout"
    printed = verified.stdout + verified.stderr
    assert "Traceback" not in printed and "\x1b" not in printed, printed
    return verified, printed


# (which download, what to change in its copy, whether SHA256SUMS is made
# anew, the exit status, what the output must say, what it must not)
@pytest.mark.parametrize("which, change, anew, status, says, never", [
    pytest.param("unsigned", None, True, 0, "reproduced", None, id="untouched"),
    pytest.param("signed", None, True, 0, "reproduced", None, id="untouched, signed"),
    pytest.param("unsigned", both(flip_exe_byte, exe_sha256_is_the_exe_s), True, 1,
                 "differs: varkelin.exe differs from the rebuild from offset 1200", None,
                 id="one byte of the exe changed"),
    pytest.param("unsigned", flip_exe_byte, False, 1,
                 "differs: varkelin.exe does not match its line in SHA256SUMS", "(unsigned)",
                 id="SHA256SUMS left as it was: differs before any rebuild"),
    pytest.param("signed", another_signature, True, 1,
                 "varkelin.exe (signature attached): differs", None,
                 id="the signature replaced by another key's, the .p7s kept"),
    pytest.param("unsigned", another_compiler, True, 0,
                 "toolchain: %s: 12.2.0-99 in the record" % COMPILER, None,
                 id="another compiler version in the record: reproduced, noted"),
    pytest.param("unsigned", both(another_compiler, flip_exe_byte, exe_sha256_is_the_exe_s),
                 True, 2, "could not check: the rebuild differs, and so does the toolchain (%s: "
                 "12.2.0-99 in the record" % COMPILER, None,
                 id="another compiler version and a changed exe: could not check"),
])
def test_verify(downloads, tmp_path, which, change, anew, status, says, never):
    verified, printed = run_row(downloads, tmp_path, which, change, anew)
    assert verified.returncode == status, printed
    assert says in printed
    if never:
        assert never not in printed
    if status == 0:
        assert printed.rstrip().splitlines()[-1].startswith("reproduced")


def lines_of_sums(keep):
    """A change that keeps only the SHA256SUMS lines keep(line) accepts."""
    def change(folder, downloads):
        path = os.path.join(folder, "SHA256SUMS")
        with open(path) as f:
            kept = [line for line in f if keep(line)]
        with open(path, "w") as f:
            f.writelines(kept)
    return change


def sums_edited(edit):
    """A change that rewrites SHA256SUMS's bytes with edit."""
    def change(folder, downloads):
        edit_sums(folder, edit)
    return change


def line_for(path, name):
    return "%s  %s\n" % (hashlib.sha256(read(path)).hexdigest(), name)


def outside_file_listed(folder, downloads):
    """The exe changed, and its line replaced by one for a genuine file
    outside the folder, by its absolute path."""
    flip_exe_byte(folder, downloads)
    decoy = os.path.join(os.path.dirname(folder), "decoy")
    lines_of_sums(lambda line: "varkelin.exe" not in line)(folder, downloads)
    with open(os.path.join(folder, "SHA256SUMS"), "a") as f:
        f.write(line_for(decoy, decoy))


def relabelled(version):
    """A genuine release renamed, record and all, as another version's."""
    def change(folder, downloads):
        for name in (ZIP, RECORD):
            os.rename(os.path.join(folder, name),
                      os.path.join(folder, name.replace(VERSION, version)))
        record = os.path.join(folder, buildinfo_name(version))
        with open(record) as f:
            text = f.read().replace("Version: " + VERSION, "Version: " + version)
        with open(record, "w") as f:
            f.write(text)
        with open(os.path.join(folder, "SHA256SUMS")) as f:
            sums = f.read().replace("-%s-" % VERSION, "-%s-" % version) \
                .replace("-%s." % VERSION, "-%s." % version)
        with open(os.path.join(folder, "SHA256SUMS"), "w") as f:
            f.write(sums)
    return change


def many_packages(folder, downloads):
    text = record_text(folder).replace(
        "Build-Packages:\n", "Build-Packages:\n" +
        "".join(" package%d (= 1.0)\n" % n for n in range(5000)))
    write_record(folder, text)


def a_file_above_the_bound(folder, downloads):
    with open(os.path.join(folder, ZIP), "r+b") as f:
        f.truncate(9 * 1024 * 1024)


def a_name_that_is_not_utf8(folder, downloads):
    with open(os.path.join(os.fsencode(folder), b"varkelin-\xff.txt"), "w") as f:
        f.write("x\n")


def replaced(name, make):
    def change(folder, downloads):
        path = os.path.join(folder, name)
        os.remove(path)
        make(path, os.path.join(os.path.dirname(folder), "decoy"))
    return change


def removed(*names):
    def change(folder, downloads):
        for name in names:
            os.remove(os.path.join(folder, name))
    return change


def with_the_bundle(folder, downloads):
    with open(os.path.join(folder, "varkelin-%s.sigstore.json" % VERSION), "w") as f:
        f.write('{"mediaType": "application/vnd.dev.sigstore.bundle.v0.3+json"}\n')


def scoop_changed(folder, downloads):
    path = os.path.join(folder, "varkelin.json")
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(text.replace('"license": "MIT"', '"license": "GPL-3.0-only"'))


def signing_and_repository_settings(downloads):
    """The caller's environment set to sign and to write manifests for
    another repository: none of it may reach the rebuild."""
    return dict(os.environ, VARKELIN_REPOSITORY_URL="https://github.com/someone-else/varkelin",
                **downloads["signing"])


# (the row, which download, what to change in its copy, whether SHA256SUMS
# is made anew, the options (a name of downloads stands for its folder),
# which checkout's verify-release runs, the environment, the exit status,
# what the output must say)
HOSTILE = [
    ("a zip changed and its line deleted from SHA256SUMS", "unsigned",
     both(lambda f, d: flip_byte(os.path.join(f, ZIP), -100),
          lines_of_sums(lambda line: ZIP not in line)), False, [], "history", None, 1,
     "the folder holds %s, which SHA256SUMS does not list" % ZIP),
    ("SHA256SUMS listing the record alone, the exe and the zip changed", "unsigned",
     both(flip_exe_byte, lambda f, d: flip_byte(os.path.join(f, ZIP), -100),
          lines_of_sums(lambda line: RECORD in line)), False, [], "history", None, 1,
     "which SHA256SUMS does not list"),
    ("a SHA256SUMS line naming a genuine file outside the folder", "unsigned",
     outside_file_listed, False, [], "history", None, 1,
     "is not a hash, two spaces and the name of one of the release's files"),
    ("a blank line in SHA256SUMS", "unsigned", sums_edited(lambda d: d + b"\n"), False, [],
     "history", None, 1, "SHA256SUMS line 8 is not a hash"),
    ("a binary marker in SHA256SUMS", "unsigned",
     sums_edited(lambda d: d.replace(b"  ", b" *", 1)), False, [], "history", None, 1, "SHA256SUMS line 1 is not a hash"),
    ("a file listed twice", "unsigned", sums_edited(lambda d: d + d.splitlines(True)[0]), False,
     [], "history", None, 1, "SHA256SUMS lists %s twice" % ZIP),
    ("a name that is not UTF-8", "unsigned", a_name_that_is_not_utf8, False, [], "history", None,
     1, "the folder holds varkelin-\\udcff.txt, which no release of"),
    ("a listed file above the bound", "unsigned", a_file_above_the_bound, True, [], "history",
     None, 1, "%s is 9437184 bytes, more than any release file (8 MiB)" % ZIP),
    ("a link in place of the exe", "unsigned", replaced("varkelin.exe", lambda p, d:
                                                       os.symlink(d, p)),
     True, [], "history", None, 1, "varkelin.exe cannot be opened as a file"),
    ("a FIFO in place of a manifest", "unsigned", replaced("varkelin.json", lambda p, d:
                                                          os.mkfifo(p)),
     False, [], "history", None, 1, "varkelin.json is not a regular file"),
    ("a folder in place of the zip", "unsigned", replaced(ZIP, lambda p, d: os.mkdir(p)), False,
     [], "history", None, 1, "%s is not a regular file" % ZIP),
    ("a record whose Commit is --output=FILE", "unsigned",
     edit_record(r"^Commit: .*$", "Commit: --output=../decoy"), True, [], "history", None, 1,
     "the build record's Commit is not one the release writes: --output=../decoy"),
    ("a record whose Commit is -oFILE", "unsigned",
     edit_record(r"^Commit: .*$", "Commit: -o../decoy"), True, [], "history", None, 1,
     "the build record's Commit is not one the release writes"),
    ("a record whose Commit is --list", "unsigned", edit_record(r"^Commit: .*$", "Commit: --list"),
     True, [], "history", None, 1, "the build record's Commit is not one the release writes"),
    ("a record that is not UTF-8", "unsigned",
     lambda f, d: write_record(f, read(os.path.join(f, RECORD)) + b"Build-Note: \xff\n"), True,
     [], "history", None, 1, "the build record is not UTF-8 text"),
    ("a record naming thousands of packages", "unsigned", many_packages, True, [], "history",
     None, 1, "the build record names more than 200 packages"),
    ("terminal escape bytes in a package line", "unsigned",
     edit_record(r"^( cmake \(= )", "\\g<1>\x1b[32m"), True, [], "history", None, 1,
     "the build record's line"),
    ("a key the record gives twice", "unsigned", edit_record(r"^(Time: .*)$", "\\1\n\\1"), True,
     [], "history", None, 1, "where its Build-OS line belongs"),
    ("a record of a commit no tag names", "unsigned",
     edit_record(r"^Commit: .*$", "Commit: " + "1" * 40), True, [], "history", None, 1,
     "the build record's commit %s is not" % ("1" * 40)),
    ("a genuine release relabelled as 9.9", "unsigned", relabelled("9.9"), True, [], "history",
     None, 2, "has no tag v9.9"),
    ("a genuine release relabelled as 9.9, with its source", "unsigned", relabelled("9.9"), True,
     ["--source", "archive"], "history", None, 1, "is version %s, not the record's 9.9" % VERSION),
    ("the exe and the record's Exe-SHA256 parting", "unsigned",
     edit_record(r"^Exe-SHA256: .*$", "Exe-SHA256: " + "0" * 64), True, [], "history", None, 1,
     "varkelin.exe is not the exe the build record names (Exe-SHA256)"),
    ("a clone without the release's tag", "unsigned", None, True, [], "untagged", None, 2,
     "has no tag %s, so nothing says which commit is the release's; fetch the tags"
     % tag(VERSION)),
    ("a clone whose tag names another commit", "unsigned", None, True, [], "moved-tag", None, 1,
     "which the tag %s names in" % tag(VERSION)),
    ("a source tree of another commit", "unsigned",
     edit_record(r"^Commit: .*$", "Commit: " + "2" * 40), True, ["--source", "archive"],
     "history", None, 1, "is the source of commit"),
    ("a source tree that records no commit", "unsigned", None, True, ["--source", "history"],
     "history", None, 2, "records no commit in cmake/commit"),
    ("a signed release without its .p7s", "signed", removed("varkelin.exe.p7s"), False, [],
     "history", None, 0, "the signature varkelin.exe carries is the one attached"),
    ("the attestation's bundle beside the files", "signed", with_the_bundle, False, [],
     "history", None, 0, "the attestation's bundle: not checked here"),
    ("the manifests not downloaded", "unsigned",
     removed("VarkelinDevelopers.Varkelin.yaml", "VarkelinDevelopers.Varkelin.installer.yaml",
             "VarkelinDevelopers.Varkelin.locale.en-US.yaml", "varkelin.json"), False, [],
     "history", None, 0, "varkelin.json: missing from"),
    ("the Scoop manifest changed", "unsigned", scoop_changed, True, [], "history", None, 1,
     "differs: varkelin.json differs from the rebuild from offset"),
    ("signing and repository settings in the caller's environment", "unsigned", None, True,
     ["--source", "archive"], "history", signing_and_repository_settings, 0, "reproduced"),
]


@pytest.mark.parametrize("which, change, anew, options, tree, env, status, says",
                         [pytest.param(*row[1:], id=row[0]) for row in HOSTILE])
def test_a_hostile_download(downloads, tmp_path, which, change, anew, options, tree, env, status,
                            says):
    verified, printed = run_row(downloads, tmp_path, which, change, anew, options, tree, env)
    assert verified.returncode == status, printed
    assert says in printed
    last = printed.rstrip().splitlines()[-1]
    assert last.startswith(("reproduced", "differs: ", "could not check: ")[status]), last


def test_sha256sums_checked_is_said(downloads, tmp_path):
    verified, printed = run_row(downloads, tmp_path, "signed", None, False)
    assert verified.returncode == 0, printed
    assert "SHA256SUMS: the 8 files it lists that the folder holds match it" in printed


def test_an_exe_built_from_other_source_differs(request, downloads, tmp_path):
    verified, printed = run_row(downloads, tmp_path, "unsigned",
                                both(other_source(request), exe_sha256_is_the_exe_s), True)
    assert verified.returncode == 1, printed
    assert "differs: varkelin.exe differs from the rebuild" in verified.stdout


def test_a_missing_tool_is_named(downloads, tmp_path):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for tool in ("make", "i686-w64-mingw32-g++", "i686-w64-mingw32-windres"):
        os.symlink(shutil.which(tool), bin_dir / tool)
    verified = verify(downloads["unsigned"], tree=downloads["history"],
                      env=dict(os.environ, PATH=str(bin_dir)))
    assert verified.returncode == 2
    assert "could not check: needs cmake (apt-get install cmake)" in verified.stdout


def test_an_osslsigncode_older_than_2_9_cannot_check_a_signed_release(downloads, tmp_path):
    """2.5 writes and reads other signature bytes than the 2.9 that signs
    releases: its rebuild would differ for no fault of the download."""
    old = old_osslsigncode(str(tmp_path / "old"))
    verified = verify(downloads["signed"], tree=downloads["history"],
                      env=dict(os.environ, PATH=old + os.pathsep + os.environ["PATH"]))
    assert verified.returncode == 2, verified.stdout
    assert ("could not check: a signed release needs osslsigncode 2.9 or later, and this "
            "machine has 2.5 (apt-get install -t bookworm-backports osslsigncode"
            in verified.stdout), verified.stdout


def test_the_record_names_the_packages_that_made_it(downloads):
    """The compiler, the assembler and linker, the C runtime, CMake and
    this Python, each by the Debian package dpkg says owns it."""
    owner = subprocess.run(["dpkg-query", "-S", os.path.realpath(sys.executable)],
                           capture_output=True, text=True, check=True).stdout.split(":")[0]
    named = re.findall(r"^ (\S+) \(= ", record_text(downloads["unsigned"]), re.M)
    for package in (COMPILER, "binutils-mingw-w64-i686", "mingw-w64-i686-dev", "cmake", owner):
        assert package in named, "the record names no %s: %s" % (package, named)


def test_from_this_repository_s_history(downloads):
    """The one command as a user runs it: the source from the clone, by the
    tag the release's version names."""
    verified = verify(downloads["signed"], tree=downloads["history"])
    assert verified.returncode == 0, verified.stdout + verified.stderr
    assert verified.stdout.rstrip().splitlines()[-1] == "reproduced"


def test_sigterm_removes_the_work_folder(downloads, tmp_path):
    """Stopped by SIGTERM in the middle of the rebuild: no work folder left,
    a verdict of its own rather than a traceback."""
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    env = interpreter_first(dict(os.environ, TMPDIR=str(scratch)), str(tmp_path / "bin"))
    running = subprocess.Popen([os.path.join(downloads["history"], "scripts", "verify-release"),
                                downloads["unsigned"]], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
    for _ in range(600):
        if glob.glob(str(scratch / "verify-release-*" / "build")):
            break
        time.sleep(0.1)
    else:
        running.kill()
        pytest.fail("the rebuild never started")
    running.send_signal(signal.SIGTERM)
    printed = running.communicate(timeout=120)[0]
    assert running.returncode == 128 + signal.SIGTERM, printed
    assert printed.rstrip().splitlines()[-1] == "could not check: stopped by signal %d" % (
        signal.SIGTERM)
    assert list(scratch.iterdir()) == []
