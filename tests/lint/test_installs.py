# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Every place that installs Debian packages takes each one from the same
suite: scripts/check (its packages= and backports= lists, and what it
installs with -t), the hosted workflows' run steps, and the command blocks
of the README and the runbook. A package taken from bookworm in one and from
bookworm-backports in another would test one version and ship or check
with the other (osslsigncode 2.5 and 2.9 sign the same exe to different
bytes).

The workflows' jobs run in the debian:12 image, but for one named
exception: publish runs on the runner's own Ubuntu, because it needs the
runner's gh (Debian 12's gh 2.23 predates `isImmutable`, `gh release
verify` and `gh release verify-asset`, which publish-release uses). Its
packages come from Ubuntu, so they are not held to a suite; they must exist
in Debian 12 under the same names, so that the suite's run of the same code
on Debian tests what publish installs. No other job may install packages on
the runner.

And the Python modules from outside the standard library that the release
package imports, each Debian's python3-MODULE, are installed wherever its
code runs: by scripts/check, for the tests; in every workflow job that runs
a command of the package (through its launcher in scripts/, or the build's
release target); and, through verify-release's list of what it needs, which
test_readme holds the README's block to, by a user who checks a download."""
import ast
import os
import re
import shutil
import subprocess
import sys

import pytest

from docs import MAINTAINING, README, blocks
from release.verify import MODULES
from workflowfiles import SOURCE_DIR, WORKFLOWS, load, parse

CHECK = os.path.join(SOURCE_DIR, "scripts", "check")
DEFAULT = "bookworm"  # what apt takes without -t: Debian 12, its updates and security fixes
RUNNER_JOB = ("release.yml", "publish")


# apt-get or apt, its options, then install; or scripts/check's own install
# function at the start of a line.
INSTALL = re.compile(r"(?:\bapt(?:-get)?((?:\s+-\S+(?:\s+(?!install\b)\w\S*)?)*)\s+|^\s*)"
                     r"install\s+([^;&|)]*)")


def installed(command_text):
    """(package, suite) for every package an apt-get or apt install (or
    scripts/check's install function) names in command_text, continued
    lines joined, comments left out."""
    found = []
    text = command_text.replace("\\\n", " ")
    for line in text.splitlines():
        line = line.split(" #", 1)[0]
        if line.lstrip().startswith("#"):
            continue
        for before, words in INSTALL.findall(line):
            suite, words = DEFAULT, before.split() + words.split()
            while words:
                word = words.pop(0)
                if word in ("-t", "--target-release"):
                    suite = words.pop(0)
                elif word.startswith("--target-release="):
                    suite = word.split("=", 1)[1]
                elif not word.startswith("-"):
                    found.append((word, suite))
    return found


def check_script(text):
    """What scripts/check installs: its packages= list from Debian 12, its
    backports= list (package:version) from bookworm-backports, and what it
    installs by name."""
    packages = re.search(r'^packages="([^"]*)"', text, re.M).group(1).split()
    backports = re.search(r'^backports="([^"]*)"', text, re.M).group(1).split()
    return ([(p, DEFAULT) for p in packages] + [(p.split(":")[0], "bookworm-backports")
                                                for p in backports] + installed(text))


def workflow_installs(workflows):
    """{(workflow, job): [(package, suite)]} for the workflows' run steps."""
    found = {}
    for name, workflow in workflows.items():
        for job_name, job in workflow["jobs"].items():
            for step in job.get("steps", []):
                if "run" in step:
                    found.setdefault((name, job_name), []).extend(installed(step["run"]))
    return found


def documents():
    return {os.path.basename(path): "\n".join(body for _, _, language, body in blocks(path)
                                              if language == "sh")
            for path in (README, MAINTAINING)}


def sources():
    with open(CHECK) as f:
        check = f.read()
    return check, load(), documents()


def taken(check, workflows, docs):
    """{package: {suite: [where]}}: every Debian package installed on
    Debian, from which suite, and where."""
    found = {}
    places = [("scripts/check", check_script(check))]
    places += [("%s %s" % (name, job_name), pairs)
               for (name, job_name), pairs in workflow_installs(workflows).items()
               if "container" in workflows[name]["jobs"][job_name]]
    places += [(name, installed(text)) for name, text in docs.items()]
    for where, pairs in places:
        for package, suite in pairs:
            found.setdefault(package, {}).setdefault(suite, []).append(where)
    return found


