# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""The build record, varkelin-VERSION.buildinfo: what made the release, in
"Key: value" lines: the version, the commit, the time the entries carry,
the repository (where the release has manifests), the build machine's OS
release, the SHA-256 of the unsigned exe, and Build-Packages, the exact
versions of the Debian packages whose files made the exe and the zip: those
dpkg says own the compiler the build used, its cc1plus, assembler and
linker, the C runtime's headers and libraries it resolves, the resource
compiler, CMake and this Python. What dpkg cannot place is named unknown,
never guessed. A signed release's record ends with a Signed-With line
naming the osslsigncode that signed it.

Written here; read back, as strictly as it is written, by verify, and
compared with this machine's packages."""
import os
import re
import shutil
import subprocess
import sys

from . import Unreleasable, shown, source, written_lines
from .archive import EARLIEST
from .facts import REPOSITORY, VERSION
from .sums import sha256


def toolchain_files(tools):
    """The files of the toolchain that made the exe: the compiler and what
    it runs and links, the headers it includes, and the other programs."""
    found = []
    compiler = tools.get("compiler")
    if compiler:
        def ask(*question):
            answer = subprocess.run([compiler] + list(question), capture_output=True, text=True)
            return answer.stdout.strip() if answer.returncode == 0 else None
        found += [shutil.which(compiler) or compiler]
        found += [ask("-print-prog-name=" + name) for name in ("cc1plus", "as", "ld")]
        found += [ask("-print-libgcc-file-name")]
        found += [ask("-print-file-name=" + name)
                  for name in ("libstdc++.a", "libkernel32.a", "libmsvcrt.a", "crt2.o")]
        included = subprocess.run([compiler, "-E", "-H", "-x", "c++", "-", "-o", os.devnull],
                                  input="#include <windows.h>\n#include <stdio.h>\n",
                                  capture_output=True, text=True).stderr
        found += re.findall(r"^\. (\S+)$", included, re.M)
    for name in ("rc_compiler", "cmake"):
        if tools.get(name):
            found.append(shutil.which(tools[name]) or tools[name])
    found.append(sys.executable)
    return sorted({os.path.realpath(path) for path in found if path})


def owning_packages(paths):
    """Lines " PACKAGE (= VERSION)" for the Debian packages that own the
    files, and " PATH (unknown)" for a file no package owns."""
    if shutil.which("dpkg-query") is None:
        return [" unknown (no dpkg on the build machine)"]
    owners = {}
    for path in paths:
        # /bin and /usr/bin are one folder on a merged-/usr system, and dpkg
        # may know a file under either.
        for name in (path, re.sub(r"^/usr/(bin|sbin|lib)/", r"/\1/", path)):
            found = subprocess.run(["dpkg-query", "-S", name], capture_output=True, text=True)
            if found.returncode == 0:
                owners[path] = found.stdout.split(":", 1)[0].split(",")[0].strip()
                break
    lines = []
    for package in sorted(set(owners.values())):
        version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                                 capture_output=True, text=True).stdout.strip()
        lines.append(" %s (= %s)" % (package, version or "unknown"))
    return lines + [" %s (unknown)" % path for path in paths if path not in owners]


def os_release():
    try:
        with open("/etc/os-release") as f:
            fields = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    except OSError:
        return "unknown"
    return fields.get("PRETTY_NAME", "unknown").strip('"')


def signed_with_line(version):
    """The line a signed release's record ends with: the osslsigncode
    version that signed it."""
    return "Signed-With: osslsigncode %s\n" % version


def write(path, version, seconds, url, unsigned, tools, signed_with, kept=None):
    """The build record, or the record kept (a signing step re-making a
    checked release elsewhere), as it is; a signed release's ends with the
    osslsigncode that signed it (signed_with, its version)."""
    if kept:
        with open(kept) as f:
            text = f.read()
    else:
        digest = sha256(unsigned)
        lines = ["Format: 1", "Source: varkelin", "Version: " + version,
                 "Commit: " + source.commit(), "Time: %d" % seconds]
        lines += ["Repository: " + url] if url else []
        lines += ["Build-OS: " + os_release(), "Exe-SHA256: " + digest, "Build-Packages:"]
        lines += owning_packages(toolchain_files(tools))
        text = "\n".join(lines) + "\n"
    if signed_with:
        text += signed_with_line(signed_with)
    with open(path, "w") as f:
        f.write(text)


