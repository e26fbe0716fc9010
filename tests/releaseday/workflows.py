# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""The project's two workflows run here, job by job, as GitHub runs them,
close enough to GitHub's rules that the hand-offs between jobs are tested:
what one job writes (an output, an artifact, a file) and what the next one
reads. It knows only what the two workflows use, and refuses anything else
by name before a job runs: a key, a runner label, a shell, a container
image, an action or its pin, an input an action does not take (or takes but
its stand-in does not model), and any ${{ }} expression whose form is not in
FORMS or whose value is not in PATHS.

A Forge is what GitHub holds of one repository: its git repository, public
or private, its variables, secrets and environments, its releases (kept by
tests/release/fakegh, immutable releases on) and its workflow runs. A Run
is one run of a workflow for a push:

- A job starts once every job it needs is done; a job that needs one that
  did not succeed is skipped. Where several are ready, the one latest in
  the file goes first, so that a job missing one of its needs runs before
  the job it relies on. The jobs of a called workflow (uses: ./...) are jobs
  of the run ("checks / build"), after the caller's needs; a matrix job is
  one job per leg ("windows (windows-2022)").
- A job under an environment with reviewers waits until approve(); one
  from a ref the environment does not take fails. Environments' names
  match without case, and a job under one the repository lacks creates it,
  with no protection rules and no secrets, and runs ("Managing
  environments for deployment").
- rerun_failed() re-runs, in a new attempt, the jobs that failed and every
  job that needs them; the others keep their outputs and artifacts.
  rerun_all() re-runs every job.
- run: steps run with bash -e {0}, in the workspace (or working-directory),
  with the variables GitHub sets (GITHUB_WORKSPACE, GITHUB_OUTPUT,
  GITHUB_ENV, GITHUB_PATH, GITHUB_STEP_SUMMARY, RUNNER_TEMP, GITHUB_REF_NAME
  and the rest), the job's and the step's env, if: with the status
  functions, step outputs, job outputs and needs.*.outputs.
- ubuntu-24.04 jobs run here as they would on the hosted runner, with
  python3 resolving to /usr/bin/python3, and on PATH the stand-ins in
  standins/: sudo, apt-get (which installs nothing, but checks that Debian
  has each package and that it is installed here) and gh (the strict
  fakegh, with gh's rules for a workflow's token).
- Container jobs (the pinned debian:12 image) run in a stock Debian 12
  root, with apt-get's stand-in alone on PATH, so a job that calls gh or
  sudo there fails as it would. See Place for where that root is.
- The Windows legs cannot run here: their downloads run, each pwsh or cmd
  step is a stand-in that succeeds (or fails, for a leg named in
  windows_fails), and they upload nothing.
- windows.yml's build job runs the whole suite (scripts/check), which holds
  this rehearsal: there the line scripts/check is replaced by configuring
  and building the win32 preset, crosscheck.exe with it, with no test, and
  the job's log says so.

The stand-ins of the actions follow each action's README (the versions
ACTIONS pins): checkout puts the pushed ref's tree in the workspace (without
.git where git was not installed in the job's container, as the action then
downloads it); upload-artifact keeps files in the run's store under the
attempt that uploaded them, with their retention, each name once per attempt;
download-artifact extracts into its path without emptying it, losing the
files' modes, and finds an earlier attempt's artifacts only by the run's id
with a token (without one, as the runtime service does, only this
attempt's); attest-build-provenance writes a bundle and outputs bundle-path.

An artifact's id is GitHub's, which does not follow the order of uploads:
where a name is held by several attempts' artifacts, download-artifact (the
@actions/artifact it bundles: get-artifact.js, and filterLatest in
list-artifacts.js for a pattern) takes the one with the highest id,
whichever attempt uploaded it. A Run numbers its artifacts in the order of
uploads, or with older_ids_higher, the other way round, so that an earlier
attempt's copy of a name is the one a download by that name finds.
"""
import base64
import fnmatch
import glob
import json
import os
import re
import secrets
import shutil
import signal
import subprocess
import time

import yaml

from workflowfiles import LEVELS, needs, triggers
from workflowfiles import parse as read_workflow

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
STANDINS = os.path.join(HERE, "standins")
FAKEGH = os.path.join(SOURCE_DIR, "tests", "release", "fakegh")
SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
SERVER = "https://github.com"
# Where a container job sees its folders, as GitHub's runner mounts them.
CONTAINER_TOP = "/__w"


class Refused(Exception):
    """The workflow uses something the rehearsal does not know."""


# The forms of ${{ }} the two workflows use; any other is refused.
NAME = r"[A-Za-z_][A-Za-z0-9_-]*"
PATH = r"%s(?:\.%s)*" % (NAME, NAME)
STATUS = re.compile(r"(?P<status>failure\(\)|!cancelled\(\))$")
FORMS = [
    ("value", re.compile(r"(?P<path>%s)$" % PATH)),
    ("not", re.compile(r"!(?P<path>%s)$" % PATH)),
    ("status", STATUS),
    ("equals", re.compile(r"(?P<path>%s) == '(?P<text>[^']*)'$" % PATH)),
    ("choice", re.compile(r"(?P<path>%s) && '(?P<then>[^']*)' \|\| '(?P<otherwise>[^']*)'$"
                          % PATH)),
]
# Of each context, the values they read.
PATHS = {
    "github": r"ref|ref_name|server_url|repository|run_id|run_attempt|token|event_name"
              r"|event\.repository\.private",
    "runner": r"temp",
    "steps": NAME + r"\.outputs\." + NAME,
    "needs": NAME + r"\.outputs\." + NAME,
    "jobs": NAME + r"\.outputs\." + NAME,
    "vars": NAME,
    "secrets": NAME,
    "matrix": r"os",
}
EXPRESSION = re.compile(r"\$\{\{\s*((?:(?!\}\}).)*?)\s*\}\}")
# Which contexts each place gives, as GitHub's table of context
# availability has them.
STEP = {"github", "needs", "matrix", "runner", "vars", "secrets", "steps"}
PLACES = {
    "concurrency": {"github", "vars"},
    "strategy": {"github", "needs", "vars"},
    "runs-on": {"github", "needs", "matrix", "vars"},
    "job env": {"github", "needs", "matrix", "vars", "secrets"},
    "job outputs": STEP,
    "if": STEP - {"secrets"},
    "step": STEP,
    "workflow_call outputs": {"github", "jobs", "vars"},
}

WORKFLOW_KEYS = {"name", "on", "concurrency", "permissions", "jobs"}
TRIGGERS = {"push": {"branches", "tags"}, "pull_request": set(), "workflow_dispatch": set(),
            "workflow_call": {"outputs"}}
JOB_KEYS = {"needs", "permissions", "runs-on", "container", "timeout-minutes", "outputs", "env",
            "steps", "environment", "strategy"}
CALLER_KEYS = {"needs", "uses", "permissions"}
STEP_KEYS = {"name", "id", "if", "uses", "with", "env", "run", "shell", "working-directory"}
SCOPES = {"contents", "actions", "id-token", "attestations"}
# The hosted runners' labels: where each job runs here.
LABELS = {"ubuntu-24.04": "linux", "windows-2022": "windows", "windows-2025": "windows",
          "windows-11-arm": "windows"}
PUBLIC_ONLY = {"windows-11-arm"}
IMAGE = re.compile(r"debian:12@sha256:[0-9a-f]{64}$")
WINDOWS_SHELLS = {"pwsh", "cmd"}
CALLABLE = re.compile(r"\./\.github/workflows/[\w.-]+\.ya?ml$")

# The actions, at the versions their stand-ins follow (each action's README
# and action.yml at that version): every input the action takes, and those
# its stand-in models; an input it takes but the stand-in does not model is
# refused too, as one the rehearsal would silently ignore.
ACTIONS = {
    "actions/checkout": {
        "pins": {"3d3c42e5aac5ba805825da76410c181273ba90b1": "v7.0.1"},
        "takes": {"repository", "ref", "token", "ssh-key", "ssh-known-hosts", "ssh-strict",
                  "ssh-user", "persist-credentials", "path", "clean", "filter",
                  "sparse-checkout", "sparse-checkout-cone-mode", "fetch-depth", "fetch-tags",
                  "show-progress", "lfs", "submodules", "set-safe-directory",
                  "github-server-url"},
        "models": {"persist-credentials"}},
    "actions/upload-artifact": {
        "pins": {"bbbca2ddaa5d8feaa63e36b76fdaad77386f024f": "v7.0.0"},
        "takes": {"name", "path", "if-no-files-found", "retention-days", "compression-level",
                  "overwrite", "include-hidden-files", "archive"},
        "models": {"name", "path", "if-no-files-found", "retention-days"}},
    "actions/download-artifact": {
        "pins": {"3e5f45b2cfb9172054b4087a40e8e0b5a5461e7c": "v8.0.1"},
        "takes": {"name", "artifact-ids", "path", "pattern", "merge-multiple", "github-token",
                  "repository", "run-id", "skip-decompress", "digest-mismatch"},
        "models": {"name", "path", "pattern", "merge-multiple", "github-token", "run-id"}},
    "actions/attest-build-provenance": {
        "pins": {"a2bbfa25375fe432b6a289bc6b6cd05ecd0c4c32": "v4.1.0"},
        "takes": {"subject-path", "subject-digest", "subject-name", "subject-checksums",
                  "push-to-registry", "create-storage-record", "show-summary", "github-token"},
        "models": {"subject-checksums", "github-token"}},
}
# The stand-in that windows.yml's build job runs for the suite.
CHECK_LINE = "scripts/check"
CHECK_STANDIN = """\
echo "rehearsal: scripts/check is replaced here: the win32 preset is configured and built," \\
  "crosscheck.exe with it, and no test runs (the suite holds this rehearsal)"
