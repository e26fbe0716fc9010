# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""scripts/verify-release over releases of the exe under test (--program)
made here with a whole build record (--compiler, --rc-compiler and
--cmake-program, as the build gives them to the release target), unsigned
and signed with the throwaway key, as a user downloads them: each row a copy of the download
folder with one thing changed, SHA256SUMS made anew unless the row says
otherwise. The verdict and its exit status, what it names, and that neither
the download folder nor the checkout changed."""
import hashlib
import os
import re
import shutil
import subprocess

import pytest

from expected import VERSION
from releasing import (SOURCE_DIR, buildinfo_name, flip_byte, interpreter_first, make_release,
                       read, script, throwaway_ca, write_sums)
from running import option

RECORD = buildinfo_name(VERSION)
COMPILER = "g++-mingw-w64-i686-win32"


@pytest.fixture(scope="module")
def downloads(work, program, build_tools):
    """The unsigned and the signed release, by name."""
    pki = os.path.join(work, "pki")
    throwaway_ca(pki)
    other = os.path.join(work, "other-pki")
    throwaway_ca(other)
    made = {"other-pki": other}
    for name, signing in (("unsigned", {}), ("signed", {
            "VARKELIN_SIGN_CERT": os.path.join(pki, "signer.pem"),
            "VARKELIN_SIGN_KEY": os.path.join(pki, "signer.key")})):
        made[name] = make_release(os.path.join(work, name), VERSION, program, build_tools,
                                  **signing)
    return made


def flip_exe_byte(folder, downloads):
    flip_byte(os.path.join(folder, "varkelin.exe"))


def another_compiler(folder, downloads):
    path = os.path.join(folder, RECORD)
    text = read(path).decode()
    changed = re.sub(r"^( %s \(= )[^)]*\)" % re.escape(COMPILER), r"\g<1>12.2.0-99)", text,
                     flags=re.M)
    assert changed != text, "the record names no %s" % COMPILER
    with open(path, "w") as f:
        f.write(changed)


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
        make_release(folder, VERSION, exe, VARKELIN_BUILDINFO=record)
    return change


def listing(top, skip=()):
    """Every file under top with its SHA-256, the folders skip names left
    out."""
    found = {}
    for folder, folders, names in os.walk(top):
        folders[:] = [f for f in folders if f not in skip]
        for name in names:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                found[os.path.relpath(path, top)] = hashlib.sha256(read(path)).hexdigest()
    return found


def verify(folder, *options, env=None):
    env = interpreter_first(env or os.environ, os.path.join(os.path.dirname(folder), "bin"))
    return subprocess.run(script("verify-release") + [folder] + list(options),
                          capture_output=True, text=True, env=env, timeout=600)


# (which download, what to change in its copy, whether SHA256SUMS is made
# anew, the exit status, what the output must say, what it must not)
@pytest.mark.parametrize("which, change, anew, status, says, never", [
    pytest.param("unsigned", None, True, 0, "reproduced", None, id="untouched"),
    pytest.param("signed", None, True, 0, "reproduced", None, id="untouched, signed"),
    pytest.param("unsigned", flip_exe_byte, True, 1,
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
    pytest.param("unsigned", both(another_compiler, flip_exe_byte), True, 2,
                 "could not check: the rebuild differs, and so does the toolchain (%s: "
                 "12.2.0-99 in the record" % COMPILER, None,
                 id="another compiler version and a changed exe: could not check"),
])
def test_verify(downloads, tmp_path, which, change, anew, status, says, never):
    folder = str(tmp_path / "download")
    shutil.copytree(downloads[which], folder)
    if change:
        change(folder, downloads)
        if anew:
            write_sums(folder)
    before = listing(folder), listing(SOURCE_DIR, skip={".git", "build", "node_modules"})
    verified = verify(folder, "--source", SOURCE_DIR)
    printed = verified.stdout + verified.stderr
    assert verified.returncode == status, printed
    assert says in printed
    if never:
        assert never not in printed
    if status == 0:
        assert printed.rstrip().splitlines()[-1].startswith("reproduced")
    after = listing(folder), listing(SOURCE_DIR, skip={".git", "build", "node_modules"})
    assert after == before, "verify-release wrote into the download folder or the checkout"


def test_an_exe_built_from_other_source_differs(request, downloads, tmp_path):
    folder = str(tmp_path / "download")
    shutil.copytree(downloads["unsigned"], folder)
    other_source(request)(folder, downloads)
    verified = verify(folder, "--source", SOURCE_DIR)
    assert verified.returncode == 1, verified.stdout
    assert "differs: varkelin.exe differs from the rebuild" in verified.stdout


def test_a_missing_tool_is_named(downloads, tmp_path):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for tool in ("python3", "make", "i686-w64-mingw32-g++", "i686-w64-mingw32-windres"):
        os.symlink(shutil.which(tool), bin_dir / tool)
    verified = verify(downloads["unsigned"], "--source", SOURCE_DIR,
                      env=dict(os.environ, PATH=str(bin_dir)))
    assert verified.returncode == 2
    assert "could not check: needs cmake (apt-get install cmake)" in verified.stdout


def test_no_source_for_the_commit(downloads, tmp_path):
    folder = str(tmp_path / "download")
    shutil.copytree(downloads["unsigned"], folder)
    path = os.path.join(folder, RECORD)
    text = re.sub(r"^Commit: .*$", "Commit: " + "0" * 40, read(path).decode(), flags=re.M)
    with open(path, "w") as f:
        f.write(text)
    write_sums(folder)
    verified = verify(folder)
    assert verified.returncode == 2
    assert "could not check: no source for commit %s" % ("0" * 40) in verified.stdout


def is_clean_checkout():
    status = subprocess.run(["git", "-C", SOURCE_DIR, "status", "--porcelain",
                             "--untracked-files=no"], capture_output=True, text=True)
    return status.returncode == 0 and status.stdout == ""


def test_from_this_repository_s_history(downloads):
    """The one command as a user runs it: the source from git, by the
    record's commit."""
    verified = verify(downloads["signed"])
    assert verified.returncode == 0, verified.stdout + verified.stderr
    assert verified.stdout.rstrip().splitlines()[-1] == "reproduced"


# The source from git is the last commit's: a checkout with changes not yet
# committed, or a source archive, has none to match the build under test.
if not is_clean_checkout():
    del test_from_this_repository_s_history