# The lines before Build-Packages, in the order written: each key, what its
# value may be, and whether a record may leave it out.
COMMIT = re.compile(r"[0-9a-f]{40}|unknown")
HEAD = [("Format", re.compile("1"), False), ("Source", re.compile("varkelin"), False),
        ("Version", VERSION, False), ("Commit", COMMIT, False),
        ("Time", re.compile(r"[0-9]{1,10}"), False), ("Repository", REPOSITORY, True),
        ("Build-OS", re.compile(r"[^\x00-\x1f\x7f]{1,200}"), False),
        ("Exe-SHA256", re.compile(r"[0-9a-f]{64}"), False)]
# A package as Debian names it and versions it; a file no package owns; or
# a machine without dpkg.
PACKAGE = re.compile(r" ([a-z0-9][a-z0-9+.-]*) \(= ([A-Za-z0-9.+~:-]+)\)")
UNOWNED = re.compile(r" (/[A-Za-z0-9._+/-]+) \(unknown\)| unknown \(no dpkg on the build machine\)")
SIGNED_WITH = re.compile(r"Signed-With: osslsigncode ([0-9A-Za-z.+~-]+)")
# Far more than a toolchain has (the release names some ten).
MOST_PACKAGES = 200
# The times a zip entry can hold.
TIMES = range(EARLIEST, 4354819200)


class Record:
    """A build record's values, by key; its packages as [(name, version)],
    and the osslsigncode version that signed the release, or None."""

    def __init__(self, fields, packages, signed_with):
        self.fields, self.packages, self.signed_with = fields, packages, signed_with

    def __getitem__(self, key):
        return self.fields.get(key)


def read(data):
    """The record in data (bytes), read as write() writes it: the keys in
    their order, each once, each value of its form, at most MOST_PACKAGES
    package lines. Raises Unreleasable for anything else."""
    lines = written_lines(data, "the build record") + [None]
    fields, at = {}, 0

    def unwritten(what):
        return Unreleasable("the build record's line %d is %s, where %s belongs"
                            % (at + 1, shown(lines[at]) if lines[at] is not None else "missing",
                               what))
    for key, form, optional in HEAD:
        line = lines[at]
        if line is not None and line.startswith(key + ": "):
            value = line[len(key) + 2:]
            if not form.fullmatch(value):
                raise Unreleasable("the build record's %s is not one the release writes: %s"
                                   % (key, shown(value)))
            fields[key] = value
            at += 1
        elif not optional:
            raise unwritten("its %s line" % key)
    if int(fields["Time"]) not in TIMES:
        raise Unreleasable("the build record's Time, %s, is not a time a zip can hold"
                           % fields["Time"])
    if lines[at] != "Build-Packages:":
        raise unwritten("its Build-Packages line")
    at += 1
    packages, listed = [], 0
    while lines[at] is not None and lines[at].startswith(" "):
        found = PACKAGE.fullmatch(lines[at])
        if not found and not UNOWNED.fullmatch(lines[at]):
            raise unwritten("a package")
        if found:
            packages.append(found.groups())
        at, listed = at + 1, listed + 1
        if listed > MOST_PACKAGES:
            raise Unreleasable("the build record names more than %d packages" % MOST_PACKAGES)
    signed_with = None
    if lines[at] is not None and lines[at].startswith("Signed-With: "):
        found = SIGNED_WITH.fullmatch(lines[at])
        if not found:
            raise unwritten("the osslsigncode that signed it")
        signed_with = found.group(1)
        at += 1
    if lines[at] is not None:
        raise unwritten("the end of the record")
    return Record(fields, packages, signed_with)


def toolchain_differences(packages):
    """Each recorded package whose version differs on this machine, asked
    of dpkg in one call. The names are of read()'s form, which begins with
    a letter or digit: none reads as an option."""
    if shutil.which("dpkg-query") is None:
        return ["this machine has no dpkg to compare the packages with"]
    here = subprocess.run(["dpkg-query", "-W", "-f=${Package} ${Version}\\n"] +
                          [name for name, _ in packages], capture_output=True, text=True)
    installed = dict(line.split(" ", 1) for line in here.stdout.splitlines() if " " in line)
    return ["%s: %s in the record, %s here" % (name, recorded, installed.get(name) or
                                                "not installed")
            for name, recorded in sorted(packages) if installed.get(name) != recorded]