RELEASE = os.path.join(SOURCE_DIR, "release")


def imported(module):
    """The package's modules, and the outside ones (by their top name, the
    standard library's left out), that release/MODULE.py imports, wherever
    in it."""
    with open(os.path.join(RELEASE, module + ".py")) as f:
        tree = ast.parse(f.read())
    inside, outside = set(), set()
    for node in ast.walk(tree):
        if isinstance(node, ast.ImportFrom) and node.level:
            inside |= {node.module} if node.module else {alias.name for alias in node.names}
        elif isinstance(node, ast.ImportFrom):
            outside.add(node.module.split(".")[0])
        elif isinstance(node, ast.Import):
            outside |= {alias.name.split(".")[0] for alias in node.names}
    modules = {name[:-3] for name in os.listdir(RELEASE) if name.endswith(".py")}
    return inside & modules, outside - set(sys.stdlib_module_names)


def outside_modules(module):
    """The outside modules release/MODULE.py needs, itself or through the
    package's modules it imports."""
    seen, todo, found = set(), [module], set()
    while todo:
        name = todo.pop()
        if name not in seen:
            seen.add(name)
            inside, outside = imported(name)
            todo += inside
            found |= outside
    return found


def launched():
    """{what runs a command of the package: its module}: each launcher in
    scripts/ by its path, and the build's release target."""
    found = {"--target release": "make"}
    for name in os.listdir(os.path.join(SOURCE_DIR, "scripts")):
        with open(os.path.join(SOURCE_DIR, "scripts", name)) as f:
            module = re.search(r" -m release\.(\w+)", f.read())
        if module:
            found["scripts/" + name] = module.group(1)
    return found


def unmet(check, workflows):
    """Each place that runs the package's code without the Debian package of
    an outside module that code imports."""
    packages = {package for package, _ in check_script(check)}
    everything = set().union(*(outside_modules(name[:-3]) for name in os.listdir(RELEASE)
                               if name.endswith(".py")))
    found = ["scripts/check installs no python3-%s, which the package imports" % module
             for module in sorted(everything) if "python3-" + module not in packages]
    for name, workflow in workflows.items():
        for job_name, job in workflow["jobs"].items():
            runs = "\n".join(step["run"] for step in job.get("steps", []) if "run" in step)
            installs = {package for package, _ in installed(runs)}
            for text, module in sorted(launched().items()):
                if text in runs:
                    found += ["%s %s runs %s, which imports %s, and installs no python3-%s"
                              % (name, job_name, text, outside, outside)
                              for outside in sorted(outside_modules(module))
                              if "python3-" + outside not in installs]
    return found


def problems(check, workflows, docs):
    """Each package taken from two suites, and each job but publish that
    installs on the runner's own system."""
    found = ["%s: %s installs %s on the runner's own system, not in the debian:12 image"
             % (name, job_name, " ".join(p for p, _ in pairs))
             for (name, job_name), pairs in workflow_installs(workflows).items()
             if pairs and "container" not in workflows[name]["jobs"][job_name] and
             (name, job_name) != RUNNER_JOB]
    for package, suites in sorted(taken(check, workflows, docs).items()):
        if len(suites) > 1:
            found.append("%s comes from %s" % (package, "; ".join(
                "%s in %s" % (suite, ", ".join(where)) for suite, where in sorted(suites.items()))))
    return found


def test_each_package_comes_from_one_suite():
    assert problems(*sources()) == []


def test_each_module_s_package_is_installed_where_its_code_runs():
    check, workflows, _ = sources()
    assert unmet(check, workflows) == []


def test_verify_release_names_the_modules_it_imports():
    assert sorted(MODULES) == sorted((module, "python3-" + module)
                                     for module in outside_modules("verify"))


