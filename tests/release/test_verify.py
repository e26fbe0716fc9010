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
import base64
import glob
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import zipfile

import pytest

from expected import VERSION
from release import Unreleasable, folder as release_folder, record
from releasing import (CERTIFICATES, DEEP_SUBJECT, FIRST_SUBJECT, LONG_TYPE_SUBJECT, MANIFESTS,
                       OTHER_REPOSITORY, RELEASE_TIME, REPOSITORY, SIGNATURE_VALUE,
                       assert_nothing_raw, attached, buildinfo_name, der, digests, directory_moved,
                       edit_sums, flagged_encrypted, flip_byte, interpreter_first, listing,
                       make_release, many_certificates, old_osslsigncode, read, reencoded,
                       signed_exe, tag, tagged_history, throwaway_ca, write_sums, zip_name)
from running import machine_without, option

RECORD = buildinfo_name(VERSION)
ZIP = zip_name(VERSION)
COMPILER = "g++-mingw-w64-i686-win32"
SIGNATURE = "varkelin.exe.p7s"
# What a check of a signed release says of its signer.
TRUST = ('whether to trust that signer is your call: "reproduced" proves the release is its '
         'source, not who signed it')


def git(folder, *arguments, stdin=None):
    return subprocess.run(["git", "-C", folder] + list(arguments), check=True, input=stdin,
                          capture_output=True, text=True).stdout.strip()


def committed(folder, message):
    git(folder, "-c", "user.name=test", "-c", "user.email=test@invalid", "commit", "-q",
        "--allow-empty", "-m", message)


def clones(work, history):
    """Clones of history that the checks run from, by name: whose origin is
    the releases' repository on GitHub, as https or as ssh (with .git and
    other case); of a local path; without the tag, where v<version> is a
    branch, a remote's ref or a file in .git instead; and whose tag names a
    commit that adds a link out of the tree, up or absolute, or a commit
    whose tree is missing; and whose origin carries a token, on GitHub and
    elsewhere."""
    made = {}
    for name, options in (("github-clone", []), ("ssh-clone", []), ("local-clone", []),
                          ("branch-clone", ["--no-tags"]), ("remote-clone", ["--no-tags"]),
                          ("file-clone", ["--no-tags"]), ("link-up", []),
                          ("link-absolute", []), ("broken-tag", []), ("token-clone", []),
                          ("token-elsewhere", [])):
        made[name] = os.path.join(work, name)
        git(work, "clone", "-q", *options, history, made[name])
    for name, target in (("link-up", "../../decoy"), ("link-absolute", "/etc/hostname")):
        os.symlink(target, os.path.join(made[name], "a-link"))
        git(made[name], "add", "a-link")
        committed(made[name], "a link out of the tree")
        git(made[name], "tag", "-f", tag(VERSION))
    treeless = git(made["broken-tag"], "hash-object", "-t", "commit", "-w", "--literally",
                   "--stdin", stdin="tree %s\nauthor test <test@invalid> %d +0000\ncommitter "
                   "test <test@invalid> %d +0000\n\nno tree\n" % ("1" * 40, RELEASE_TIME,
                                                                  RELEASE_TIME))
    git(made["broken-tag"], "tag", "-f", tag(VERSION), treeless)
    git(made["github-clone"], "remote", "set-url", "origin", REPOSITORY)
    git(made["ssh-clone"], "remote", "set-url", "origin",
        "git@GitHub.com:Varkelin-Tests/Varkelin.git")
    git(made["token-clone"], "remote", "set-url", "origin",
        REPOSITORY.replace("https://", "https://x-access-token:%s@" % TOKEN) + ".git")
    git(made["token-elsewhere"], "remote", "set-url", "origin",
        "https://%s@git.example.org/varkelin.git" % TOKEN)
    commit = git(history, "rev-parse", "HEAD")
    git(made["branch-clone"], "branch", tag(VERSION))
    git(made["remote-clone"], "update-ref", "refs/remotes/%s/HEAD" % tag(VERSION), commit)
    with open(os.path.join(made["file-clone"], ".git", tag(VERSION)), "w") as f:
        f.write(commit + "\n")
    return made


# A token a clone's origin may carry, which is never printed.
TOKEN = "ghs_0123456789abcdefTOKEN"


def unusual_signer(folder):
    """folder, holding a self-signed code-signing certificate (signer.pem,
    signer.key) whose name carries a terminal's escape byte."""
    os.makedirs(folder)
    subprocess.run(["openssl", "req", "-new", "-x509", "-newkey", "rsa:2048", "-nodes",
                    "-keyout", "signer.key", "-out", "signer.pem", "-days", "36500", "-utf8",
                    "-subj", "/O=Someone \x1b[31mElse/CN=Someone else's signer"], cwd=folder,
                   check=True, capture_output=True)
    return folder


