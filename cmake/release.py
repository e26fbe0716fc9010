#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Makes the release:
    release.py [--compiler CXX --rc-compiler RC --cmake CMAKE] OUT_DIR VERSION
               PROGRAM FILE...

Writes OUT_DIR/varkelin-VERSION-win32.zip holding PROGRAM and the FILEs (by
their base names, in that order), a copy of PROGRAM beside it, the build
record varkelin-VERSION.buildinfo, and OUT_DIR/SHA256SUMS covering every
other file it wrote, in the form `sha256sum -c` reads.

The build record says what made the release, in "Key: value" lines: the
version, the commit, the time the entries carry, the repository (where
VARKELIN_REPOSITORY_URL is set), the build machine's OS release, the SHA-256
of the unsigned exe, and Build-Packages, the exact versions of the Debian
packages whose files made the exe and the zip: those dpkg says own the
compiler the build used (--compiler), its cc1plus, assembler and linker, the
C runtime's headers and libraries it resolves, the resource compiler, CMake
and this Python. The build passes those programs; what dpkg cannot place is
named unknown, never guessed. Where VARKELIN_BUILDINFO names a record (a
signing step re-making a checked release elsewhere), that record is kept as
it is, and signing adds only a Signed-With line naming osslsigncode's
version.

Where VARKELIN_REPOSITORY_URL names the project's public repository
(https://github.com/OWNER/NAME), it also writes the package manifests that
describe the zip as that repository's release for the tag vVERSION will
serve it: the three files of a winget manifest (version, default locale,
installer; ManifestVersion 1.12.0, the newest the community repository
accepts) and a Scoop manifest, varkelin.json. They are written from the
files just made, so that their hashes are the zip's.

All or nothing: OUT_DIR is the release's own folder. Whatever an earlier
run left there goes first, the release is made in a new folder beside it,
and that folder becomes OUT_DIR only once every step has succeeded; a
failure exits with a message that names the step, and leaves no OUT_DIR.

Where VARKELIN_SIGN_CERT and VARKELIN_SIGN_KEY name a PEM code-signing
certificate (with its chain) and its private key, the program is signed
with osslsigncode (SHA-256) before it is zipped, and its signature is also
written on its own beside it, as PROGRAM.p7s (DER), for anyone to attach to
a rebuild of the same source. The key is either:
- a PKCS#11 URI (pkcs11:token=...;object=...), for a key that never leaves
  its hardware token, network HSM or cloud key service:
  VARKELIN_SIGN_PKCS11_MODULE names the module that reaches it, and
  VARKELIN_SIGN_PIN_FILE a file holding the PIN, where it needs one. The
  PIN goes to osslsigncode in that file, never on a command line, and a URI
  that carries it (pin-value) is refused;
- or a PEM file holding the key itself, which the tests use with a
  throwaway key; no public certificate authority issues a code-signing
  certificate for a key kept in a file.
The signing time is the entries' time, so that signing with an RSA key
gives the same bytes every time, from a token as from a file. The
signature carries no timestamp unless VARKELIN_SIGN_TSA names an RFC 3161
timestamp server; a real release would use one, and then its detached
signature is the one to publish, as the signed bytes can no longer be made
again.

The archive's bytes depend only on the files' contents: every entry has the
same timestamp (in UTC), the same permissions and no extra fields, and
entries are stored, not compressed, so that no zlib version can change the
output. The timestamp is SOURCE_DATE_EPOCH if set, else the time of the
commit the source comes from: in a source archive made by git archive, the
time recorded in commit-time beside this script; in a git checkout, the
last commit's, from git. With no time to be had it stops rather than guess
one: a guessed time would give other bytes, and a download that fails its
check.
"""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(HERE)
EARLIEST = 315532800  # 1980-01-01, the earliest time a zip entry can hold
PACKAGE = "VarkelinDevelopers.Varkelin"  # winget's PackageIdentifier, Publisher.Name
WINGET_VERSION = "1.12.0"
# The winget manifest's files by kind (ManifestType), and the Scoop one.
WINGET_FILES = {"version": PACKAGE + ".yaml", "defaultLocale": PACKAGE + ".locale.en-US.yaml",
                "installer": PACKAGE + ".installer.yaml"}
SCOOP_FILE = "varkelin.json"
DESCRIPTION = ("Prints the system-wide memory commitment counters that Windows reports: "
               "available pages, committed pages, commit limit and peak commitment.")


def buildinfo_name(version):
    return "varkelin-%s.buildinfo" % version


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def check_sums(folder):
    """folder's SHA256SUMS, as this script writes it, against the files
    beside it: the names it lists, in order, and what `sha256sum -c` would
    find wrong, with the files it does not list:
    {"missing": [...], "differ": [...], "unlisted": [...]}."""
    with open(os.path.join(folder, "SHA256SUMS")) as f:
        lines = [line.rstrip("\n").split("  ", 1) for line in f]
    listed = [name for _, name in lines]
    missing = [name for name in listed if not os.path.isfile(os.path.join(folder, name))]
    problems = {
        "missing": missing,
        "differ": [name for digest, name in lines
                   if name not in missing and sha256(os.path.join(folder, name)) != digest],
        "unlisted": sorted(set(os.listdir(folder)) - set(listed) - {"SHA256SUMS"}),
    }
    return listed, problems


def first_difference(first, second):
    """The first offset at which two byte strings differ."""
    return next((i for i, (a, b) in enumerate(zip(first, second)) if a != b),
                min(len(first), len(second)))


def tag(version):
    """The release's tag: the release workflow publishes only this tag."""
    return "v" + version


def zip_name(version):
    return "varkelin-%s-win32.zip" % version


def attestation_name(version):
    """The bundle of the one attestation that covers every file SHA256SUMS
    lists, published beside them."""
    return "varkelin-%s.sigstore.json" % version


def download_url(repository, version, name):
    """Where the repository's release of the version serves the file."""
    return "%s/releases/download/%s/%s" % (repository, tag(version), name)


def recorded(name):
    """What git archive wrote into the file beside this script, or None where
    it still holds the placeholder (a checkout)."""
    try:
        with open(os.path.join(HERE, name)) as f:
            value = "".join(line.strip() for line in f if not line.startswith("#"))
    except FileNotFoundError:
        return None
    return None if value.startswith("$Format:") else value


def recorded_time():
    """The commit time git archive wrote into commit-time, or None where the
    line is still the placeholder (a checkout)."""
    value = recorded("commit-time")
    return int(value) if value and value.isdigit() else None


def timestamp():
    """Seconds since 1970 (UTC) for every entry; exits when there are none."""
    if "SOURCE_DATE_EPOCH" in os.environ:
        try:
            return int(os.environ["SOURCE_DATE_EPOCH"])
        except ValueError:
            sys.exit("release.py: SOURCE_DATE_EPOCH=%r is not a number of seconds"
                     % os.environ["SOURCE_DATE_EPOCH"])
    # The record comes before git: an archive unpacked inside another git
    # work tree would get that tree's time from git.
    recorded = recorded_time()
    if recorded is not None:
        return recorded
    try:
        out = subprocess.run(["git", "-C", SOURCE_DIR, "log", "-1", "--format=%ct"],
                             capture_output=True, text=True, check=True).stdout
        return int(out)
    except (OSError, subprocess.CalledProcessError, ValueError):
        sys.exit("release.py: cannot tell the time of the last commit of %s (it is neither a "
                 "git checkout, with git installed, nor an archive made by git archive); set "
                 "SOURCE_DATE_EPOCH to that time" % SOURCE_DIR)


def signing_options():
    """osslsigncode's options for the certificate and key the environment
    names, or None for an unsigned release. Exits on a setting that cannot
    work, before anything is made."""
    cert = os.environ.get("VARKELIN_SIGN_CERT")
    key = os.environ.get("VARKELIN_SIGN_KEY")
    if not cert and not key:
        return None
    if not cert or not key:
        sys.exit("release.py: set both VARKELIN_SIGN_CERT and VARKELIN_SIGN_KEY, or neither")
    if not os.path.isfile(cert):
        sys.exit("release.py: the certificate VARKELIN_SIGN_CERT=%r is not a file" % cert)
    # Checked first, and the key not repeated in any message after: a URI
    # that carries the PIN must not show it.
    if "pin-value" in key.lower():
        sys.exit("release.py: VARKELIN_SIGN_KEY carries the token's PIN (pin-value); take it "
                 "out, and put the PIN in a file named by VARKELIN_SIGN_PIN_FILE instead, so "
                 "that it appears on no command line")
    options = ["-certs", cert, "-key", key]
    if not key.startswith("pkcs11:"):
        if not os.path.isfile(key):
            sys.exit("release.py: VARKELIN_SIGN_KEY is neither a key file nor a pkcs11: URI")
        return options
    module = os.environ.get("VARKELIN_SIGN_PKCS11_MODULE")
    if not module:
        sys.exit("release.py: a pkcs11: key needs VARKELIN_SIGN_PKCS11_MODULE, the PKCS#11 "
                 "module that reaches the token")
    if not os.path.isfile(module):
        sys.exit("release.py: the PKCS#11 module VARKELIN_SIGN_PKCS11_MODULE=%r is not a file"
                 % module)
    options[0:0] = ["-pkcs11module", module]
    pin = os.environ.get("VARKELIN_SIGN_PIN_FILE")
    if pin:
        if not os.path.isfile(pin):
            sys.exit("release.py: the PIN file VARKELIN_SIGN_PIN_FILE=%r is not a file" % pin)
        options += ["-readpass", pin]
    return options


def sign(options, unsigned, program, seconds):
    """Writes the signed program and its detached signature; returns the
    signature's path."""
    tool = shutil.which("osslsigncode")
    if tool is None:
        sys.exit("release.py: signing needs osslsigncode (apt-get install osslsigncode)")
    signature = program + ".p7s"
    command = [tool, "sign"] + options + ["-h", "sha256", "-time", str(seconds)]
    if os.environ.get("VARKELIN_SIGN_TSA"):
        command += ["-ts", os.environ["VARKELIN_SIGN_TSA"]]
    command += ["-in", unsigned, "-out", program]
    for step in (command, [tool, "extract-signature", "-in", program, "-out", signature]):
        result = subprocess.run(step, capture_output=True, text=True)
        if result.returncode != 0:
            sys.exit("release.py: osslsigncode %s failed:\n%s"
                     % (step[1], (result.stdout + result.stderr).strip()))
    return signature


def repository_url():
    """The project's repository, from VARKELIN_REPOSITORY_URL, or None."""
    url = os.environ.get("VARKELIN_REPOSITORY_URL")
    if not url:
        return None
    if not re.fullmatch(r"https://github\.com/[A-Za-z0-9-]+/[A-Za-z0-9._-]+", url):
        sys.exit("release.py: VARKELIN_REPOSITORY_URL=%r is not https://github.com/OWNER/NAME, "
                 "the repository whose releases serve the downloads" % url)
    return url


def yaml(value, indent=""):
    """A mapping as YAML lines. Every string is double-quoted, so that YAML
    reads each as the string it is, never as a number or a date."""
    lines = []
    for key, item in value.items():
        if isinstance(item, dict):
            lines += ["%s%s:" % (indent, key)] + yaml(item, indent + "  ")
        elif isinstance(item, list):
            lines.append("%s%s:" % (indent, key))
            for element in item:
                if isinstance(element, dict):
                    nested = yaml(element, indent + "    ")
                    lines += [indent + "  - " + nested[0].lstrip()] + nested[1:]
                else:
                    lines.append("%s  - %s" % (indent, json.dumps(element)))
        else:
            lines.append("%s%s: %s" % (indent, key, json.dumps(item)))
    return lines


def write_winget(folder, kind, schema, fields):
    """One file of the winget manifest, first line naming its schema."""
    path = os.path.join(folder, WINGET_FILES[kind])
    fields = dict([("PackageIdentifier", PACKAGE)] + list(fields.items()) +
                  [("ManifestType", kind), ("ManifestVersion", WINGET_VERSION)])
    with open(path, "w") as f:
        f.write("# yaml-language-server: $schema=https://aka.ms/winget-manifest.%s.%s.schema.json"
                "\n\n" % (schema, WINGET_VERSION))
        f.write("\n".join(yaml(fields)) + "\n")
    return path


def write_manifests(folder, url, version, archive, seconds):
    """The winget and Scoop manifests for the zip at archive; returns their
    paths."""
    owner = url.rsplit("/", 1)[0]
    version_tag = tag(version)
    name = os.path.basename(archive)
    digest = sha256(archive)
    download = download_url(url, version, name)
    paths = [
        write_winget(folder, "version", "version", {"PackageVersion": version,
                                                    "DefaultLocale": "en-US"}),
        write_winget(folder, "defaultLocale", "defaultlocale", {
            "PackageVersion": version, "PackageLocale": "en-US",
            "Publisher": "Varkelin developers", "PublisherUrl": owner,
            "PublisherSupportUrl": url + "/issues", "PackageName": "varkelin",
            "PackageUrl": url, "License": "MIT",
            "LicenseUrl": "%s/blob/%s/LICENSE" % (url, version_tag),
            "ShortDescription": DESCRIPTION,
            "Description": DESCRIPTION + " It asks the NT system-information service for "
            "information class 123 and prints the four 32-bit counters in hexadecimal. It exits "
            "with status 1 on every path, by design: scripts read its output, not its status.",
            "Moniker": "varkelin", "Tags": ["memory", "commit-limit", "pagefile", "console"],
            "ReleaseNotesUrl": "%s/releases/tag/%s" % (url, version_tag),
            "Documentations": [{"DocumentLabel": "README",
                                "DocumentUrl": "%s/blob/%s/README.md" % (url, version_tag)}]}),
        write_winget(folder, "installer", "installer", {
            "PackageVersion": version, "InstallerType": "zip", "NestedInstallerType": "portable",
            "NestedInstallerFiles": [{"RelativeFilePath": "varkelin.exe",
                                      "PortableCommandAlias": "varkelin"}],
            # A zip's date, like the entries' times, in UTC.
            "ReleaseDate": time.strftime("%Y-%m-%d", time.gmtime(seconds)),
            # The x86 package is served to x64 and arm64 machines too.
            "Installers": [{"Architecture": "x86", "InstallerUrl": download,
                            "InstallerSha256": digest.upper()}]}),
    ]
    # Scoop refuses a manifest with only a 32bit block on 64-bit Windows, so
    # url and hash are at the top level, where every architecture finds them.
    scoop = {
        "version": version, "description": DESCRIPTION, "homepage": url, "license": "MIT",
        "url": download, "hash": digest, "bin": "varkelin.exe",
        "checkver": {"github": url},
        "autoupdate": {"url": download_url(url, "$version", zip_name("$version")),
                       "hash": {"url": "$baseurl/SHA256SUMS"}},
    }
    paths.append(os.path.join(folder, SCOOP_FILE))
    with open(paths[-1], "w") as f:
        f.write(json.dumps(scoop, indent=4) + "\n")
    return paths


def commit():
    found = recorded("commit")
    if found:
        return found
    try:
        return subprocess.run(["git", "-C", SOURCE_DIR, "rev-parse", "HEAD"], capture_output=True,
                              text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def os_release():
    try:
        with open("/etc/os-release") as f:
            fields = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    except OSError:
        return "unknown"
    return fields.get("PRETTY_NAME", "unknown").strip('"')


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


def osslsigncode_version():
    shown = subprocess.run(["osslsigncode", "--version"], capture_output=True, text=True)
    words = (shown.stdout + shown.stderr).split()
    return words[1] if len(words) > 1 and words[0] == "osslsigncode" else "unknown"


def write_buildinfo(path, version, seconds, url, unsigned, tools, signed):
    """The build record, or the one VARKELIN_BUILDINFO names, kept as it is;
    a signed release's ends with the osslsigncode that signed it."""
    kept = os.environ.get("VARKELIN_BUILDINFO")
    if kept:
        with open(kept) as f:
            text = f.read()
    else:
        digest = sha256(unsigned)
        lines = ["Format: 1", "Source: varkelin", "Version: " + version,
                 "Commit: " + commit(), "Time: %d" % seconds]
        lines += ["Repository: " + url] if url else []
        lines += ["Build-OS: " + os_release(), "Exe-SHA256: " + digest, "Build-Packages:"]
        lines += owning_packages(toolchain_files(tools))
        text = "\n".join(lines) + "\n"
    if signed:
        text += "Signed-With: osslsigncode %s\n" % osslsigncode_version()
    with open(path, "w") as f:
        f.write(text)


def make(folder, version, files, seconds, options, url, tools):
    """Writes the release into folder, which is new and empty; with url, the
    package manifests too."""
    program = os.path.join(folder, os.path.basename(files[0]))
    if options:
        signature = sign(options, files[0], program, seconds)
    else:
        signature = None
        shutil.copyfile(files[0], program)

    # Zip times are wall-clock times without a zone; taking them in UTC keeps
    # them the same whatever TZ the archive is made under.
    when = time.gmtime(seconds)[:6]
    archive = os.path.join(folder, zip_name(version))
    with zipfile.ZipFile(archive, "w") as z:
        for path in [program] + files[1:]:
            entry = zipfile.ZipInfo(os.path.basename(path), date_time=when)
            # writestr takes the compression from the entry, not the archive.
            entry.compress_type = zipfile.ZIP_STORED
            entry.create_system = 3  # Unix, so that the permissions below apply
            entry.external_attr = 0o100644 << 16
            with open(path, "rb") as f:
                z.writestr(entry, f.read())

    manifests = []
    if url:
        manifests = write_manifests(folder, url, version, archive, seconds)
    else:
        print("release.py: wrote no winget or Scoop manifests (set VARKELIN_REPOSITORY_URL to "
              "the project's repository, https://github.com/OWNER/NAME, to have them)")
    record = os.path.join(folder, buildinfo_name(version))
    write_buildinfo(record, version, seconds, url, files[0], tools, bool(signature))

    with open(os.path.join(folder, "SHA256SUMS"), "w") as sums:
        for path in [archive, program] + ([signature] if signature else []) + manifests + [record]:
            sums.write("%s  %s\n" % (sha256(path), os.path.basename(path)))


def main():
    arguments, tools = sys.argv[1:], {}
    while arguments and arguments[0] in ("--compiler", "--rc-compiler", "--cmake"):
        tools[arguments[0][2:].replace("-", "_")] = arguments[1]
        arguments = arguments[2:]
    out_dir, version, files = os.path.abspath(arguments[0]), arguments[1], arguments[2:]
    # First of all, so that whatever fails below leaves no earlier release
    # looking like this run's.
    shutil.rmtree(out_dir, ignore_errors=True)
    # A zip cannot hold a time before 1980.
    seconds = max(timestamp(), EARLIEST)
    # Both settings are read, and refused, before anything is made.
    options = signing_options()
    url = repository_url()

    parent = os.path.dirname(out_dir)
    os.makedirs(parent, exist_ok=True)
    folder = tempfile.mkdtemp(prefix=".release-", dir=parent)
    try:
        make(folder, version, files, seconds, options, url, tools)
        os.rename(folder, out_dir)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("release.py: made %s, %s" % (out_dir, "signed" if options else
                                       "unsigned (set VARKELIN_SIGN_CERT and VARKELIN_SIGN_KEY "
                                       "to sign it)"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
