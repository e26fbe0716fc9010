#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Runs scripts/check in a scratch copy of the tree, with a stand-in for
every command it runs (cmake, ctest, dpkg-query, dpkg, npm, apt-get,
apt-cache, sudo, mount, and the copy's own tests/wine-run) and a scratch
folder for the kernel's binfmt_misc, so that it changes nothing on the
machine, and checks what it does: every preset of CMakePresets.json
configured, built and tested; a non-zero exit when a preset's tests fail,
or, under CI, when any was skipped; the missing packages, and only those,
installed; where the machine runs no 32-bit programs, qemu-i386 registered
for them, or, where binfmt_misc cannot be written, a stop before anything is
installed.

usage: checkscript.py SOURCE_DIR
"""
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile

from outcome import summarise

BINFMT = "/proc/sys/fs/binfmt_misc"

# Each stand-in appends its command line to $LOG. What they answer is set by
# the case's environment: MISSING (packages dpkg-query does not find),
# FAIL_PRESET and SKIP_PRESET (a preset whose tests fail, or report a
# skipped test), PROBE (the exit status of wine-run --probe until a handler
# has been registered in the scratch binfmt_misc, $BINFMT).
STANDINS = {
    "cmake": "",
    "ctest": """
while [ $# -gt 0 ]; do
  case $1 in --preset) preset=$2; shift ;; --output-log) log=$2; shift ;; esac
  shift
done
mkdir -p "$(dirname "$log")"
if [ "$preset" = "${SKIP_PRESET-}" ]; then
  echo "1/1 Test #1: something ...   Skipped" >"$log"
  echo "  1 - something (Skipped)" >>"$log"
else
  : >"$log"
fi
[ "$preset" != "${FAIL_PRESET-}" ]
""",
    "dpkg-query": """
for package; do :; done
case " ${MISSING-} " in *" $package "*) exit 1 ;; esac
case $2 in *Version*) echo 1:10.0+ds-1 ;; *) printf 'install ok installed' ;; esac
""",
    "dpkg": """
case $1 in
  --print-foreign-architectures) echo i386 ;;
  --compare-versions) exec /usr/bin/dpkg "$@" ;;
esac
""",
    "npm": "",
    "apt-get": "",
    "apt-cache": 'case $1 in policy) echo "100 http://deb.example bookworm-backports/main" ;; esac',
    "sudo": 'exec "$@"',
    "mount": "exit 32",
    "tests/wine-run": '[ -s "$BINFMT/register" ] && exit 0\nexit ${PROBE-0}',
}

# (case, environment, whether check must succeed, lines its log must hold in
# this order, lines it must not hold, what its output must say). REGISTER in
# the environment: the scratch binfmt_misc can be written.
CASES = [
    ("every preset is configured, built and tested", {}, True, "presets", ["apt-get"], ""),
    ("a failing preset fails the check", {"FAIL_PRESET": "first"}, False, [], [], ""),
    ("a skipped test fails the check under CI", {"SKIP_PRESET": "last", "CI": "true"}, False,
     [], [], "were skipped"),
    ("a skipped test is reported outside CI", {"SKIP_PRESET": "last"}, True, "presets", [],
     "were skipped"),
    ("missing packages, and only those, are installed", {"MISSING": "reuse wine32:i386"}, True,
     ["apt-get update -q",
      "apt-get install -y -q reuse wine32:i386"],
     [], ""),
    ("no 32-bit programs: qemu-i386 registered, then every preset", {"PROBE": "77",
     "REGISTER": "yes"}, True, "presets", [], ""),
    ("no 32-bit programs and no binfmt_misc to write: a stop before any install",
     {"PROBE": "77", "MISSING": "wine32:i386"}, False, [],
     ["apt-get", "dpkg --add-architecture", "npm", "cmake", "ctest"],
     "binfmt_misc"),
]


def scratch_tree(source_dir, folder, bin_dir, binfmt):
    """The copy of the tree that scripts/check runs in, and the stand-ins."""
    os.makedirs(os.path.join(folder, "scripts"))
    os.makedirs(os.path.join(folder, "tests", "lint", "actionlint"))
    with open(os.path.join(source_dir, "scripts", "check")) as f:
        script = f.read()
    if BINFMT not in script:
        sys.exit("checkscript.py: scripts/check no longer names %s" % BINFMT)
    with open(os.path.join(folder, "scripts", "check"), "w") as f:
        f.write(script.replace(BINFMT, binfmt))
    shutil.copy(os.path.join(source_dir, "CMakePresets.json"), folder)
    os.makedirs(bin_dir)
    for name, body in STANDINS.items():
        path = os.path.join(folder if "/" in name else bin_dir, name)
        with open(path, "w") as f:
            f.write('#!/bin/sh\necho "%s $*" >>"$LOG"\n%s\n' % (os.path.basename(name), body))
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


def main():
    source_dir = sys.argv[1]
    with open(os.path.join(source_dir, "CMakePresets.json")) as f:
        presets = [p["name"] for p in json.load(f)["configurePresets"] if not p.get("hidden")]
    runs = [line for p in presets for line in (
        "cmake --preset " + p, "cmake --build --preset " + p,
        "ctest --preset %s --output-log build/%s/ctest.log" % (p, p))]
    base = {k: v for k, v in os.environ.items() if k != "CI"}
    results = []
    for case, settings, succeeds, wanted, unwanted, says in CASES:
        settings = {k: {"first": presets[0], "last": presets[-1]}.get(v, v)
                    for k, v in settings.items()}
        with tempfile.TemporaryDirectory() as scratch:
            folder, bin_dir = os.path.join(scratch, "tree"), os.path.join(scratch, "bin")
            binfmt = os.path.join(scratch, "binfmt_misc")
            scratch_tree(source_dir, folder, bin_dir, binfmt)
            os.makedirs(binfmt)
            register = os.path.join(binfmt, "register")
            if settings.pop("REGISTER", None):
                open(register, "w").close()
            log = os.path.join(scratch, "log")
            open(log, "w").close()
            env = dict(base, PATH=bin_dir + os.pathsep + base["PATH"], LOG=log, BINFMT=binfmt,
                       **settings)
            checked = subprocess.run(["sh", os.path.join(folder, "scripts", "check")], env=env,
                                     capture_output=True, text=True, timeout=60)
            with open(log) as f:
                # sudo's own line would repeat the command it runs.
                lines = [line.rstrip("\n") for line in f if not line.startswith("sudo ")]
            registered = ""
            if os.path.exists(register):
                with open(register) as f:
                    registered = f.read()
        problems = []
        if (checked.returncode == 0) != succeeds:
            problems.append("exit status %d, want %s" % (checked.returncode,
                                                         "0" if succeeds else "non-zero"))
        wanted = runs if wanted == "presets" else wanted
        found = [line for line in lines if line in wanted]
        if found != wanted:
            problems.append("ran %s\n      want %s" % (found, wanted))
        problems += ["ran %r" % line for line in lines
                     if any(line.startswith(u) for u in unwanted)]
        if says not in checked.stdout + checked.stderr:
            problems.append("does not say %r" % says)
        if settings.get("PROBE") == "77" and succeeds and not registered.startswith(
                ":qemu-i386:M::"):
            problems.append("registered %r, want the qemu-i386 handler" % registered)
        if problems:
            problems.append("its output:\n" + checked.stdout + checked.stderr)
        results.append((case, problems))
    return summarise(results)


if __name__ == "__main__":
    sys.exit(main())