@pytest.fixture(scope="module")
def downloads(work, program, build_tools):
    """The repositories and the releases made from them, by name: history,
    tagged; a clone of it without its tags; a clone whose tag names a newer
    commit; a source archive of the tagged commit; the clones above; the
    unsigned and the signed release, one signed with the CA's certificate
    too, which comes before the signer's in the signature, an unsigned one
    for another repository, and a signed one for none (without manifests);
    the exe under test ("program"); and another CA and a self-signed
    certificate, to sign otherwise."""
    history = tagged_history(os.path.join(work, "history"), VERSION)
    made = {"history": history, "untagged": os.path.join(work, "untagged"),
            "moved-tag": os.path.join(work, "moved-tag"), "archive": os.path.join(work, "archive")}
    git(work, "clone", "-q", "--no-tags", history, made["untagged"])
    git(work, "clone", "-q", history, made["moved-tag"])
    committed(made["moved-tag"], "a later commit")
    git(made["moved-tag"], "tag", "-f", tag(VERSION))
    os.makedirs(made["archive"])
    archived = subprocess.run(["git", "-C", history, "archive", "HEAD"], check=True,
                              capture_output=True).stdout
    subprocess.run(["tar", "-x", "-C", made["archive"]], input=archived, check=True)
    pki, made["other-pki"] = os.path.join(work, "pki"), os.path.join(work, "other-pki")
    throwaway_ca(pki)
    throwaway_ca(made["other-pki"])
    made["unusual-pki"] = unusual_signer(os.path.join(work, "unusual-pki"))
    made["signing"] = {"VARKELIN_SIGN_CERT": os.path.join(pki, "signer.pem"),
                       "VARKELIN_SIGN_KEY": os.path.join(pki, "signer.key")}
    with open(os.path.join(pki, "chain.pem"), "wb") as f:
        f.write(read(os.path.join(pki, "ca.pem")) + read(os.path.join(pki, "signer.pem")))
    for name, settings in (("unsigned", {}), ("signed", made["signing"]),
                           ("signed-chain", dict(made["signing"], VARKELIN_SIGN_CERT=os.path.join(
                               pki, "chain.pem"))),
                           ("other-repository", {"VARKELIN_REPOSITORY_URL": OTHER_REPOSITORY}),
                           ("signed-no-repository", dict(made["signing"],
                                                         VARKELIN_REPOSITORY_URL=""))):
        made[name] = make_release(os.path.join(work, name), VERSION, program, build_tools,
                                  source=history, **settings)
    made["program"] = program
    made["pki"] = pki
    made.update(clones(work, history))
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
    if os.path.exists(os.path.join(folder, SIGNATURE)):
        subprocess.run(["osslsigncode", "remove-signature", "-in", exe, "-out", stripped],
                       check=True, capture_output=True)
    else:
        shutil.copyfile(exe, stripped)
    digest = hashlib.sha256(read(stripped)).hexdigest()
    os.remove(stripped)
    edit_record(r"^Exe-SHA256: .*$", "Exe-SHA256: " + digest)(folder, downloads)


def commit_of(name):
    """A change that makes the record's commit the one the tag names in the
    clone called name."""
    def change(folder, downloads):
        commit = git(downloads[name], "rev-parse", "refs/tags/%s^{commit}" % tag(VERSION))
        edit_record(r"^Commit: .*$", "Commit: " + commit)(folder, downloads)
    return change


def flip_exe_byte(folder, downloads):
    flip_byte(os.path.join(folder, "varkelin.exe"))


another_compiler = edit_record(r"^( %s \(= )[^)]*\)" % re.escape(COMPILER), r"\g<1>12.2.0-99)")


def both(*changes):
    def change(folder, downloads):
        for one in changes:
            one(folder, downloads)
    return change


def resigned(data, pki, signature_only=False):
    """The signed exe in data signed anew with the key in the folder pki
    (signer.pem, signer.key), osslsigncode's sign replacing its signature;
    with signature_only, that signature alone."""
    return signed_exe(data, os.path.join(pki, "signer.pem"),
                      os.path.join(pki, "signer.key"))[1 if signature_only else 0]


def rewritten(name, edit):
    """A change that replaces the file's bytes with edit(its bytes,
    downloads)."""
    def change(folder, downloads):
        path = os.path.join(folder, name)
        data = edit(read(path), downloads)
        with open(path, "wb") as f:
            f.write(data)
    return change


def another_signature(folder, downloads):
    """The exe signed with another CA's key; its .p7s left as it was."""
    rewritten("varkelin.exe", lambda data, d: resigned(data, d["other-pki"]))(folder, downloads)


def zip_exe(edit):
    """A change that replaces the zip's exe with edit(its bytes, downloads),
    every entry's name, order, date and mode kept."""
    def change(folder, downloads):
        path = os.path.join(folder, ZIP)
        with zipfile.ZipFile(path) as z:
            entries = [(entry, z.read(entry)) for entry in z.infolist()]
        with zipfile.ZipFile(path, "w") as z:
            for entry, data in entries:
                z.writestr(entry, edit(data, downloads) if entry.filename == "varkelin.exe"
                           else data)
    return change


def pem(data):
    """DER bytes as PEM, as openssl pkcs7 -outform PEM writes them."""
    text = base64.encodebytes(data).decode().replace("\n", "")
    return ("-----BEGIN PKCS7-----\n%s-----END PKCS7-----\n"
            % "".join(text[i:i + 64] + "\n" for i in range(0, len(text), 64))).encode()


def long_form(data, prefix):
    """data's outer element with its length written after prefix, a longer
    form than DER's (data's length takes two bytes)."""
    assert data[1] == 0x82
    return data[:1] + prefix + data[2:]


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
                 "%s: differs from offset" % SIGNATURE, None,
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
    return dict(os.environ, VARKELIN_REPOSITORY_URL=OTHER_REPOSITORY, **downloads["signing"])