# (where, what to replace, with what, what the problem must name)
@pytest.mark.parametrize("what, pattern, replacement, named", [
    pytest.param("check", r" python3-asn1crypto\b", "",
                 "scripts/check installs no python3-asn1crypto, which the package imports",
                 id="scripts/check without a module the signature check imports"),
    pytest.param("release.yml", r"python3-jsonschema", "python3-json",
                 "release.yml publish runs scripts/publish-release, which imports jsonschema, "
                 "and installs no python3-jsonschema", id="the publish job without jsonschema"),
    pytest.param("release.yml", r"(scripts/sign-release checked publishable)",
                 r"scripts/verify-release checked; \1",
                 "release.yml sign runs scripts/verify-release, which imports asn1crypto, and "
                 "installs no python3-asn1crypto", id="a job that runs verify-release"),
])
def test_a_module_s_package_left_out_is_named(what, pattern, replacement, named):
    check, workflows, _ = plant(what, pattern, replacement)
    found = unmet(check, workflows)
    assert [p for p in found if named in p], found


def test_osslsigncode_comes_from_bookworm_backports_everywhere():
    """The one package this is about today: scripts/check, the sign job and
    the README all name it, and all from bookworm-backports."""
    suites = taken(*sources())["osslsigncode"]
    assert {"scripts/check", "release.yml sign", "README.md"} <= set(
        suites.get("bookworm-backports", [])), suites


def missing_from_debian(packages):
    """Those of packages that this Debian 12's apt does not know."""
    return [package for package in packages
            if "Package: %s\n" % package not in subprocess.run(
                ["apt-cache", "show", "--no-all-versions", "--", package], capture_output=True,
                text=True).stdout]


@pytest.mark.parametrize("extra, missing", [
    pytest.param([], [], id="publish's own"),
    pytest.param(["python3-pyyaml"], ["python3-pyyaml"], id="with a name Debian 12 lacks"),
])
def test_publish_s_packages_exist_in_debian_12_by_the_same_names(extra, missing):
    _, workflows, _ = sources()
    packages = [p for p, _ in workflow_installs(workflows)[RUNNER_JOB]]
    assert packages
    assert missing_from_debian(packages + extra) == missing


def plant(what, pattern, replacement):
    """The sources with one fault planted by a regular expression in one of
    them: "check", a workflow's file name, or a document's."""
    check, workflows, docs = sources()
    if what == "check":
        check, count = re.subn(pattern, replacement, check, count=1, flags=re.M)
    elif what in docs:
        docs[what], count = re.subn(pattern, replacement, docs[what], count=1, flags=re.M)
    else:
        with open(os.path.join(WORKFLOWS, what)) as f:
            text, count = re.subn(pattern, replacement, f.read(), count=1, flags=re.M)
        workflows[what] = parse(text)
    assert count, "no %r in %s to plant the fault in" % (pattern, what)
    return check, workflows, docs


# (where, what to replace, with what, what the problem must name)
@pytest.mark.parametrize("what, pattern, replacement, named", [
    pytest.param("release.yml", r"-t bookworm-backports osslsigncode", "osslsigncode",
                 "osslsigncode comes from bookworm in release.yml sign",
                 id="the sign job's osslsigncode from Debian 12's own suite"),
    pytest.param("check", r'^packages="cmake ', 'packages="osslsigncode cmake ',
                 "osslsigncode comes from bookworm in scripts/check",
                 id="scripts/check's plain list naming osslsigncode too"),
    pytest.param("README.md", r"-t bookworm-backports osslsigncode", "osslsigncode",
                 "osslsigncode comes from bookworm in README.md",
                 id="the README's osslsigncode from Debian 12's own suite"),
    pytest.param("release.yml", r"apt-get install -y -q git ca-certificates cmake",
                 "apt-get install -y -q -t bookworm-backports git ca-certificates cmake",
                 "cmake comes from bookworm in scripts/check",
                 id="the build job's toolchain from bookworm-backports"),
    pytest.param("release.yml", r"^(  build:\n(?:    .*\n)*?)    container: .*\n", r"\1",
                 "release.yml: build installs git ca-certificates cmake",
                 id="a job other than publish installing on the runner's own system"),
    pytest.param("windows.yml", r"apt-get install -y -q git ca-certificates",
                 "apt-get -y -q install osslsigncode git ca-certificates",
                 "osslsigncode comes from bookworm in windows.yml build",
                 id="osslsigncode from Debian 12's own suite, options before install"),
    pytest.param("windows.yml", r"apt-get install -y -q git ca-certificates",
                 "apt install osslsigncode git ca-certificates",
                 "osslsigncode comes from bookworm in windows.yml build",
                 id="osslsigncode from Debian 12's own suite, through apt"),
    pytest.param("check", r"^(backports=.*\n)", r'\1apt-get install -y -q osslsigncode\n',
                 "osslsigncode comes from bookworm in scripts/check",
                 id="scripts/check installing osslsigncode from Debian 12's own suite too"),
    pytest.param("README.md", r"-t bookworm-backports osslsigncode",
                 "--target-release=bookworm osslsigncode",
                 "osslsigncode comes from bookworm in README.md",
                 id="the README's osslsigncode from Debian 12's own suite, as --target-release="),
])
def test_a_planted_fault_is_refused(what, pattern, replacement, named):
    found = problems(*plant(what, pattern, replacement))
    assert [p for p in found if named in p], found


