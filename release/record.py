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

Written here, read back by verify, and compared with this machine's
packages."""
import os
import re
import shutil
import subprocess
import sys

from . import source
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
        text += "Signed-With: osslsigncode %s\n" % signed_with
    with open(path, "w") as f:
        f.write(text)


def read(path):
    """The record's fields, and its packages as {name: version}."""
    fields, packages, in_packages = {}, {}, False
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith(" ") and in_packages:
                words = line.split()
                if len(words) == 3 and words[1] == "(=":
                    packages[words[0]] = words[2].rstrip(")")
                continue
            key, _, value = line.partition(": ")
            in_packages = line == "Build-Packages:"
            fields[key] = value
    return fields, packages


def toolchain_differences(packages):
    """Each recorded package whose version differs on this machine."""
    if shutil.which("dpkg-query") is None:
        return ["this machine has no dpkg to compare the packages with"]
    found = []
    for name, recorded in sorted(packages.items()):
        here = subprocess.run(["dpkg-query", "-W", "-f=${Version}", name],
                              capture_output=True, text=True)
        version = here.stdout.strip() if here.returncode == 0 else ""
        if version != recorded:
            found.append("%s: %s in the record, %s here" % (name, recorded,
                                                           version or "not installed"))
    return found