def another_keys_signature(folder, downloads):
    """The .p7s replaced by the signature another CA's key makes of the
    exe."""
    exe = read(os.path.join(folder, "varkelin.exe"))
    rewritten(SIGNATURE, lambda data, d: resigned(exe, d["other-pki"], signature_only=True))(
        folder, downloads)


def forged(downloads):
    """The signature of another exe, the release's with one byte of its DOS
    stub changed, made with the release's own key at its time."""
    other = bytearray(read(downloads["program"]))
    other[0x4E] ^= 0x01
    pki = downloads["pki"]
    return signed_exe(bytes(other), os.path.join(pki, "signer.pem"),
                      os.path.join(pki, "signer.key"))[1]


def alone(edit):
    """A change that leaves only the record and the .p7s, replaced by
    edit(its bytes, downloads), and SHA256SUMS listing the two."""
    def change(folder, downloads):
        rewritten(SIGNATURE, edit)(folder, downloads)
        for name in os.listdir(folder):
            if name not in (RECORD, SIGNATURE, "SHA256SUMS"):
                os.remove(os.path.join(folder, name))
        lines_of_sums(lambda line: line.rstrip().endswith((RECORD, SIGNATURE)))(folder,
                                                                                downloads)
    return change


def carrying(edit):
    """A change that makes the exe, loose and in the zip, and the .p7s carry
    edit(the .p7s's bytes, downloads), attached to the release's unsigned
    exe; the manifests, which name the zip's hash, not downloaded."""
    def change(folder, downloads):
        signature = edit(read(os.path.join(folder, SIGNATURE)), downloads)
        exe = attached(signature, read(downloads["program"]))
        rewritten("varkelin.exe", lambda data, d: exe)(folder, downloads)
        zip_exe(lambda data, d: exe)(folder, downloads)
        rewritten(SIGNATURE, lambda data, d: signature)(folder, downloads)
        removed(*MANIFESTS)(folder, downloads)
    return change


def claiming_this_exe(data, downloads):
    """Another exe's signature with the digest its SpcIndirectDataContent
    holds replaced by this exe's, which the genuine signature holds: its
    messageDigest is still of the other content."""
    other = forged(downloads)
    this = digests(read(os.path.join(downloads["signed"], "varkelin.exe")))[0]
    that = digests(attached(other, read(downloads["program"])))[0]
    assert this != that and other.count(that) == 1
    return other.replace(that, this)