cmake --preset win32
cmake --build --preset win32"""


def git(*arguments, **kwargs):
    """git with none of the caller's GIT_ variables."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}
    env.update(kwargs.pop("env", {}))
    return subprocess.run(["git"] + list(arguments), env=env, capture_output=True, text=True,
                          check=True, **kwargs).stdout


def execute(command, timeout, **kwargs):
    """command run with standard input empty, its output and errors
    together; past timeout its whole process group is stopped."""
    with subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, start_new_session=True,
                          **kwargs) as process:
        try:
            output = process.communicate(timeout=timeout)[0]
        except subprocess.TimeoutExpired:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except PermissionError:  # sudo's, which root stops with its session
                process.kill()
            process.communicate()
            raise
    return subprocess.CompletedProcess(command, process.returncode, output)


def truthy(value):
    return value not in (None, False, 0, "")


def text_of(value):
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


def parse(body, where, available):
    """The form of one expression and its match; refused unless it is in
    FORMS, reads only the contexts available here, and reads of each only
    what PATHS lists."""
    for form, pattern in FORMS:
        found = pattern.match(body)
        if found:
            break
    else:
        raise Refused("%s: ${{ %s }} is not a form of expression the rehearsal knows" %
                      (where, body))
    if form == "status" and "status" not in available:
        raise Refused("%s: ${{ %s }}: a status function outside if:" % (where, body))
    path = found.groupdict().get("path")
    if path:
        context, _, rest = path.partition(".")
        if context not in available:
            raise Refused("%s: ${{ %s }}: the context %s is not one the rehearsal gives here"
                          % (where, body, context))
        if not re.fullmatch(PATHS[context], rest):
            raise Refused("%s: ${{ %s }}: %s is not a value of %s the rehearsal knows"
                          % (where, body, rest, context))
    return form, found


def lookup(path, contexts):
    value = contexts
    for part in path.split("."):
        value = value.get(part) if isinstance(value, dict) else None
    return value


def evaluate(text, where, contexts, status=None):
    """text with each ${{ }} in it evaluated; a text that is one expression
    alone keeps its value's type (a boolean for if:)."""
    if not isinstance(text, str):
        return text
    available = set(contexts) | ({"status"} if status is not None else set())

    def one(body):
        form, found = parse(body, where, available)
        if form == "status":
            return status if found["status"] == "failure()" else True
        value = lookup(found["path"], contexts)
        if form == "not":
            return not truthy(value)
        if form == "equals":
            # GitHub compares strings ignoring case.
            return text_of(value).lower() == found["text"].lower()
        if form == "choice":
            return found["then"] if truthy(value) else found["otherwise"]
        return value

    alone = EXPRESSION.fullmatch(text.strip())
    if alone:
        return one(alone.group(1))
    return EXPRESSION.sub(lambda found: text_of(one(found.group(1))), text)


def check_expressions(value, where, place, status=False):
    """Every expression in value (a text, or a mapping or list of them)
    refused unless the place may hold it."""
    available = PLACES[place] | ({"status"} if status else set())
    if isinstance(value, dict):
        for key, item in value.items():
            check_expressions(item, "%s.%s" % (where, key), place, status)
    elif isinstance(value, list):
        for item in value:
            check_expressions(item, where, place, status)
    elif isinstance(value, str):
        for body in EXPRESSION.findall(value):
            parse(body, where, available)


def unknown_keys(mapping, known, where):
    for key in mapping:
        if key not in known:
            raise Refused("%s: the key %s is not one the rehearsal knows" % (where, key))