# (what a block or test says, what it installs): the form of each.
@pytest.mark.parametrize("text, packages", [
    pytest.param("apt-get install -y -q a b\n", [("a", DEFAULT), ("b", DEFAULT)],
                 id="plain"),
    pytest.param("sudo apt-get install a \\\n  b\n", [("a", DEFAULT), ("b", DEFAULT)],
                 id="continued on the next line"),
    pytest.param("apt-get -y install -t bookworm-backports a && apt install b\n",
                 [("a", "bookworm-backports"), ("b", DEFAULT)], id="options before install, apt"),
    pytest.param("apt-get install --target-release=bookworm-backports a\n",
                 [("a", "bookworm-backports")], id="--target-release="),
    pytest.param("# apt-get install a\napt-get install b # and c\n", [("b", DEFAULT)],
                 id="comments"),
    pytest.param("apt-get update -q\napt-cache policy a\n", [], id="no install"),
])
def test_an_install_is_read_as_apt_reads_it(text, packages):
    assert installed(text) == packages


# The commands the tests and the documents' blocks run that a minbase root
# lacks, and the package scripts/check installs for each.
COMMANDS = {"git": "git", "unzip": "unzip", "openssl": "openssl",
            "osslsigncode": "osslsigncode", "softhsm2-util": "softhsm2",
            "shellcheck": "shellcheck", "reuse": "reuse", "mandoc": "mandoc", "wine": "wine",
            "cmake": "cmake", "make": "make", "g++": "g++",
            "i686-w64-mingw32-g++": "g++-mingw-w64-i686", "clang": "clang",
            "clang-format": "clang-format", "clang-tidy": "clang-tidy", "python3": "python3",
            "pytest-3": "python3-pytest"}


def test_scripts_check_installs_every_command_the_tests_run():
    check, _, _ = sources()
    packages = {package for package, _ in check_script(check)}
    assert sorted(p for p in COMMANDS.values() if p not in packages) == []


def depended_on(package):
    """package and every installed package it depends on, at any depth."""
    found, todo = set(), [package]
    while todo:
        name = todo.pop()
        if name in found:
            continue
        found.add(name)
        depends = subprocess.run(["dpkg-query", "-W", "-f=${Depends},${Pre-Depends}", "--", name],
                                 capture_output=True, text=True).stdout
        todo += [re.split(r"[\s:(]", choice.strip())[0] for choice in re.split(r"[,|]", depends)
                 if choice.strip()]
    return found


def test_each_command_is_the_package_s():
    """The table itself: each command is a file of its package, or of one
    that package depends on, on this machine."""
    for command, package in COMMANDS.items():
        found = shutil.which(command, path="/usr/sbin:/usr/bin:/sbin:/bin")
        owner = subprocess.run(["dpkg-query", "-S", os.path.realpath(found or command)],
                               capture_output=True, text=True).stdout.split(":")[0]
        assert owner in depended_on(package), "%s is %s's, which %s does not bring" % (
            command, owner or "no package", package)