def flipped(element):
    """The element with the last byte of its content changed."""
    return element[:-1] + bytes([element[-1] ^ 0x01])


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
     sums_edited(lambda d: d.replace(b"  ", b" *", 1)), False, [], "history", None, 1,
     "SHA256SUMS line 1 is not a hash"),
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
    ("a signed release without its .p7s", "signed", removed(SIGNATURE), False, [],
     "history", None, 0, "attached to the rebuild: the signature varkelin.exe carries"),
    ("the attestation's bundle beside the files", "signed", with_the_bundle, False, [],
     "history", None, 0, "the attestation's bundle: not checked here"),
    ("a signed release for no repository, with the attestation's bundle",
     "signed-no-repository", with_the_bundle, False, [], "history", None, 0,
     "repository: none in the build record (a release without manifests)"),
    ("the manifests not downloaded", "unsigned",
     removed("VarkelinDevelopers.Varkelin.yaml", "VarkelinDevelopers.Varkelin.installer.yaml",
             "VarkelinDevelopers.Varkelin.locale.en-US.yaml", "varkelin.json"), False, [],
     "history", None, 0, "varkelin.json: missing from"),
    ("the Scoop manifest changed", "unsigned", scoop_changed, True, [], "history", None, 1,
     "differs: varkelin.json differs from the rebuild from offset"),
    ("signing and repository settings in the caller's environment", "unsigned", None, True,
     ["--source", "archive"], "history", signing_and_repository_settings, 0, "reproduced"),
    # What a download may leave out: every file it holds is compared, the zip
    # signed with the signature its exe carries.
    ("a signed release's zip alone, its exe replaced by other bytes", "signed",
     both(removed("varkelin.exe", SIGNATURE), zip_exe(lambda data, d: read(d["program"]))), True,
     [], "history", None, 1,
     "differs: varkelin.exe in %s carries no signature, yet the release is signed" % ZIP),
    ("a signed release's zip, manifests and proofs alone", "signed",
     removed("varkelin.exe", SIGNATURE), False, [], "history", None, 0, "%s: reproduced" % ZIP),
    ("a signed release's manifests and proofs alone", "signed",
     removed(ZIP, "varkelin.exe", SIGNATURE), False, [], "history", None, 2,
     "could not check: the folder holds no signature to make the manifests again"),
    ("the proofs alone", "unsigned", removed(ZIP, "varkelin.exe", *MANIFESTS), False, [],
     "history", None, 2, "could not check: the folder holds none of the files a rebuild makes"),
    # The .p7s is compared too, with what the rebuild's own signed exe gives.
    ("a .p7s with 1 KiB appended", "signed", rewritten(SIGNATURE, lambda d, _: d + bytes(1024)),
     True, [], "history", None, 1, "differs: %s " % SIGNATURE),
    ("a .p7s re-encoded as PEM", "signed", rewritten(SIGNATURE, lambda d, _: pem(d)), True, [],
     "history", None, 1, "differs: %s " % SIGNATURE),
    ("a .p7s of another key beside the exe", "signed", another_keys_signature, True, [],
     "history", None, 1, "differs: %s differs from the rebuild from offset" % SIGNATURE),
    # The repository the release is for, against the clone's origin.
    ("a release for another repository, from a clone of the project's", "other-repository",
     None, False, [], "github-clone", None, 1,
     "differs: the build record's repository, %s, is not this clone's origin, %s"
     % (OTHER_REPOSITORY, REPOSITORY)),
    ("a release from a clone by ssh, its origin spelt otherwise", "unsigned", None, False, [],
     "ssh-clone", None, 0, "repository: %s\nrepository: the same as this clone's origin, "
     "git@GitHub.com:Varkelin-Tests/Varkelin.git" % REPOSITORY),
    ("a release for another repository, from a clone of a local path", "other-repository",
     None, False, [], "local-clone", None, 0, "is not on GitHub: judge it yourself"),
    ("a release for another repository, from a repository without origin", "other-repository",
     None, False, [], "history", None, 0, "repository: %s\nrepository: this clone has no "
     "origin to compare it with: judge it yourself" % OTHER_REPOSITORY),
    # The release's tag, and nothing else of its name.
    ("a clone where %s is a branch, not a tag" % tag(VERSION), "unsigned", None, False, [],
     "branch-clone", None, 2, "has no tag %s" % tag(VERSION)),
    ("a clone where %s is a remote's ref, not a tag" % tag(VERSION), "unsigned", None, False,
     [], "remote-clone", None, 2, "has no tag %s" % tag(VERSION)),
    ("a clone where %s is a file in .git, not a tag" % tag(VERSION), "unsigned", None, False,
     [], "file-clone", None, 2, "has no tag %s" % tag(VERSION)),
    # A .p7s that is no signature at all.
    ("a .p7s that is text", "signed", rewritten(SIGNATURE, lambda d, _: b"a signature\n"), True,
     [], "history", None, 1, "differs: %s cannot be read as a release's signature" % SIGNATURE),
    ("a .p7s cut short", "signed", rewritten(SIGNATURE, lambda d, _: d[:len(d) // 2]), True, [],
     "history", None, 1, "differs: %s cannot be read as a release's signature" % SIGNATURE),
    ("an empty .p7s", "signed", rewritten(SIGNATURE, lambda d, _: b""), True, [], "history",
     None, 1, "differs: %s cannot be read as a release's signature" % SIGNATURE),
    # What is read of a signature is held to the rebuild's DER, byte for
    # byte.
    ("a .p7s whose length is written longer than DER's, alone", "signed",
     both(removed(ZIP, "varkelin.exe"),
          rewritten(SIGNATURE, lambda d, _: long_form(d, b"\x83\x00"))), True, [], "history",
     None, 1, "differs: %s differs from the rebuild from offset 1" % SIGNATURE),
    # A signature that does not sign the rebuilt exe, or is not signed by
    # whom it names.
    ("another exe's signature, alone", "signed", alone(lambda d, dl: forged(dl)), True, [],
     "history", None, 1, "differs: %s does not sign the rebuilt exe: the digest it signs is "
     % SIGNATURE),
    ("the exe, zip and .p7s carrying another exe's signature", "signed",
     carrying(lambda d, dl: forged(dl)), True, [], "history", None, 1,
     "differs: the signature varkelin.exe carries does not sign the rebuilt exe: the digest it "
     "signs is "),
    ("a byte of the RSA signature changed, alone", "signed",
     alone(lambda d, _: reencoded(d, SIGNATURE_VALUE, flipped)), True, [], "history", None, 1,
     "differs: %s is not signed by the certificate it names: its signer's signature over its "
     "signed attributes does not verify" % SIGNATURE),
    ("the exe and zip carrying a signature with a byte of its RSA signature changed", "signed",
     both(carrying(lambda d, _: reencoded(d, SIGNATURE_VALUE, flipped)), removed(SIGNATURE)),
     True, [], "history", None, 1,
     "differs: the signature varkelin.exe carries is not signed by the certificate it names"),
    ("another exe's signature claiming this exe's digest, alone", "signed",
     alone(claiming_this_exe), True, [], "history", None, 1,
     "differs: %s does not sign what it holds: its signed attributes' messageDigest is not the "
     "hash of its SpcIndirectDataContent" % SIGNATURE),
    ("a .p7s of 330,000 certificates, 7.5 MiB, alone", "signed",
     alone(lambda d, _: reencoded(d, CERTIFICATES, many_certificates(330000))), True, [],
     "history", None, 1, "more than a signature is (256 KiB)"),
    ("a .p7s whose signer's certificate osslsigncode cannot read, alone", "signed",
     alone(lambda d, _: reencoded(d, CERTIFICATES + [0, 0, 0], lambda e: der(0xA0, e))), True,
     [], "history", None, 1, "nested asn1 error:../crypto/asn1/tasn_dec.c:563:Field=d.sign, "
     "Type=PKCS7\ndiffers: osslsigncode cannot attach the signature to the rebuilt exe, as it "
     "does a release's"),
    # What a signature's signer's certificate holds is the user's to judge,
    # as its chain is: named, the more shown no more than a line.
    ("a .p7s whose signer's name holds a value nested 50,000 deep, alone", "signed",
     alone(lambda d, _: reencoded(d, FIRST_SUBJECT, lambda e: DEEP_SUBJECT)), True, [],
     "history", None, 0, "signer: CN=Throwaway signer, 1.2.3.4=#3083038fba3083038fb5"),
    ("a .p7s whose signer's name has an attribute type of 3,000 bytes, alone", "signed",
     alone(lambda d, _: reencoded(d, FIRST_SUBJECT, lambda e: LONG_TYPE_SUBJECT)), True, [],
     "history", None, 1, "differs: %s cannot be read as a release's signature: Exceeds the "
     "limit (4300 digits)" % SIGNATURE),
    ("a signature carrying its signer's chain, the signer's certificate not first",
     "signed-chain", None, False, [], "history", None, 0,
     "signer: CN=Throwaway signer\nsigner's issuer: CN=Throwaway ca\n"),
    # Who signed: named, and left to the user.
    ("a signed release: its signer named, the trust left to the user", "signed", None, False,
     [], "history", None, 0,
     "signer: CN=Throwaway signer\nsigner's issuer: CN=Throwaway ca\n" + TRUST),
    ("a signed release's zip alone, its exe signed by someone else", "signed",
     both(removed("varkelin.exe", SIGNATURE, *MANIFESTS),
          zip_exe(lambda data, d: resigned(data, d["unusual-pki"]))), True, [], "history", None,
     0, "signer: O=Someone \\x1b[31mElse, CN=Someone else's signer\nsigner's issuer: "
     "O=Someone \\x1b[31mElse, CN=Someone else's signer"),
    # Each of the checks' refusals, where no row above reaches it.
    ("a signed release whose exe carries no signature", "signed",
     rewritten("varkelin.exe", lambda d, dl: read(dl["program"])), True, [], "history", None, 1,
     "differs: varkelin.exe carries no signature to remove, yet the release is signed"),
    ("a signed release's zip alone, no zip at all", "signed",
     both(removed("varkelin.exe", SIGNATURE, *MANIFESTS), rewritten(ZIP, lambda d, _: b"zip\n")),
     True, [], "history", None, 1, "differs: %s is not a zip the release writes" % ZIP),
    ("a signed release's zip alone, its directory's offsets before the file", "signed",
     both(removed("varkelin.exe", SIGNATURE, *MANIFESTS),
          lambda f, d: directory_moved(os.path.join(f, ZIP))), True, [], "history", None, 1,
     "differs: %s is not a zip the release writes: reading it as one fails" % ZIP),
    ("a signed release's zip alone, its entries flagged as encrypted", "signed",
     both(removed("varkelin.exe", SIGNATURE, *MANIFESTS),
          lambda f, d: flagged_encrypted(os.path.join(f, ZIP))), True, [], "history", None, 1,
     "differs: varkelin.exe in %s is encrypted" % ZIP),
    ("a signed record, SHA256SUMS listing no signature", "signed",
     both(removed(SIGNATURE), lines_of_sums(lambda line: SIGNATURE not in line)), True, [],
     "history", None, 1, "differs: SHA256SUMS does not list the signature, yet the build record "
     "names the osslsigncode that signed it"),
    ("an unsigned record, SHA256SUMS listing a signature", "signed",
     edit_record(r"^Signed-With: .*\n", ""), True, [], "history", None, 1,
     "differs: SHA256SUMS lists the signature, yet the build record names no osslsigncode"),
    ("a record of another version than its file's name", "unsigned",
     edit_record(r"^Version: .*$", "Version: 9.9"), True, [], "history", None, 1,
     "differs: the build record is of version 9.9, its file of %s" % VERSION),
    ("a record of no commit", "unsigned", edit_record(r"^Commit: .*$", "Commit: unknown"), True,
     [], "history", None, 2, "could not check: the build record gives no commit"),
    ("a record without a repository, the manifests kept", "unsigned",
     edit_record(r"^Repository: .*\n", ""), True, [], "history", None, 1,
     "differs: VarkelinDevelopers.Varkelin.yaml is not in the rebuilt release"),
    ("a record whose Exe-SHA256 is not the rebuild's, no loose exe", "unsigned",
     both(removed("varkelin.exe"), edit_record(r"^Exe-SHA256: .*$", "Exe-SHA256: " + "0" * 64)),
     True, [], "history", None, 1, "differs: the build record's Exe-SHA256 is not the rebuilt"),
    ("a record whose Time is before 1980", "unsigned",
     edit_record(r"^Time: .*$", "Time: 315532799"), True, [], "history", None, 1,
     "the build record's Time, 315532799, is not a time a zip can hold"),
    ("a record whose Time is after 2107", "unsigned",
     edit_record(r"^Time: .*$", "Time: 4354819200"), True, [], "history", None, 1,
     "the build record's Time, 4354819200, is not a time a zip can hold"),
    ("a line after the record's last", "unsigned",
     lambda f, d: write_record(f, record_text(f) + "Exe-SHA256: %s\n" % ("0" * 64)), True, [],
     "history", None, 1, "is Exe-SHA256: %s, where the end of the record belongs" % ("0" * 64)),
    ("a record without its last line end", "unsigned",
     lambda f, d: write_record(f, record_text(f)[:-1]), True, [], "history", None, 1,
     "differs: the build record does not end with a line end"),
    ("a record without Build-Packages", "unsigned", edit_record(r"^Build-Packages:\n", ""), True,
     [], "history", None, 1, "where its Build-Packages line belongs"),
    ("a Signed-With line the release does not write", "signed",
     edit_record(r"^Signed-With: .*$", "Signed-With: osslsigncode 2.9 (patched)"), True, [],
     "history", None, 1, "where the osslsigncode that signed it belongs"),
    ("a folder that is not there", "unsigned", lambda f, d: shutil.rmtree(f), False, [],
     "history", None, 2, "could not check: cannot read the folder"),
    ("a folder without a record", "unsigned", removed(RECORD), False, [], "history", None, 2,
     "holds no build record"),
    ("two records", "unsigned",
     lambda f, d: shutil.copyfile(os.path.join(f, RECORD), os.path.join(f, buildinfo_name("9.9"))),
     False, [], "history", None, 1, "%s, %s, not one release's build record"
     % (RECORD, buildinfo_name("9.9"))),
    ("a record named for a version with a tail", "unsigned", relabelled(VERSION + "x"), True, [],
     "history", None, 1, "holds %s, not one release's build record"
     % buildinfo_name(VERSION + "x")),
    ("a folder without SHA256SUMS", "unsigned", removed("SHA256SUMS"), False, [], "history",
     None, 2, "holds no SHA256SUMS"),
    ("a SHA256SUMS that is not UTF-8", "unsigned", sums_edited(lambda d: d + b"\xff\n"), False,
     [], "history", None, 1, "differs: SHA256SUMS is not UTF-8 text"),
    ("a SHA256SUMS without its last line end", "unsigned", sums_edited(lambda d: d[:-1]), False,
     [], "history", None, 1, "differs: SHA256SUMS does not end with a line end"),
    ("a --source that is no source tree", "unsigned", None, False, ["--source", "other-pki"],
     "history", None, 2, "is not an unpacked source archive"),
    ("a tagged commit that adds a link up out of the tree", "unsigned", commit_of("link-up"),
     True, [], "link-up", None, 2, "a link out of the source tree to ../../decoy"),
    ("a tagged commit that adds a link to an absolute path", "unsigned",
     commit_of("link-absolute"), True, [], "link-absolute", None, 2,
     "a link out of the source tree to /etc/hostname"),
    ("a tag naming a commit whose tree is missing", "unsigned", commit_of("broken-tag"), True,
     [], "broken-tag", None, 2, "could not check: no source for commit"),
    ("the caller's GIT_DIR naming a repository whose tag is elsewhere", "unsigned", None, False,
     [], "history", lambda d: dict(os.environ, GIT_DIR=os.path.join(d["moved-tag"], ".git")), 0,
     "reproduced"),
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


# (the clone, the release, the exit status, what it says of the origin);
# without cmake, each stops once it has said it.
@pytest.mark.parametrize("clone, which, status, says", [
    ("token-clone", "unsigned", 2, "repository: the same as this clone's origin, %s.git\n"
     % REPOSITORY),
    ("token-clone", "other-repository", 1, "differs: the build record's repository, %s, is not "
     "this clone's origin, %s.git\n" % (OTHER_REPOSITORY, REPOSITORY)),
    ("token-elsewhere", "unsigned", 2, "this clone's origin, https://git.example.org/varkelin.git,"
     " is not on GitHub"),
], ids=["the release's repository", "another repository", "not on GitHub"])
def test_an_origin_is_printed_without_its_credentials(downloads, tmp_path, clone, which, status,
                                                      says):
    path = str(machine_without(tmp_path / "no-cmake", ("cmake",)))
    verified, printed = run_row(downloads, tmp_path, which, None, False, tree=clone,
                                env=lambda d: dict(os.environ, PATH=path))
    assert verified.returncode == status, printed
    assert says in printed
    assert TOKEN not in printed


def test_an_exe_built_from_other_source_differs(request, downloads, tmp_path):
    verified, printed = run_row(downloads, tmp_path, "unsigned",
                                both(other_source(request), exe_sha256_is_the_exe_s), True)
    assert verified.returncode == 1, printed
    assert "differs: varkelin.exe differs from the rebuild" in verified.stdout


@pytest.mark.parametrize("tools, says", [
    (("make", "i686-w64-mingw32-g++", "i686-w64-mingw32-windres"),
     "could not check: needs cmake (apt-get install cmake)"),
    (("cmake", "make", "i686-w64-mingw32-g++", "i686-w64-mingw32-windres"),
     "could not check: needs git to take the source from this repository (apt-get install git)"),
], ids=["cmake", "git"])
def test_a_missing_tool_is_named(downloads, tmp_path, tools, says):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for tool in tools:
        os.symlink(shutil.which(tool), bin_dir / tool)
    verified = verify(downloads["unsigned"], tree=downloads["history"],
                      env=dict(os.environ, PATH=str(bin_dir)))
    assert verified.returncode == 2, verified.stdout
    assert says in verified.stdout


def test_a_missing_module_is_named(downloads, tmp_path):
    """Run from a clone where Python cannot import asn1crypto (a package of
    that name first on its path stands for a missing one)."""
    tree = shutil.copytree(downloads["history"], str(tmp_path / "tree"), symlinks=True)
    os.makedirs(os.path.join(tree, "asn1crypto"))
    with open(os.path.join(tree, "asn1crypto", "__init__.py"), "w") as f:
        f.write("raise ImportError('not here')\n")
    verified = verify(downloads["unsigned"], tree=tree)
    assert verified.returncode == 2, verified.stdout
    assert verified.stdout.rstrip().splitlines()[-1] == (
        "could not check: needs Python's asn1crypto module (apt-get install python3-asn1crypto)")


# (which download, what stands for osslsigncode first on PATH, or None for
# none at all; the exit status and what it says). 2.5 writes and reads other
# signature bytes than the 2.9 that signs releases: its rebuild would differ
# for no fault of the download. An unsigned release needs no osslsigncode.
@pytest.mark.parametrize("which, says, status, verdict", [
    pytest.param("signed", "osslsigncode 2.5, using:", 2,
                 "could not check: a signed release needs osslsigncode 2.9 or later, and this "
                 "machine has 2.5 (apt-get install -t bookworm-backports osslsigncode",
                 id="2.5, a signed release"),
    pytest.param("signed", "osslsigncode, using:", 2,
                 "could not check: a signed release needs osslsigncode 2.9 or later, and this "
                 "machine has unknown (apt-get install -t bookworm-backports osslsigncode",
                 id="a version it does not say, a signed release"),
    pytest.param("signed", None, 2,
                 "could not check: a signed release needs osslsigncode 2.9 or later (apt-get "
                 "install -t bookworm-backports osslsigncode",
                 id="none, a signed release"),
    pytest.param("unsigned", "osslsigncode 2.5, using:", 0, "reproduced",
                 id="2.5, an unsigned release"),
])
def test_osslsigncode_2_9_checks_a_signed_release(downloads, tmp_path, which, says, status,
                                                   verdict):
    if says:
        path = old_osslsigncode(str(tmp_path / "old"), says) + os.pathsep + os.environ["PATH"]
    else:
        path = str(machine_without(tmp_path / "bin", ("osslsigncode",)))
    verified = verify(downloads[which], tree=downloads["history"],
                      env=dict(os.environ, PATH=path))
    assert verified.returncode == status, verified.stdout
    assert verdict in verified.stdout.splitlines()[-1], verified.stdout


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


# A stand-in for cmake, first on PATH: it writes the environment it was
# given, prints the file VERIFY_TEST_SAYS names, where one does, and where
# asked starts a child and waits for it, as a build waits for its
# compilers; then it fails.
FAKE_CMAKE = """#!/bin/sh
env >"$VERIFY_TEST_OUT/env"
[ -z "$VERIFY_TEST_SAYS" ] || cat "$VERIFY_TEST_SAYS"
if [ -n "$VERIFY_TEST_WAIT" ]; then
  sleep 600 &
  echo $! >"$VERIFY_TEST_OUT/child.new" && mv "$VERIFY_TEST_OUT/child.new" "$VERIFY_TEST_OUT/child"
  wait
fi
exit 1
"""


@pytest.fixture
def fake_cmake(tmp_path):
    """The environment that runs verify-release with the stand-in cmake,
    temporary files in scratch, and the stand-in's output in out."""
    for name in ("fake", "out", "scratch"):
        (tmp_path / name).mkdir()
    (tmp_path / "fake" / "cmake").write_text(FAKE_CMAKE)
    (tmp_path / "fake" / "cmake").chmod(0o755)
    return dict(os.environ, PATH=str(tmp_path / "fake") + os.pathsep + os.environ["PATH"],
                TMPDIR=str(tmp_path / "scratch"), VERIFY_TEST_OUT=str(tmp_path / "out"))


def test_the_rebuild_takes_none_of_the_caller_s_settings(downloads, tmp_path, fake_cmake):
    """Neither the caller's signing, repository, time, git nor Python settings
    reach the rebuild; the record's time and repository do, and its
    temporary files go in the work folder, which goes with them."""
    env = dict(fake_cmake, SOURCE_DATE_EPOCH="1",
               GIT_DIR=os.path.join(downloads["moved-tag"], ".git"),
               GIT_CONFIG_PARAMETERS="'core.autocrlf=true'", PYTHONWARNINGS="ignore",
               VARKELIN_REPOSITORY_URL=OTHER_REPOSITORY, **downloads["signing"])
    verified = verify(downloads["unsigned"], tree=downloads["history"], env=env)
    assert verified.returncode == 2, verified.stdout
    assert "could not check: configuring the rebuild failed" in verified.stdout
    with open(tmp_path / "out" / "env") as f:
        given = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    assert [k for k in given if k.startswith(("VARKELIN_SIGN", "GIT_", "PYTHON"))] == []
    assert (given["SOURCE_DATE_EPOCH"], given["VARKELIN_REPOSITORY_URL"]) == (
        str(RELEASE_TIME), REPOSITORY)
    assert re.fullmatch(re.escape(str(tmp_path / "scratch")) + r"/verify-release-[^/]+/tmp",
                        given["TMPDIR"]), given["TMPDIR"]
    assert list((tmp_path / "scratch").iterdir()) == []


HOSTILE_BUILD = "".join("line %d \x1b[31mred\x1b[0m\n::error::%d\n" % (n, n) for n in range(2500))


# (what the failing build prints, the last lines of the check's output): of
# 5000 lines with escape bytes and workflow commands, the last 20, quoted
# and escaped, then the verdict; of none, the verdict alone.
@pytest.mark.parametrize("said, last", [
    (HOSTILE_BUILD, ["configuring the rebuild: the last lines of its output:"] +
     [line for n in range(2490, 2500) for line in ("  > line %d \\x1b[31mred\\x1b[0m" % n,
                                                   "  > ::error::%d" % n)]),
    ("", ["repository: this clone has no origin to compare it with: judge it yourself whether "
          "that is the project's"]),
], ids=["5000 hostile lines", "nothing"])
def test_a_failed_rebuild_s_output_is_bounded_and_escaped(downloads, tmp_path, fake_cmake, said,
                                                          last):
    (tmp_path / "said").write_text(said)
    verified = verify(downloads["unsigned"], tree=downloads["history"],
                      env=dict(fake_cmake, VERIFY_TEST_SAYS=str(tmp_path / "said")))
    assert verified.returncode == 2, verified.stdout
    assert verified.stdout.splitlines()[-len(last) - 1:] == last + [
        "could not check: configuring the rebuild failed (exit status 1)"]
    assert_nothing_raw(verified.stdout + verified.stderr)


def gone(pid):
    """Whether the process has ended (a zombie no one has reaped has)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def test_a_stop_ends_the_whole_rebuild(downloads, tmp_path, fake_cmake):
    """Stopped while the build waits for a child of its own, the child ends
    too: the whole build's process group is stopped, not the build alone."""
    env = interpreter_first(dict(fake_cmake, VERIFY_TEST_WAIT="1"), str(tmp_path / "bin"))
    running = subprocess.Popen([os.path.join(downloads["history"], "scripts", "verify-release"),
                                downloads["unsigned"]], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
    started = tmp_path / "out" / "child"
    for _ in range(1200):
        if started.exists() or running.poll() is not None:
            break
        time.sleep(0.1)
    assert started.exists(), running.communicate()[0]
    child = int(started.read_text())
    try:
        running.send_signal(signal.SIGTERM)
        printed = running.communicate(timeout=120)[0]
        assert running.returncode == 128 + signal.SIGTERM, printed
        assert gone(child), "the build's child %d outlived the stop" % child
    finally:
        if not gone(child):
            os.kill(child, signal.SIGKILL)


def test_a_file_no_package_owns_is_named_unknown(tmp_path):
    """The record names what dpkg cannot place, rather than leave it out."""
    cmake = os.path.realpath(shutil.which("cmake"))
    own = tmp_path / "own-cmake"
    shutil.copyfile(cmake, own)
    lines = record.owning_packages([cmake, str(own)])
    assert " %s (unknown)" % own in lines, lines
    assert [line for line in lines if line.startswith(" cmake (= ")], lines


# A handed-on release, taken whole as the sign and publish steps take it:
# (what to change in a copy of the unsigned release, what the refusal says,
# None where it is taken).
@pytest.mark.parametrize("change, says", [
    (None, None),
    (both(removed(*MANIFESTS), lines_of_sums(lambda line: not line.rstrip().endswith(tuple(MANIFESTS)))),
     None),
    (removed("varkelin.exe"), "SHA256SUMS lists varkelin.exe, which .* lacks"),
    (both(removed("varkelin.exe"), lines_of_sums(lambda line: "varkelin.exe" not in line)),
     "lacks varkelin.exe, which a release holds"),
    (both(removed("varkelin.json"), lines_of_sums(lambda line: "varkelin.json" not in line)),
     "lacks varkelin.json, which a release holds"),
    (with_the_bundle, "holds varkelin-%s.sigstore.json, which no release of" % VERSION),
], ids=["whole", "without manifests", "a listed file missing", "no loose exe",
        "three manifests of four", "the attestation's bundle"])
def test_a_handed_on_release_is_whole(downloads, tmp_path, change, says):
    taken = shutil.copytree(downloads["unsigned"], str(tmp_path / "release"))
    if change:
        change(taken, downloads)
    (tmp_path / "copies").mkdir()
    if says is None:
        release_folder.take(taken, str(tmp_path / "copies"), whole=True)
    else:
        with pytest.raises(Unreleasable, match=says):
            release_folder.take(taken, str(tmp_path / "copies"), whole=True)


def test_a_file_that_grows_as_it_is_read(tmp_path, monkeypatch):
    """A file that is larger when read than when measured is refused at the
    bound all the same."""
    path = tmp_path / "varkelin.exe"
    path.write_bytes(bytes(8 * 1024 * 1024 + 1))
    measured = os.fstat
    monkeypatch.setattr(os, "fstat", lambda fd: os.stat_result(
        measured(fd)[:6] + (1,) + measured(fd)[7:]))
    with pytest.raises(Unreleasable, match="varkelin.exe grows past 8 MiB as it is read"):
        release_folder.copy(str(path), str(tmp_path / "copy"))