def check_workflow(name, workflow, workflows):
    """Refuses, by name, anything in the workflow the rehearsal does not
    know."""
    if not isinstance(workflow, dict):
        raise Refused("%s is not a mapping" % name)
    unknown_keys(workflow, WORKFLOW_KEYS, name)
    for trigger, settings in triggers(workflow).items():
        if trigger not in TRIGGERS:
            raise Refused("%s: on.%s is not a trigger the rehearsal knows" % (name, trigger))
        unknown_keys(settings or {}, TRIGGERS[trigger], "%s: on.%s" % (name, trigger))
        for output, declared in ((settings or {}).get("outputs") or {}).items():
            unknown_keys(declared, {"description", "value"}, "%s: outputs.%s" % (name, output))
            check_expressions(declared.get("value"), "%s: outputs.%s" % (name, output),
                              "workflow_call outputs")
    concurrency = workflow.get("concurrency") or {}
    unknown_keys(concurrency, {"group", "cancel-in-progress"}, "%s: concurrency" % name)
    check_expressions(concurrency, "%s: concurrency" % name, "concurrency")
    check_permissions(workflow.get("permissions"), name)
    jobs = workflow.get("jobs") or {}
    for job_id, job in jobs.items():
        where = "%s: jobs.%s" % (name, job_id)
        for need in needs(job):
            if need not in jobs:
                raise Refused("%s needs %s, which is not a job of %s" % (where, need, name))
        check_permissions(job.get("permissions"), where)
        if "uses" in job:
            unknown_keys(job, CALLER_KEYS, where)
            if not CALLABLE.match(job["uses"]) or os.path.basename(job["uses"]) not in workflows:
                raise Refused("%s: uses %s, not a workflow of this folder" % (where, job["uses"]))
            if "workflow_call" not in triggers(workflows[os.path.basename(job["uses"])]):
                raise Refused("%s: %s takes no workflow_call" % (where, job["uses"]))
            continue
        unknown_keys(job, JOB_KEYS, where)
        strategy = job.get("strategy") or {}
        unknown_keys(strategy, {"fail-fast", "matrix"}, where + ".strategy")
        if strategy and strategy.get("fail-fast") is not False:
            raise Refused("%s: a matrix whose failing leg cancels the others (fail-fast), which "
                          "the rehearsal does not model" % where)
        unknown_keys(strategy.get("matrix") or {}, {"os", "exclude"}, where + ".strategy.matrix")
        check_expressions(strategy, where + ".strategy", "strategy")
        labels = [job.get("runs-on")] + ((strategy.get("matrix") or {}).get("os") or [])
        if "${{" in str(job.get("runs-on")):
            # Checked again once evaluated; the matrix's labels now.
            check_expressions(job["runs-on"], where + ".runs-on", "runs-on")
            labels = labels[1:]
        for label in labels:
            if label not in LABELS:
                raise Refused("%s: runs-on %s, a runner label the rehearsal does not know"
                              % (where, label))
        system = {LABELS[label] for label in labels}
        if "container" in job:
            if not isinstance(job["container"], str) or not IMAGE.match(job["container"]):
                raise Refused("%s: container %s is not the pinned debian:12 image the rehearsal "
                              "runs in a stock Debian 12 root" % (where, job["container"]))
            if system != {"linux"}:
                raise Refused("%s: a container on %s" % (where, ", ".join(sorted(system))))
        environment = job.get("environment")
        if environment is not None and not isinstance(environment, str):
            raise Refused("%s: environment is not a name" % where)
        check_expressions(job.get("env"), where + ".env", "job env")
        check_expressions(job.get("outputs"), where + ".outputs", "job outputs")
        for number, step in enumerate(job.get("steps") or [], 1):
            check_step(step, "%s.steps[%d]" % (where, number), system)


def check_permissions(permissions, where):
    if permissions is None or permissions == {}:
        return
    if not isinstance(permissions, dict):
        raise Refused("%s: permissions %s: the rehearsal knows only a mapping of scopes"
                      % (where, permissions))
    for scope, level in permissions.items():
        if scope not in SCOPES:
            raise Refused("%s: the permission %s is not one the rehearsal knows" % (where, scope))
        if level not in LEVELS:
            raise Refused("%s: %s: %s is not read, write or none" % (where, scope, level))


def check_step(step, where, system):
    unknown_keys(step, STEP_KEYS, where)
    if ("uses" in step) == ("run" in step):
        raise Refused("%s: a step has uses: or run:, one of them" % where)
    shell = step.get("shell")
    if system == {"windows"}:
        if "run" in step and shell not in WINDOWS_SHELLS:
            raise Refused("%s: shell %s, not one the rehearsal's Windows stand-in knows"
                          % (where, shell))
    elif shell is not None:
        raise Refused("%s: shell %s: the rehearsal runs bash -e {0} alone" % (where, shell))
    if "if" in step:
        check_expressions(step["if"], where + ".if", "if", status=True)
    for key in ("env", "with", "run", "working-directory", "name"):
        check_expressions(step.get(key), "%s.%s" % (where, key), "step")
    if "uses" in step:
        name = action(step["uses"], where)
        for key in step.get("with") or {}:
            if key not in ACTIONS[name]["takes"]:
                raise Refused("%s: %s takes no input %s" % (where, name, key))
            if key not in ACTIONS[name]["models"]:
                raise Refused("%s: the rehearsal's %s does not model the input %s"
                              % (where, name, key))


def action(uses, where):
    """The action's name, refused unless it is in ACTIONS at its pin."""
    name, _, pin = uses.partition("@")
    if name not in ACTIONS:
        raise Refused("%s: uses %s, an action the rehearsal has no stand-in for" % (where, uses))
    if pin not in ACTIONS[name]["pins"]:
        raise Refused("%s: uses %s at %s, not a version the rehearsal's stand-in follows (%s)"
                      % (where, name, pin, ", ".join("%s %s" % (version, commit) for commit,
                                                     version in ACTIONS[name]["pins"].items())))
    return name


def stock_debian_12(top="/", env=os.environ):
    """Whether the suite already runs in a stock Debian 12 root or
    container (the system at top, with the environment env), where container
    jobs run in place: a root scripts/stock-root made (its marker), or
    GitHub's debian:12 container, where windows.yml runs the suite: a
    container (/.dockerenv) whose os-release says Debian 12, in a GitHub
    Actions job (GITHUB_ACTIONS, which a Debian 12 container of one's own
    lacks; that one may hold anything)."""
    if os.path.exists(os.path.join(top, "etc", "varkelin-stock-root")):
        return True
    if env.get("GITHUB_ACTIONS") != "true":
        return False
    try:
        with open(os.path.join(top, "etc", "os-release")) as f:
            release = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    except OSError:
        return False
    return (os.path.exists(os.path.join(top, ".dockerenv")) and release.get("ID") == "debian"
            and release.get("VERSION_ID", "").strip('"') == "12")


