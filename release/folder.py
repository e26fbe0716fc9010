# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""A release folder that comes from outside: a user's download, or the
checked release one job of the workflow hands to the next. Every byte of it
is read as an attacker's.

Which release it is comes from its build record's name,
varkelin-VERSION.buildinfo; the folder may then hold only that release's
files (facts.release_names), each a regular file no larger than
facts.LARGEST, and SHA256SUMS must read as the release writes it: a line
per file, 64 lowercase hex digits, two spaces and the name of one of those
files, each once, covering every file the folder holds but itself and the
attestation's bundle. Each file is checked against its line as it is
copied, in chunks, into a folder of the caller's, opened without following
a link and without waiting on a FIFO; the caller uses those copies, never
the folder again.
"""
import hashlib
import os
import re
import stat

from . import Refusal, Unreleasable, record, shown, written_lines
from .facts import (LARGEST, MANIFESTS, PROGRAM, SUMS, VERSION, attestation_name, buildinfo_name,
                    release_names, zip_name)

SUM_LINE = re.compile(r"([0-9a-f]{64})  (.+)")
CHUNK = 65536


class Release:
    """What a folder holds, once read: the version, the files SHA256SUMS
    lists that the folder holds (copied into copies), those it lists that
    the folder lacks, whether it holds the attestation's bundle, and the
    SHA-256 of each file copied but the bundle, SHA256SUMS among them."""

    def __init__(self, version, present, missing, bundle, copies, digests):
        self.version, self.present, self.missing = version, present, missing
        self.bundle, self.copies, self.digests = bundle, copies, digests

    def path(self, name):
        return os.path.join(self.copies, name)

    def record(self):
        """The build record, read as strictly as it is written (record.py),
        and of the release's version."""
        with open(self.path(buildinfo_name(self.version)), "rb") as f:
            made = record.read(f.read())
        if made["Version"] != self.version:
            raise Unreleasable("the build record is of version %s, its file of %s"
                               % (made["Version"], self.version))
        return made


def copy(path, out, name=None):
    """Copies the file at path to out, refusing anything but a regular file
    no larger than LARGEST; returns its SHA-256. name: what to call it in a
    refusal (its base name unless given)."""
    name = shown(name or os.path.basename(path))
    try:
        source = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as error:
        raise Unreleasable("%s cannot be opened as a file: %s" % (name, error.strerror))
    kind = os.fstat(source)
    if not stat.S_ISREG(kind.st_mode):
        os.close(source)
        raise Unreleasable("%s is not a regular file (a link, a FIFO or a folder)" % name)
    with os.fdopen(source, "rb") as f:
        if kind.st_size > LARGEST:
            raise Unreleasable("%s is %d bytes, more than any release file (%d MiB)"
                               % (name, kind.st_size, LARGEST // 1024 // 1024))
        digest, size = hashlib.sha256(), 0
        with open(out, "wb") as written:
            while True:
                chunk = f.read(CHUNK)
                if not chunk:
                    break
                size += len(chunk)
                if size > LARGEST:
                    raise Unreleasable("%s grows past %d MiB as it is read"
                                       % (name, LARGEST // 1024 // 1024))
                digest.update(chunk)
                written.write(chunk)
    return digest.hexdigest()


def parse_sums(data, listable):
    """SHA256SUMS's lines as {name: digest}, refusing any line the release
    does not write."""
    sums = {}
    for number, line in enumerate(written_lines(data, SUMS), 1):
        found = SUM_LINE.fullmatch(line)
        if not found or found.group(2) not in listable:
            raise Unreleasable("SHA256SUMS line %d is not a hash, two spaces and the name of "
                               "one of the release's files: %s" % (number, shown(line)))
        if found.group(2) in sums:
            raise Unreleasable("SHA256SUMS lists %s twice (line %d)" % (found.group(2), number))
        sums[found.group(2)] = found.group(1)
    return sums


def take(folder, into, whole=False):
    """The release in folder, its files checked and copied into into (an
    empty folder). Raises Unreleasable for what no release holds, and
    Refusal for a folder that holds too little to tell. whole: the folder
    must hold every file SHA256SUMS lists, and every file a release must
    have (zip, exe, record, and the manifests all or none), and not yet the
    bundle: a checked release, handed on."""
    try:
        entries = os.listdir(folder)
    except OSError as error:
        raise Refusal("cannot read the folder %s: %s" % (shown(folder), error.strerror))
    records = [name for name in entries if name.startswith("varkelin-") and
               name.endswith(".buildinfo")]
    if not records:
        raise Refusal("%s holds no build record (varkelin-VERSION.buildinfo)" % shown(folder))
    version = records[0][len("varkelin-"):-len(".buildinfo")]
    if len(records) > 1 or not VERSION.fullmatch(version):
        raise Unreleasable("%s holds %s, not one release's build record"
                           % (shown(folder), ", ".join(shown(n) for n in sorted(records))))
    names = release_names(version) - ({attestation_name(version)} if whole else set())
    strange = sorted(name for name in entries if name not in names)
    if strange:
        raise Unreleasable("the folder holds %s, which no release of %s holds"
                           % (", ".join(shown(n) for n in strange), version))
    if SUMS not in entries:
        raise Refusal("%s holds no SHA256SUMS" % shown(folder))

    digests = {SUMS: copy(os.path.join(folder, SUMS), os.path.join(into, SUMS))}
    with open(os.path.join(into, SUMS), "rb") as f:
        sums = parse_sums(f.read(), names - {SUMS, attestation_name(version)})
    unlisted = sorted(name for name in entries if name not in sums and
                      name not in (SUMS, attestation_name(version)))
    if unlisted:
        raise Unreleasable("the folder holds %s, which SHA256SUMS does not list"
                           % ", ".join(unlisted))
    present = [name for name in sums if name in entries]
    missing = [name for name in sums if name not in entries]
    for name in present:
        digests[name] = copy(os.path.join(folder, name), os.path.join(into, name))
        if digests[name] != sums[name]:
            raise Unreleasable("%s does not match its line in SHA256SUMS" % name)
    bundle = attestation_name(version) in entries
    if bundle:
        copy(os.path.join(folder, attestation_name(version)),
             os.path.join(into, attestation_name(version)))
    if whole:
        if missing:
            raise Unreleasable("SHA256SUMS lists %s, which %s lacks"
                               % (", ".join(missing), shown(folder)))
        lacking = [name for name in (zip_name(version), PROGRAM, buildinfo_name(version))
                   if name not in present]
        manifests = [name for name in MANIFESTS if name in present]
        if manifests and len(manifests) < len(MANIFESTS):
            lacking += [name for name in MANIFESTS if name not in present]
        if lacking:
            raise Unreleasable("%s lacks %s, which a release holds"
                               % (shown(folder), ", ".join(lacking)))
    return Release(version, present, missing, bundle, into, digests)