class Place:
    """Where container jobs run, and the user who checks a download on
    Debian 12: in place where this system already is one (stock_debian_12),
    else in the stock root scripts/stock-root --path gives, through chroot,
    with sudo where not root, in a mount namespace of its own with /proc and
    /dev mounted and each folder bound in at CONTAINER_TOP.
    VARKELIN_REHEARSAL_ROOT names another root to use instead."""
    _root = False

    @classmethod
    def root(cls):
        if cls._root is False:
            given = os.environ.get("VARKELIN_REHEARSAL_ROOT")
            if given:
                cls._root = given
            elif stock_debian_12():
                cls._root = None
            else:
                made = subprocess.run([os.path.join(SOURCE_DIR, "scripts", "stock-root"),
                                       "--path"], capture_output=True, text=True)
                if made.returncode != 0:
                    raise RuntimeError("scripts/stock-root --path: %s" % made.stderr.strip())
                cls._root = made.stdout.strip().splitlines()[-1]
        return cls._root

    @classmethod
    def sudo(cls):
        return [] if os.getuid() == 0 else ["sudo", "-n"]

    @classmethod
    def view(cls, folder):
        """Where a container sees the folder bound for it."""
        return folder if cls.root() is None else CONTAINER_TOP

    @classmethod
    def run(cls, folder, command, cwd, env, timeout):
        """command in the container, with the environment env alone, in cwd
        (as the container sees it); folder is bound at view(folder)."""
        root = cls.root()
        if root is None:
            return execute(command, timeout, cwd=cwd, env=env)
        # The environment goes in a file, not on a command line; sudo would
        # drop it, and secrets are in it.
        settings = os.path.join(folder, ".runner-env.json")
        with open(os.open(settings, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            json.dump(env, f)
        launch = ("import json, os, sys\n"
                  "with open(sys.argv[1]) as f: env = json.load(f)\n"
                  "os.remove(sys.argv[1]); os.chdir(sys.argv[2])\n"
                  "os.execve(sys.argv[3], sys.argv[3:], env)\n")
        mount = ('mount -t proc proc "$1/proc" && mount --rbind /dev "$1/dev" && '
                 'mkdir -p "$1%s" && mount --bind "$2" "$1%s" || { echo "rehearsal: cannot '
                 'mount in the stock root $1" >&2; exit 125; }; root=$1; shift 2; '
                 'exec chroot "$root" "$@"' % (CONTAINER_TOP, CONTAINER_TOP))
        try:
            return execute(cls.sudo() + ["unshare", "--mount", "--propagation", "private", "sh",
                                         "-c", mount, "sh", root, folder, "/usr/bin/python3",
                                         "-c", launch, CONTAINER_TOP + "/.runner-env.json",
                                         cwd] + command, timeout)
        finally:
            cls.give_back(folder)

    @classmethod
    def give_back(cls, folder):
        """The folder made the caller's again, where root wrote in it for a
        caller who is not root."""
        if cls.root() is not None and os.getuid() != 0:
            subprocess.run(cls.sudo() + ["chown", "-R", "%d:%d" % (os.getuid(), os.getgid()),
                                         "--", folder], check=True, capture_output=True)


def read_commands(path):
    """A file command's NAME=VALUE and NAME<<DELIMITER lines, as GitHub
    reads GITHUB_OUTPUT and GITHUB_ENV."""
    with open(path) as f:
        lines = f.read().split("\n")
    values, at = {}, 0
    while at < len(lines):
        line, at = lines[at], at + 1
        if not line:
            continue
        if "<<" in line and ("=" not in line or line.index("<<") < line.index("=")):
            name, delimiter = line.split("<<", 1)
            end = lines.index(delimiter, at) if delimiter in lines[at:] else None
            if end is None:
                raise ValueError("Matching delimiter not found '%s'" % delimiter)
            values[name], at = "\n".join(lines[at:end]), end + 1
        elif "=" in line:
            name, value = line.split("=", 1)
            values[name] = value
        else:
            raise ValueError("Invalid format '%s'" % line)
    return values


class Environment:
    """A deployment environment: whether it has required reviewers, the
    tags it takes (a pattern; None for every ref, as an environment without
    a deployment rule), and its secrets."""

    def __init__(self, reviewers=False, tags="v*", secrets=None):
        self.reviewers, self.tags, self.secrets = reviewers, tags, dict(secrets or {})


class Forge:
    """What GitHub holds of one repository (see the module's text), in
    folder: github.git, the releases in gh/state.json, the runs in runs/."""

    owner, name = "varkelin-rehearsal", "varkelin"
    repository = owner + "/" + name

    def __init__(self, folder, template, private=False, variables=None, environments=None):
        self.folder, self.private = folder, private
        self.variables = dict(variables or {})
        self.environments = dict(environments or {})
        self.git = os.path.join(folder, "github.git")
        os.makedirs(os.path.join(folder, "gh"))
        git("clone", "-q", "--bare", "--no-hardlinks", template, self.git)
        self.state = os.path.join(folder, "gh", "state.json")
        with open(self.state, "w") as f:
            json.dump({"tags": [], "immutable": True, "releases": [], "calls": []}, f)
        self.runs, self.tokens, self.attestations = [], {}, []

    @property
    def url(self):
        return "%s/%s" % (SERVER, self.repository)

    def environment(self, name, create=False):
        """The environment of that name, matched without case as GitHub
        matches them, or None; with create, one the repository lacks is
        made, as a job that names it makes it on GitHub: with no rules and
        no secrets."""
        if not name:
            return None
        for known, environment in self.environments.items():
            if known.lower() == name.lower():
                return environment
        if not create:
            return None
        self.environments[name] = Environment(tags=None)
        return self.environments[name]

    def gh_settings(self, folder, tokens=None):
        """A folder holding the stand-in gh, for a job (tokens: its token
        and its scopes) or, without tokens, for a maintainer logged in."""
        os.makedirs(folder, exist_ok=True)
        shutil.copy(os.path.join(STANDINS, "gh"), folder)
        with open(os.path.join(folder, "rehearsal.json"), "w") as f:
            json.dump({"state": self.state, "fakegh": FAKEGH, "repository": self.repository,
                       "fail_once": os.path.join(self.folder, "gh", "fail-once"),
                       "tokens": tokens}, f)
        return folder

    def pushed(self):
        """gh's view of the repository's tags, once a push has reached it."""
        with open(self.state) as f:
            state = json.load(f)
        state["tags"] = git("--git-dir", self.git, "tag", "--list").split()
        with open(self.state, "w") as f:
            json.dump(state, f)

    def fail_once(self, words):
        """The next gh call that starts with words fails as GitHub's server
        would (502); the ones after it do not."""
        with open(os.path.join(self.folder, "gh", "fail-once"), "w") as f:
            f.write(words)

    def releases(self):
        with open(self.state) as f:
            return json.load(f)["releases"]

    def run(self, workflow, ref, event="push", **options):
        self.pushed()
        run = Run(self, workflow, ref, event, len(self.runs) + 1, **options)
        self.runs.append(run)
        return run


class Node:
    """One job of a run: a job of a workflow, one leg of a matrix job, or a
    job of a workflow that a job calls."""

    def __init__(self, key, scope, file, job_id, job, matrix, order, callers):
        self.key, self.scope, self.file, self.job_id, self.job = key, scope, file, job_id, job
        self.matrix, self.order, self.callers = matrix, order, callers
        self.deps = set()


class Result:
    """How a job of an attempt ended: its conclusion (None while it runs),
    outputs, log, the step that failed, its folder and summary, and when."""

    def __init__(self, result=None):
        self.result, self.outputs, self.log, self.failed_step = result, {}, "", None
        self.folder, self.summary, self.finished = None, "", 0.0


class Run:
    """One run of a workflow for a push (see the module's text)."""

    def __init__(self, forge, workflow, ref, event, number, fail_fast=False, windows_fails=(),
                 older_ids_higher=False):
        self.forge, self.workflow, self.ref, self.event = forge, workflow, ref, event
        self.id = 7000 + number
        self.fail_fast, self.windows_fails = fail_fast, set(windows_fails)
        self.older_ids_higher = older_ids_higher
        self.folder = os.path.join(forge.folder, "runs", str(self.id))
        self.sha = git("--git-dir", forge.git, "rev-parse", ref + "^{commit}").strip()
        files = git("--git-dir", forge.git, "ls-tree", "--name-only", self.sha,
                    ".github/workflows/").split()
        self.workflows = {}
        for path in [path for path in files if path.endswith((".yml", ".yaml"))]:
            try:
                self.workflows[os.path.basename(path)] = read_workflow(git(
                    "--git-dir", forge.git, "show", "%s:%s" % (self.sha, path)))
            except yaml.YAMLError as error:
                raise Refused("%s is not YAML: %s" % (os.path.basename(path), error)) from None
        if workflow not in self.workflows:
            raise Refused("%s at %s holds no workflow %s" % (ref, self.sha, workflow))
        for name, loaded in self.workflows.items():
            check_workflow(name, loaded, self.workflows)
        self.check_trigger()
        self.github = {
            "ref": ref, "ref_name": ref.split("/", 2)[2], "server_url": SERVER,
            "repository": forge.repository, "run_id": str(self.id), "event_name": event,
            "event": {"repository": {"private": forge.private}}}
        self.attempt, self.approved, self.history = 1, set(), []
        self.nodes, self.members, self.scopes = {}, {}, {"": workflow}
        self.expand(workflow, "", (), ())
        self.results = {}
        self.artifacts = []  # {attempt, name, job (its key), retention (days), folder, id}
        self.downloads = []  # (attempt, job key, the artifact taken)

    def check_trigger(self):
        on = triggers(self.workflows[self.workflow])
        kind, _, name = self.ref[len("refs/"):].partition("/")
        wanted = (on.get(self.event) or {}).get({"tags": "tags", "heads": "branches"}[kind])
        if self.event not in on or not any(fnmatch.fnmatchcase(name, pattern)
                                           for pattern in wanted or []):
            raise Refused("%s is not run for a %s of %s" % (self.workflow, self.event, self.ref))

    def expand(self, file, scope, order, callers):
        """The nodes of the workflow's jobs, by job id, their deps set."""
        workflow = self.workflows[file]
        jobs = {}
        for index, (job_id, job) in enumerate(workflow["jobs"].items()):
            here, key = order + (index,), scope + job_id
            if "uses" in job:
                inner_scope = key + " / "
                self.scopes[inner_scope] = os.path.basename(job["uses"])
                inner = self.expand(os.path.basename(job["uses"]), inner_scope, here,
                                    callers + ((job, file),))
                jobs[job_id] = [node for nodes in inner.values() for node in nodes]
                continue
            legs = self.legs(job, "%s: jobs.%s" % (file, job_id))
            jobs[job_id] = [Node(key if leg is None else "%s (%s)" % (key, leg["os"]), scope,
                                 file, job_id, job, leg, here + (number,), callers)
                            for number, leg in enumerate(legs)]
            for node in jobs[job_id]:
                self.nodes[node.key] = node
        for job_id, job in workflow["jobs"].items():
            for node in jobs[job_id]:
                for need in needs(job):
                    node.deps |= {other.key for other in jobs[need]}
            self.members[(scope, job_id)] = jobs[job_id]
        return jobs

    def legs(self, job, where):
        matrix = (job.get("strategy") or {}).get("matrix")
        if not matrix:
            return [None]
        contexts = {"github": self.github, "vars": self.forge.variables}
        excluded = [{key: evaluate(value, where, contexts) for key, value in leg.items()}
                    for leg in matrix.get("exclude") or []]
        return [{"os": label} for label in matrix["os"] if {"os": label} not in excluded]

    # What the jobs hand on.

    def outputs_of(self, scope, job_id):
        """A job's outputs: a matrix job's are its last leg's to finish, a
        called workflow's its workflow_call outputs."""
        job = self.workflows[self.scopes[scope]]["jobs"][job_id]
        if "uses" in job:
            inner = scope + job_id + " / "
            called = self.workflows[self.scopes[inner]]
            jobs = {other: {"outputs": self.outputs_of(inner, other)} for other in called["jobs"]}
            declared = triggers(called)["workflow_call"].get("outputs") or {}
            return {name: text_of(evaluate(item.get("value"), "%s: outputs.%s" % (
                self.scopes[inner], name), {"github": self.github, "jobs": jobs,
                                            "vars": self.forge.variables}))
                    for name, item in declared.items()}
        outputs = {}
        for result in sorted((self.results[node.key] for node in self.members[(scope, job_id)]
                              if node.key in self.results), key=lambda r: r.finished):
            outputs.update(result.outputs)
        return outputs

    def needs_context(self, node):
        return {need: {"outputs": self.outputs_of(node.scope, need)}
                for need in needs(node.job)}

    # Running.

    def proceed(self):
        """Runs every job that can run, until none can: the run has
        concluded, or a job waits for its reviewers. The conclusion."""
        while True:
            pending = [node for node in self.nodes.values() if node.key not in self.results]
            blocked = [node for node in pending if node.deps <= set(self.results) and
                       {self.results[dep].result for dep in node.deps} - {"success"}]
            for node in blocked:
                self.finish(node, Result("skipped"))
            if blocked:
                continue
            ready = [node for node in pending if node.deps <= set(self.results)
                     and not self.waits(node)]
            if not ready:
                return self.conclusion
            node = max(ready, key=lambda n: n.order)
            if self.run_node(node).result != "failure":
                continue
            if self.fail_fast:
                for other in pending:
                    if other.key not in self.results:
                        self.finish(other, Result("cancelled"))
                return self.conclusion

    def conclude(self):
        """Runs the jobs until the run concludes, approving each job that
        waits for its reviewers; the conclusion."""
        while True:
            conclusion = self.proceed()
            if conclusion != "waiting":
                return conclusion
            for key in self.waiting:
                self.approve(key)

    def waits(self, node):
        environment = self.forge.environment(node.job.get("environment"))
        return bool(environment and environment.reviewers and node.key not in self.approved)

    @property
    def waiting(self):
        return sorted(node.key for node in self.nodes.values()
                      if node.key not in self.results and self.waits(node) and all(
                          dep in self.results and self.results[dep].result == "success"
                          for dep in node.deps))

    @property
    def conclusion(self):
        if set(self.nodes) - set(self.results):
            return "waiting" if self.waiting else "in progress"
        results = {result.result for result in self.results.values()}
        return "failure" if {"failure", "cancelled"} & results else "success"

    def approve(self, key):
        """A reviewer approves the job's deployment, as Review deployments
        does."""
        assert key in self.waiting, "%s does not wait for a review (%s do)" % (key, self.waiting)
        self.approved.add(key)

    def finish(self, node, result):
        """Records how the job ended, result; returns it."""
        result.finished = time.monotonic()
        self.results[node.key] = result
        self.history.append((self.attempt, node.key, result.result))
        return result

    def rerun_failed(self):
        """"Re-run failed jobs": a new attempt of the failed jobs and every job
        that needs them."""
        failed = {key for key, result in self.results.items()
                  if result.result in ("failure", "cancelled")}
        again = set(failed)
        while True:
            more = {node.key for node in self.nodes.values() if node.deps & again} - again
            if not more:
                break
            again |= more
        self.new_attempt(again)
        return sorted(again)

    def rerun_all(self):
        """"Re-run all jobs": a new attempt of every job."""
        self.new_attempt(set(self.nodes))

    def new_attempt(self, keys):
        assert self.conclusion in ("success", "failure"), "the run has not concluded"
        self.attempt += 1
        self.approved = set()
        for key in keys:
            self.results.pop(key, None)

    def report(self):
        """Each job's result, and the end of a failed job's log."""
        lines = []
        for key in sorted(self.nodes, key=lambda k: self.nodes[k].order):
            result = self.results.get(key)
            lines.append("%s: %s" % (key, result.result if result else "not run"))
            if result and result.result == "failure":
                lines += ["    " + line for line in result.log.splitlines()[-40:]]
        return "\n".join(lines)

    def job(self, key):
        return self.results[key]

    def run_node(self, node):
        """Runs the job; its Result."""
        started = time.monotonic()
        result = self.finish(node, Job(self, node).execute())
        print("rehearsal: run %d, attempt %d: %s: %s (%.1f s)" % (
            self.id, self.attempt, node.key, result.result, result.finished - started))
        return result

    # The run's artifacts.

    def store(self, name, key, retention, files, root):
        """Keeps files (paths under root) as the artifact name of this
        attempt."""
        if [a for a in self.artifacts if a["attempt"] == self.attempt and a["name"] == name]:
            raise Failed("Failed to CreateArtifact: Received non-retryable error: Failed "
                         "request: (409) Conflict: an artifact with this name already exists "
                         "on the workflow run")
        folder = os.path.join(self.folder, "artifacts", str(self.attempt), name)
        for path in files:
            target = os.path.join(folder, os.path.relpath(path, root))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copyfile(path, target)
        number = len(self.artifacts) + 1
        artifact = {"attempt": self.attempt, "name": name, "job": key, "retention": retention,
                    "folder": folder,
                    "id": 100000 - number if self.older_ids_higher else number}
        self.artifacts.append(artifact)
        return artifact


class Failed(Exception):
    """A step fails, saying why."""


def slug(text):
    return re.sub(r"[^A-Za-z0-9.-]+", "-", text).strip("-")


class Job:
    """One job, run: its folder holds work/NAME (the workspace), temp
    (RUNNER_TEMP), home (HOME) and bin (the stand-ins on PATH)."""

    def __init__(self, run, node):
        self.run, self.node, self.forge = run, node, run.forge
        self.job = node.job
        self.folder = os.path.join(run.folder, "attempt-%d" % run.attempt, slug(node.key))
        self.label = evaluate(self.job["runs-on"], node.key + ": runs-on", {
            "github": run.github, "matrix": node.matrix or {}, "vars": run.forge.variables})
        if self.label not in LABELS:
            raise Refused("%s: runs-on %s, a runner label the rehearsal does not know"
                          % (node.key, self.label))
        self.system = LABELS[self.label]
        self.container = "container" in self.job
        self.view = Place.view(self.folder) if self.container else self.folder
        self.token = "ghs_" + secrets.token_hex(18)
        self.scopes = self.permissions()
        self.forge.tokens[self.token] = self.scopes
        self.log, self.step_contexts = [], {}
        self.result = Result()
        self.result.folder = self.folder

    def permissions(self):
        """The token's scopes: the job's, else its workflow's, and in a
        called workflow no more than each caller grants."""
        def own(job, file):
            given = job.get("permissions", self.run.workflows[file].get("permissions"))
            return {scope: (given or {}).get(scope, "none") for scope in SCOPES}
        scopes = own(self.job, self.node.file)
        for caller, file in self.node.callers:
            granted = own(caller, file)
            scopes = {scope: min(level, granted[scope], key=LEVELS.get)
                      for scope, level in scopes.items()}
        return scopes

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def seen(self, path):
        """A folder of the job's as its steps see it."""
        return self.view + path[len(self.folder):]

    def host(self, path):
        """A path the steps give, as the runner sees it."""
        if self.view != self.folder and (path == self.view or path.startswith(self.view + "/")):
            return self.folder + path[len(self.view):]
        return path

    def say(self, text):
        self.log.append(text)

    def execute(self):
        result = self.result
        self.workspace = self.path("work", self.forge.name)
        for folder in (self.workspace, self.path("temp", "_runner_file_commands"),
                       self.path("home"), self.path("bin")):
            os.makedirs(folder)
        self.prepare_bin()
        self.deadline = time.monotonic() + 60 * float(self.job.get("timeout-minutes", 360))
        contexts = self.contexts()
        try:
            if self.label in PUBLIC_ONLY and self.forge.private:
                raise Failed("No hosted runner %s for a private repository" % self.label)
            environment = self.job.get("environment")
            if environment:
                allowed = self.forge.environment(environment, create=True).tags
                if allowed is not None and not (self.run.ref.startswith("refs/tags/") and
                                                fnmatch.fnmatchcase(self.run.github["ref_name"],
                                                                    allowed)):
                    raise Failed("%s is not allowed to deploy to %s due to environment protection"
                                 " rules" % (self.run.ref, environment))
            self.job_env = {name: text_of(evaluate(value, "%s: env.%s" % (self.node.key, name),
                                                   contexts))
                            for name, value in (self.job.get("env") or {}).items()}
        except Failed as failure:
            self.say("##[error]%s" % failure)
            result.result = "failure"
        else:
            self.steps(contexts)
        for name, value in (self.job.get("outputs") or {}).items():
            result.outputs[name] = text_of(evaluate(value, "%s: outputs.%s" % (
                self.node.key, name), dict(contexts, steps=self.step_contexts)))
        result.log = "\n".join(self.log)
        with open(self.path("log"), "w") as f:
            f.write(result.log + "\n")
        if self.container:
            Place.give_back(self.folder)
        return result

    def prepare_bin(self):
        """The stand-ins on the job's PATH: apt-get everywhere; sudo, gh and
        python3 (as /usr/bin/python3) where the hosted runner has them."""
        shutil.copy(os.path.join(STANDINS, "apt-get"), self.path("bin"))
        if self.system == "linux" and not self.container:
            shutil.copy(os.path.join(STANDINS, "sudo"), self.path("bin"))
            os.symlink("/usr/bin/python3", self.path("bin", "python3"))
            self.forge.gh_settings(self.path("bin"), {self.token: self.scopes})

    def contexts(self):
        secrets_of = {}
        environment = self.forge.environment(self.job.get("environment"))
        if environment and not self.node.callers:
            secrets_of.update(environment.secrets)
        secrets_of["GITHUB_TOKEN"] = self.token
        github = dict(self.run.github, token=self.token, run_attempt=str(self.run.attempt))
        return {"github": github,
                "runner": {"temp": self.seen(self.path("temp"))},
                "needs": self.run.needs_context(self.node), "matrix": self.node.matrix or {},
                "vars": self.forge.variables, "secrets": secrets_of}

    def base_env(self):
        github = self.run.github
        seen_bin = self.seen(self.path("bin"))
        env = {
            "CI": "true", "GITHUB_ACTIONS": "true", "HOME": self.seen(self.path("home")),
            "PATH": seen_bin + ":" + SYSTEM_PATH,
            "GITHUB_WORKSPACE": self.seen(self.workspace),
            "RUNNER_TEMP": self.seen(self.path("temp")), "RUNNER_OS": "Linux",
            "RUNNER_ARCH": "X64", "RUNNER_NAME": "rehearsal",
            "GITHUB_REF": github["ref"], "GITHUB_REF_NAME": github["ref_name"],
            "GITHUB_REF_TYPE": "tag" if github["ref"].startswith("refs/tags/") else "branch",
            "GITHUB_SHA": self.run.sha, "GITHUB_REPOSITORY": github["repository"],
            "GITHUB_REPOSITORY_OWNER": self.forge.owner, "GITHUB_RUN_ID": github["run_id"],
            "GITHUB_RUN_NUMBER": github["run_id"], "GITHUB_RUN_ATTEMPT": str(self.run.attempt),
            "GITHUB_JOB": self.node.job_id,
            "GITHUB_WORKFLOW": self.run.workflows[self.run.workflow].get("name", ""),
            "GITHUB_EVENT_NAME": github["event_name"],
            "GITHUB_EVENT_PATH": self.seen(self.path("temp", "_github_workflow", "event.json")),
            "GITHUB_SERVER_URL": SERVER, "GITHUB_API_URL": "https://api.github.com",
            "GITHUB_ACTOR": self.forge.owner, "GITHUB_RETENTION_DAYS": "90",
        }
        if not self.container:
            env["LANG"] = "C.UTF-8"
        return env

    def steps(self, contexts):
        os.makedirs(self.path("temp", "_github_workflow"))
        with open(self.path("temp", "_github_workflow", "event.json"), "w") as f:
            json.dump({"ref": self.run.ref, "repository": {
                "full_name": self.forge.repository, "private": self.forge.private}}, f)
        self.added_env, self.added_path = {}, []
        failed = False
        for number, step in enumerate(self.job.get("steps") or [], 1):
            where = "%s: step %d" % (self.node.key, number)
            name = step.get("name") or step.get("uses") or step["run"].splitlines()[0]
            here = dict(contexts, steps=self.step_contexts)
            if "if" not in step:
                runs = not failed
            else:
                # As GitHub adds success() to a condition without a status
                # function.
                condition = str(step["if"])
                if not EXPRESSION.search(condition):
                    condition = "${{ %s }}" % condition
                body = EXPRESSION.fullmatch(condition.strip())
                status = bool(body) and bool(STATUS.match(body.group(1)))
                runs = truthy(evaluate(condition, where + ".if", {
                    k: v for k, v in here.items() if k != "secrets"}, status=failed))
                runs = runs and (status or not failed)
            if not runs:
                self.say("##[skipped] %s" % name)
                self.record(step, "skipped", {})
                continue
            self.say("##[group]%s" % name)
            env = dict(self.base_env(), **self.job_env)
            env.update(self.added_env)
            env.update({key: text_of(evaluate(value, "%s.env.%s" % (where, key), here))
                        for key, value in (step.get("env") or {}).items()})
            if self.added_path:
                env["PATH"] = ":".join(reversed(self.added_path)) + ":" + env["PATH"]
            try:
                if "uses" in step:
                    outputs = self.uses(step, where, here, env)
                elif self.system == "windows":
                    outputs = self.windows_step(name)
                else:
                    outputs = self.run_step(step, where, here, env, number)
            except Failed as failure:
                self.say("##[error]%s" % failure)
                failed = True
                self.result.result = "failure"
                self.result.failed_step = self.result.failed_step or name
                self.record(step, "failure", {})
            else:
                self.record(step, "success", outputs)
        self.result.result = "failure" if failed else "success"

    def record(self, step, outcome, outputs):
        if "id" in step:
            self.step_contexts[step["id"]] = {"outputs": outputs, "outcome": outcome,
                                              "conclusion": outcome}

    def run_step(self, step, where, contexts, env, number):
        """A run: step, with bash -e {0}, in its container where the job has
        one; its outputs."""
        script = evaluate(step["run"], where + ".run", contexts)
        lines = script.split("\n")
        lines = [CHECK_STANDIN if line.strip() == CHECK_LINE else line for line in lines]
        path = self.path("temp", "step-%d.sh" % number)
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        commands = {}
        for variable, kind in (("GITHUB_OUTPUT", "set_output"), ("GITHUB_ENV", "set_env"),
                               ("GITHUB_PATH", "add_path"),
                               ("GITHUB_STEP_SUMMARY", "step_summary")):
            commands[variable] = self.path("temp", "_runner_file_commands",
                                           "%s_%d" % (kind, number))
            open(commands[variable], "w").close()
            env[variable] = self.seen(commands[variable])
        cwd = os.path.join(self.workspace, step.get("working-directory", ""))
        if not os.path.isdir(cwd):
            raise Failed("No such working directory: %s" % self.seen(cwd))
        command = ["/bin/bash", "-e", self.seen(path)]
        timeout = max(1, self.deadline - time.monotonic())
        try:
            if self.container:
                ran = Place.run(self.folder, command, self.seen(cwd), env, timeout)
            else:
                ran = execute(command, timeout, cwd=cwd, env=env)
        except subprocess.TimeoutExpired:
            raise Failed("The job has exceeded the maximum execution time of %s minutes"
                         % self.job.get("timeout-minutes", 360)) from None
        self.say(ran.stdout.rstrip("\n"))
        if ran.returncode != 0:
            raise Failed("Process completed with exit code %d." % ran.returncode)
        try:
            outputs = read_commands(commands["GITHUB_OUTPUT"])
            self.added_env.update(read_commands(commands["GITHUB_ENV"]))
        except ValueError as error:
            raise Failed(str(error)) from None
        with open(commands["GITHUB_PATH"]) as f:
            self.added_path += [line for line in f.read().splitlines() if line]
        with open(commands["GITHUB_STEP_SUMMARY"]) as f:
            self.result.summary += f.read()
        return outputs

    def windows_step(self, name):
        """A pwsh or cmd step of a Windows leg, which nothing here runs."""
        if self.label in self.run.windows_fails:
            raise Failed("rehearsal: the stand-in for %s on %s fails, as planted"
                         % (name, self.label))
        self.say("rehearsal: the stand-in for %s on %s succeeds" % (name, self.label))
        return {}

    def uses(self, step, where, contexts, env):
        name = action(step["uses"], where)
        inputs = {key: text_of(evaluate(value, "%s.with.%s" % (where, key), contexts))
                  for key, value in (step.get("with") or {}).items()}
        if self.system == "windows" and name == "actions/upload-artifact":
            self.say("rehearsal: the Windows stand-in uploads nothing")
            return {}
        if self.container:
            Place.give_back(self.folder)
        return {"actions/checkout": self.checkout, "actions/upload-artifact": self.upload,
                "actions/download-artifact": self.download,
                "actions/attest-build-provenance": self.attest}[name](inputs, env)

    def where_given(self, path, env):
        """A path an input gives, as the runner sees it: ~ is HOME, and a
        relative one is under the workspace."""
        if path == "~" or path.startswith("~/"):
            path = env["HOME"] + path[1:]
        return os.path.normpath(os.path.join(self.workspace, self.host(path)))

    # The actions' stand-ins: each takes its inputs and the step's
    # environment, and gives its outputs.

    def installed(self):
        """What apt-get's stand-in installed in the job."""
        try:
            with open(self.path("bin", "installed")) as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    def checkout(self, inputs, env):
        if self.forge.private and LEVELS[self.scopes["contents"]] < 1:
            raise Failed("remote: Repository not found.")
        has_git = not self.container or "git" in self.installed()
        if not has_git:
            self.say("The repository will be downloaded using the GitHub REST API\nTo create a "
                     "local Git repository instead, add Git 2.18 or higher to the PATH")
            archive = subprocess.run(["git", "--git-dir", self.forge.git, "archive", self.run.sha],
                                     capture_output=True, check=True).stdout
            subprocess.run(["tar", "-x", "-C", self.workspace], input=archive, check=True)
            return {}
        ref = self.run.ref
        local = ref if ref.startswith("refs/tags/") else "refs/remotes/origin/" + ref.split(
            "/", 2)[2]
        git("init", "-q", self.workspace)
        git("-C", self.workspace, "remote", "add", "origin", self.forge.url)
        git("-C", self.workspace, "-c", "protocol.file.allow=always", "fetch", "-q", "--no-tags",
            "--depth=1", "file://" + os.path.abspath(self.forge.git), "+%s:%s" % (self.run.sha,
                                                                                  local))
        if ref.startswith("refs/tags/"):
            git("-C", self.workspace, "checkout", "-q", "--force", ref)
        else:
            git("-C", self.workspace, "checkout", "-q", "--force", "-B", ref.split("/", 2)[2],
                local)
        if inputs.get("persist-credentials", "true") != "false":
            basic = base64.b64encode(("x-access-token:" + self.token).encode()).decode()
            git("-C", self.workspace, "config", "--local", "http.%s/.extraheader" % SERVER,
                "AUTHORIZATION: basic " + basic)
        return {}

    def upload(self, inputs, env):
        name = inputs.get("name") or "artifact"
        if re.search(r'["\:<>|*?\r\n\\/]', name):
            raise Failed("The artifact name is not valid: %s" % name)
        lines = [line.strip() for line in inputs.get("path", "").splitlines() if line.strip()]
        if not lines:
            raise Failed("Input required and not supplied: path")
        found, roots, excluded = set(), [], set()
        for line in lines:
            exclude = line.startswith("!")
            pattern = self.where_given(line[1:] if exclude else line, env)
            matched = glob.glob(pattern, recursive=True) if glob.has_magic(pattern) else (
                [pattern] if os.path.exists(pattern) else [])
            files = set()
            for match in matched:
                if os.path.isdir(match):
                    files |= {os.path.join(top, name) for top, _, names in os.walk(match)
                              for name in names}
                elif os.path.isfile(match):
                    files.add(match)
            if exclude:
                excluded |= files
                continue
            found |= files
            parts = pattern.split("/")
            fixed = next((i for i, part in enumerate(parts) if glob.has_magic(part)), None)
            roots.append("/".join(parts[:fixed]) if fixed is not None else (
                pattern if os.path.isdir(pattern) else os.path.dirname(pattern)))
        root = os.path.commonpath(roots) if roots else self.workspace
        # Hidden files are left out, as the action does by default.
        files = sorted(path for path in found - excluded
                       if not any(part.startswith(".") for part in
                                  os.path.relpath(path, root).split("/")))
        if not files:
            behaviour = inputs.get("if-no-files-found", "warn")
            message = ("No files were found with the provided path: %s. No artifacts will be "
                       "uploaded." % "\n".join(lines))
            if behaviour == "error":
                raise Failed(message)
            if behaviour not in ("warn", "ignore"):
                raise Failed("Unrecognized if-no-files-found input. Provided: %s" % behaviour)
            self.say(message)
            return {}
        given = inputs.get("retention-days") or "0"
        if not given.isdigit():
            raise Failed("Invalid retention, input must be a number: %s" % given)
        # GitHub keeps an artifact up to the repository's limit, 90 days
        # unless changed there, and that long where none is given.
        retention = min(int(given), 90) or 90
        artifact = self.run.store(name, self.node.key, retention, files, root)
        self.say("Artifact %s has been successfully uploaded! Final size is %d bytes. Artifact "
                 "ID is %d" % (name, sum(os.path.getsize(f) for f in files), artifact["id"]))
        return {}

    def download(self, inputs, env):
        token = inputs.get("github-token")
        if token:
            # GitHub's API, which finds the run's artifacts whichever
            # attempt uploaded them.
            if token not in self.forge.tokens:
                raise Failed("Unable to download artifact(s): Bad credentials (401)")
            if self.forge.private and LEVELS[self.forge.tokens[token]["actions"]] < 1:
                raise Failed("Unable to download artifact(s): Resource not accessible by "
                             "integration (403)")
            runs = [run for run in self.forge.runs
                    if str(run.id) == (inputs.get("run-id") or str(self.run.id))]
            if not runs:
                raise Failed("Unable to download artifact(s): Not Found (404)")
            found, earlier = runs[0].artifacts, set()
        else:
            # The runtime service, which sees this attempt's artifacts
            # alone (actions/download-artifact issue 486).
            found = [a for a in self.run.artifacts if a["attempt"] == self.run.attempt]
            earlier = {a["name"] for a in self.run.artifacts if a["attempt"] < self.run.attempt}
        # Of a name's artifacts, the action takes the one with the highest
        # id, whichever attempt uploaded it.
        candidates = {a["name"]: a for a in sorted(found, key=lambda a: a["id"])}
        path = self.where_given(inputs.get("path") or self.seen(self.workspace), env)
        name = inputs.get("name")
        if name:
            if name not in candidates:
                if not token and name in earlier:
                    raise Failed("Unable to download artifact(s): Failed to GetSignedArtifactURL: "
                                 "Received non-retryable error: Failed request: (404) Not "
                                 "Found: workflow run not found")
                raise Failed("Unable to download artifact(s): Artifact not found for name: %s"
                             % name)
            chosen = [(candidates[name], path)]
        else:
            pattern = inputs.get("pattern") or "*"
            merged = inputs.get("merge-multiple", "false") == "true"
            chosen = [(artifact, path if merged else os.path.join(path, found))
                      for found, artifact in sorted(candidates.items())
                      if fnmatch.fnmatchcase(found, pattern)]
        for artifact, into in chosen:
            # Into the folder as it is, which is not emptied; the files'
            # modes are not kept.
            for top, _, names in os.walk(artifact["folder"]):
                for file_name in names:
                    source = os.path.join(top, file_name)
                    target = os.path.join(into, os.path.relpath(source, artifact["folder"]))
                    os.makedirs(os.path.dirname(target), exist_ok=True)
                    if os.path.lexists(target):
                        os.remove(target)
                    shutil.copyfile(source, target)
            self.run.downloads.append((self.run.attempt, self.node.key, artifact))
            self.say("Artifact download completed successfully: %s (ID: %d) into %s"
                     % (artifact["name"], artifact["id"], self.seen(into)))
        return {}

    def attest(self, inputs, env):
        if LEVELS[self.scopes["id-token"]] < 2:
            raise Failed("Unable to get ACTIONS_ID_TOKEN_REQUEST_URL env variable")
        if LEVELS[self.scopes["attestations"]] < 2:
            raise Failed("Failed to persist attestation: Resource not accessible by integration")
        if self.forge.private:
            raise Failed("Failed to persist attestation: Feature not available for the %s "
                         "repository on its plan" % self.forge.repository)
        path = self.where_given(inputs.get("subject-checksums", ""), env)
        subjects = []
        try:
            with open(path) as f:
                for line in f:
                    found = re.fullmatch(r"([0-9a-f]{64}) [ *](\S.*)\n?", line)
                    if not found:
                        raise Failed("subject-checksums: %s is not a line of checksums" % line)
                    subjects.append({"name": found[2], "digest": {"sha256": found[1]}})
        except OSError as error:
            raise Failed("subject-checksums: %s: %s" % (inputs.get("subject-checksums"),
                                                        error.strerror)) from None
        if not subjects:
            raise Failed("subject-checksums: no subjects in %s" % path)
        statement = {"_type": "https://in-toto.io/Statement/v1", "subject": subjects,
                     "predicateType": "https://slsa.dev/provenance/v1",
                     "predicate": {"rehearsal": {"repository": self.forge.repository,
                                                 "workflow": self.run.workflow,
                                                 "run": self.run.id, "ref": self.run.ref}}}
        self.forge.attestations.append(statement)
        bundle = self.path("temp", "attestation-%d.sigstore.json" % len(self.forge.attestations))
        with open(bundle, "w") as f:
            json.dump({"mediaType": "application/vnd.dev.sigstore.bundle.v0.3+json",
                       "dsseEnvelope": {"payloadType": "application/vnd.in-toto+json",
                                        "payload": base64.b64encode(json.dumps(
                                            statement).encode()).decode(), "signatures": []}}, f)
        self.say("Attestation created for %d subjects" % len(subjects))
        return {"bundle-path": self.seen(bundle)}
