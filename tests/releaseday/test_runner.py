# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""The rehearsal's runner (workflows.py) over small workflows of the test's
own, each in a repository of its own tagged v1: what it refuses by name
before any job runs; each way a step fails, saying why (the actions'
stand-ins, gh's, apt-get's and sudo's); and what it runs as GitHub does:
the order of jobs, a step's environment, outputs and conditions, artifacts
within and across attempts, environments and their reviewers, the Windows
legs, container jobs, and checkout's credentials."""
import os
import stat
import subprocess
import textwrap

import pytest

from releasing import RELEASE_TIME, dated_repository
from workflows import ACTIONS, Environment, Forge, Refused, git, stock_debian_12


def pinned(name):
    return "%s@%s" % (name, next(iter(ACTIONS[name]["pins"])))


PINS = {"CHECKOUT": pinned("actions/checkout"), "UPLOAD": pinned("actions/upload-artifact"),
        "DOWNLOAD": pinned("actions/download-artifact"),
        "ATTEST": pinned("actions/attest-build-provenance"),
        "IMAGE": "debian:12@sha256:" + "0" * 64}
ON = "on:\n  push:\n    tags: ['v*']\n    branches: [main]\n"


class Whole(str):
    """A workflow's whole text, not its jobs alone."""


def workflow(jobs, head=ON, top="permissions: {}\n"):
    """A workflow of the jobs (YAML from column 0), the pinned actions and
    image put in for their names."""
    text = head + top + "jobs:\n" + textwrap.indent(textwrap.dedent(jobs), "  ")
    for name, value in PINS.items():
        text = text.replace(name, value)
    return Whole(text)


def forge_with(folder, text, **settings):
    """A repository holding the workflow as .github/workflows/w.yml and a
    file, its one commit on main and tagged v1."""
    tree = os.path.join(folder, "tree")
    os.makedirs(os.path.join(tree, ".github", "workflows"))
    with open(os.path.join(tree, ".github", "workflows", "w.yml"), "w") as f:
        f.write(text)
    with open(os.path.join(tree, "hello.txt"), "w") as f:
        f.write("hello\n")
    dated_repository(tree, RELEASE_TIME, files=True)
    git("-C", tree, "branch", "-q", "-M", "main")
    git("-C", tree, "tag", "v1")
    return Forge(os.path.join(folder, "forge"), template=tree, **settings)


def ran(folder, jobs, ref="refs/tags/v1", options=None, **settings):
    run = forge_with(folder, workflow(jobs), **settings).run("w.yml", ref, **(options or {}))
    run.conclude()
    return run


LINUX = "a:\n  runs-on: ubuntu-24.04\n  steps:\n"


# (the workflow: its jobs, or a whole text; what the refusal says)
@pytest.mark.parametrize("text, says", [
    pytest.param(LINUX + "    - run: echo ${{ github.ref_name || 'none' }}\n",
                 "is not a form of expression the rehearsal knows", id="an expression's form"),
    pytest.param(LINUX + "    - run: echo ${{ github.workspace }}\n",
                 "workspace is not a value of github", id="a value of a context"),
    pytest.param(LINUX + "    - if: ${{ secrets.TOKEN }}\n      run: 'true'\n",
                 "the context secrets is not one the rehearsal gives here",
                 id="a context where GitHub gives none"),
    pytest.param(LINUX + "    - env:\n        FAILED: ${{ failure() }}\n      run: 'true'\n",
                 "a status function outside if:", id="a status function outside if:"),
    pytest.param(LINUX + "    - run: 'true'\n      continue-on-error: true\n",
                 "the key continue-on-error is not one the rehearsal knows", id="a step's key"),
    pytest.param("a:\n  if: true\n  runs-on: ubuntu-24.04\n  steps:\n    - run: 'true'\n",
                 "the key if is not one the rehearsal knows", id="a job's key"),
    pytest.param(workflow(LINUX + "    - run: 'true'\n", top="env:\n  A: b\n"),
                 "the key env is not one the rehearsal knows", id="a workflow's key"),
    pytest.param(workflow(LINUX + "    - run: 'true'\n",
                          head="on:\n  schedule:\n    - cron: '0 0 * * *'\n"),
                 "on.schedule is not a trigger the rehearsal knows", id="a trigger"),
    pytest.param(workflow(LINUX + "    - run: 'true'\n",
                          head="on:\n  push:\n    tags: ['release-*']\n"),
                 "w.yml is not run for a push of refs/tags/v1", id="a push it is not run for"),
    pytest.param("a:\n  runs-on: ubuntu-latest\n  steps:\n    - run: 'true'\n",
                 "runs-on ubuntu-latest, a runner label the rehearsal does not know",
                 id="a runner label"),
    pytest.param("a:\n  strategy:\n    fail-fast: false\n    matrix:\n      os: [macos-14]\n"
                 "  runs-on: ${{ matrix.os }}\n  steps:\n    - run: 'true'\n",
                 "runs-on macos-14, a runner label", id="a runner label of a matrix"),
    pytest.param("a:\n  strategy:\n    matrix:\n      os: [windows-2022]\n"
                 "  runs-on: ${{ matrix.os }}\n  steps:\n    - shell: cmd\n      run: rem\n",
                 "(fail-fast), which the rehearsal does not model", id="a matrix failing fast"),
    pytest.param(LINUX + "    - shell: bash\n      run: 'true'\n",
                 "shell bash: the rehearsal runs bash -e {0} alone", id="a shell on Linux"),
    pytest.param("a:\n  runs-on: windows-2022\n  steps:\n"
                 "    - shell: powershell\n      run: dir\n",
                 "shell powershell, not one the rehearsal's Windows stand-in knows",
                 id="a shell on Windows"),
    pytest.param("a:\n  runs-on: ubuntu-24.04\n  container: debian:12\n  steps:\n"
                 "    - run: 'true'\n",
                 "container debian:12 is not the pinned debian:12 image",
                 id="a container image not pinned"),
    pytest.param("a:\n  runs-on: windows-2022\n  container: IMAGE\n  steps:\n"
                 "    - shell: cmd\n      run: rem\n", "a container on windows",
                 id="a container on Windows"),
    pytest.param(LINUX + "    - uses: actions/cache@" + "0" * 40 + "\n",
                 "an action the rehearsal has no stand-in for", id="an action"),
    pytest.param(LINUX + "    - uses: actions/checkout@v7\n",
                 "not a version the rehearsal's stand-in follows (v7.0.1 3d3c42e5",
                 id="an action's pin"),
    pytest.param(LINUX + "    - uses: CHECKOUT\n      with:\n        fetch-dept: 0\n",
                 "actions/checkout takes no input fetch-dept", id="an input the action lacks"),
    pytest.param(LINUX + "    - uses: CHECKOUT\n      with:\n        fetch-depth: 0\n",
                 "the rehearsal's actions/checkout does not model the input fetch-depth",
                 id="an input the stand-in does not model"),
    pytest.param(LINUX + "    - uses: CHECKOUT\n      run: 'true'\n",
                 "a step has uses: or run:, one of them", id="a step with uses and run"),
    pytest.param("a:\n  permissions:\n    packages: read\n" + LINUX[2:] + "    - run: 'true'\n",
                 "the permission packages is not one the rehearsal knows", id="a scope"),
    pytest.param("a:\n  permissions:\n    contents: admin\n" + LINUX[2:] + "    - run: 'true'\n",
                 "admin is not read, write or none", id="a permission's level"),
    pytest.param("a:\n  permissions: read-all\n" + LINUX[2:] + "    - run: 'true'\n",
                 "the rehearsal knows only a mapping of scopes", id="permissions not a mapping"),
    pytest.param("a:\n  environment:\n    name: release\n" + LINUX[2:] + "    - run: 'true'\n",
                 "environment is not a name", id="an environment not a name"),
    pytest.param("a:\n  needs: nothing\n" + LINUX[2:] + "    - run: 'true'\n",
                 "needs nothing, which is not a job of w.yml", id="needs of no job"),
    pytest.param("a:\n  uses: octo/other/.github/workflows/x.yml@main\n",
                 "not a workflow of this folder", id="a workflow of another repository"),
    pytest.param("a:\n  uses: ./.github/workflows/w.yml\n", "./.github/workflows/w.yml takes no "
                 "workflow_call", id="a workflow that takes no call"),
    pytest.param(workflow("a:\n  uses: ./.github/workflows/w.yml\n  with:\n    b: c\n",
                          head="on:\n  push:\n    tags: ['v*']\n  workflow_call:\n"),
                 "jobs.a: the key with is not one the rehearsal knows", id="a call's inputs"),
    pytest.param(workflow(LINUX + "    - run: 'true'\n",
                          head="on:\n  push:\n    tags: ['v*']\n    paths: [src]\n"),
                 "on.push: the key paths is not one", id="a trigger's filter"),
    pytest.param(workflow(LINUX + "    - run: 'true'\n", head=ON + "  workflow_call:\n"
                          "    outputs:\n      o:\n        value: x\n        type: string\n"),
                 "outputs.o: the key type is not one", id="a called workflow's output's key"),
    pytest.param(workflow(LINUX + "    - run: 'true'\n", top="concurrency:\n  group: g\n"
                          "  queue: max\n"), "concurrency: the key queue is not one",
                 id="a concurrency's key"),
    pytest.param("a:\n  strategy:\n    fail-fast: false\n    max-parallel: 1\n    matrix:\n"
                 "      os: [windows-2022]\n  runs-on: ${{ matrix.os }}\n  steps:\n"
                 "    - shell: cmd\n      run: rem\n",
                 "strategy: the key max-parallel is not one", id="a strategy's key"),
    pytest.param("a:\n  strategy:\n    fail-fast: false\n    matrix:\n      os: [windows-2022]\n"
                 "      include:\n        - os: windows-2025\n  runs-on: ${{ matrix.os }}\n"
                 "  steps:\n    - shell: cmd\n      run: rem\n",
                 "strategy.matrix: the key include is not one", id="a matrix's key"),
    pytest.param(Whole("- a list\n- not a workflow\n"), "w.yml is not a mapping",
                 id="a workflow that is not a mapping"),
    pytest.param(Whole("on: [push\n"), "w.yml is not YAML", id="a workflow that is not YAML"),
])
def test_refused_before_any_job_runs(tmp_path, text, says):
    forge = forge_with(str(tmp_path), text if isinstance(text, Whole) else workflow(text))
    with pytest.raises(Refused, match=None) as refused:
        forge.run("w.yml", "refs/tags/v1")
    assert says in str(refused.value)
    assert forge.runs == []


def test_a_runner_label_an_expression_gives_is_refused_as_the_job_starts(tmp_path):
    forge = forge_with(str(tmp_path), workflow(
        "a:\n  runs-on: ${{ github.ref_name }}\n  steps:\n    - run: 'true'\n"))
    run = forge.run("w.yml", "refs/tags/v1")
    with pytest.raises(Refused, match="a: runs-on v1, a runner label the rehearsal does not know"):
        run.conclude()


def test_a_workflow_the_ref_lacks_is_refused(tmp_path):
    forge = forge_with(str(tmp_path), workflow(LINUX + "    - run: 'true'\n"))
    with pytest.raises(Refused, match="refs/tags/v1 at [0-9a-f]{40} holds no workflow x.yml"):
        forge.run("x.yml", "refs/tags/v1")


def failing_job(run):
    failed = [result for result in run.results.values() if result.result == "failure"]
    assert len(failed) == 1, run.report()
    return failed[0]


UPLOADS = LINUX + "    - run: mkdir out && echo x >out/x.txt\n"
PRIVATE = {"private": True}


# (the jobs, the repository's settings, what the failing step says)
@pytest.mark.parametrize("jobs, settings, says", [
    pytest.param(UPLOADS + "    - uses: UPLOAD\n      with:\n        name: a/b\n"
                 "        path: out\n",
                 {}, "The artifact name is not valid: a/b", id="an artifact's name"),
    pytest.param(UPLOADS + "    - uses: UPLOAD\n      with:\n        name: a\n",
                 {}, "Input required and not supplied: path", id="an upload of no path"),
    pytest.param(UPLOADS + "    - uses: UPLOAD\n      with:\n        path: none/\n"
                 "        if-no-files-found: error\n",
                 {}, "No files were found with the provided path: none/", id="no files found"),
    pytest.param(UPLOADS + "    - uses: UPLOAD\n      with:\n        path: none/\n"
                 "        if-no-files-found: fail\n",
                 {}, "Unrecognized if-no-files-found input. Provided: fail",
                 id="if-no-files-found unknown"),
    pytest.param(UPLOADS + "    - uses: UPLOAD\n      with:\n        path: out\n"
                 "        retention-days: soon\n",
                 {}, "Invalid retention, input must be a number: soon", id="a retention"),
    pytest.param(UPLOADS + "    - uses: UPLOAD\n      with:\n        path: out\n"
                 "    - uses: UPLOAD\n      with:\n        path: out\n",
                 {}, "(409) Conflict: an artifact with this name already exists",
                 id="a name uploaded twice"),
    pytest.param(LINUX + "    - uses: DOWNLOAD\n      with:\n        name: none\n",
                 {}, "Artifact not found for name: none", id="an artifact never uploaded"),
    pytest.param(LINUX + "    - uses: DOWNLOAD\n      with:\n        name: none\n"
                 "        github-token: ghs_not_a_token\n",
                 {}, "Bad credentials (401)", id="a download's token not the run's"),
    pytest.param(LINUX + "    - uses: DOWNLOAD\n      with:\n        name: none\n"
                 "        github-token: ${{ github.token }}\n",
                 PRIVATE, "Resource not accessible by integration (403)",
                 id="a private download without actions: read"),
    pytest.param("a:\n  permissions:\n    actions: read\n" + LINUX[2:] +
                 "    - uses: DOWNLOAD\n      with:\n        name: none\n"
                 "        github-token: ${{ github.token }}\n        run-id: 1\n",
                 {}, "Not Found (404)", id="a download from a run that is not there"),
    pytest.param(LINUX + "    - uses: ATTEST\n      with:\n        subject-checksums: hello.txt\n",
                 {}, "Unable to get ACTIONS_ID_TOKEN_REQUEST_URL env variable",
                 id="an attestation without id-token: write"),
    pytest.param("a:\n  permissions:\n    id-token: write\n" + LINUX[2:] +
                 "    - uses: ATTEST\n      with:\n        subject-checksums: hello.txt\n",
                 {}, "Failed to persist attestation: Resource not accessible",
                 id="an attestation without attestations: write"),
    pytest.param("a:\n  permissions:\n    id-token: write\n    attestations: write\n" + LINUX[2:] +
                 "    - uses: ATTEST\n      with:\n        subject-checksums: hello.txt\n",
                 PRIVATE, "Feature not available", id="an attestation in a private repository"),
    pytest.param("a:\n  permissions:\n    id-token: write\n    attestations: write\n" + LINUX[2:] +
                 "    - uses: ATTEST\n      with:\n        subject-checksums: SUMS\n",
                 {}, "subject-checksums: SUMS: No such file", id="checksums that are not there"),
    pytest.param("a:\n  permissions:\n    id-token: write\n    attestations: write\n" + LINUX[2:] +
                 "    - run: echo 'beef  file' >SUMS\n"
                 "    - uses: ATTEST\n      with:\n        subject-checksums: SUMS\n",
                 {}, "is not a line of checksums", id="checksums of another form"),
    pytest.param("a:\n  permissions:\n    id-token: write\n    attestations: write\n" + LINUX[2:] +
                 "    - run: touch SUMS\n"
                 "    - uses: ATTEST\n      with:\n        subject-checksums: SUMS\n",
                 {}, "no subjects in", id="checksums of nothing"),
    pytest.param(LINUX + "    - uses: CHECKOUT\n", PRIVATE, "Repository not found",
                 id="a private checkout without contents: read"),
    pytest.param("a:\n  runs-on: windows-11-arm\n  steps:\n    - shell: cmd\n      run: rem\n",
                 PRIVATE, "No hosted runner windows-11-arm for a private repository",
                 id="a runner a private repository lacks"),
    pytest.param("a:\n  timeout-minutes: 0.02\n" + LINUX[2:] + "    - run: sleep 60\n",
                 {}, "The job has exceeded the maximum execution time of 0.02 minutes",
                 id="a job past its time"),
    pytest.param(LINUX + "    - working-directory: sub\n      run: 'true'\n",
                 {}, "No such working directory", id="a working directory not there"),
    pytest.param(LINUX + "    - run: echo word >>\"$GITHUB_OUTPUT\"\n",
                 {}, "Invalid format 'word'", id="an output line of no form"),
    pytest.param(LINUX + "    - run: echo 'word<<END' >>\"$GITHUB_OUTPUT\"\n",
                 {}, "Matching delimiter not found 'END'", id="an output's text unended"),
    pytest.param(LINUX + "    - run: |\n        false\n        echo not reached\n",
                 {}, "Process completed with exit code 1.", id="a command failing (bash -e)"),
    pytest.param(LINUX + "    - run: gh release list\n",
                 {}, "set the GH_TOKEN environment variable", id="gh without a token"),
    pytest.param(LINUX + "    - env:\n        GH_TOKEN: ghs_not_a_token\n"
                 "      run: gh release list\n",
                 {}, "HTTP 401: Bad credentials", id="gh with a token not the run's"),
    pytest.param(LINUX + "    - env:\n        GH_TOKEN: ${{ github.token }}\n"
                 "        GH_REPO: octo/other\n"
                 "      run: gh release list\n",
                 {}, "HTTP 404: Not Found (https://api.github.com/repos/octo/other)",
                 id="gh on another repository"),
    pytest.param(LINUX + "    - env:\n        GH_TOKEN: ${{ github.token }}\n"
                 "      run: gh release list\n",
                 {}, "none of the git remotes configured for this repository point to a known "
                 "GitHub host", id="gh with no repository"),
    pytest.param("a:\n  permissions:\n    contents: read\n" + LINUX[2:] +
                 "    - env:\n        GH_TOKEN: ${{ github.token }}\n"
                 "        GH_REPO: ${{ github.repository }}\n"
                 "      run: gh release delete --yes -- v1\n",
                 {}, "HTTP 403: Resource not accessible by integration",
                 id="gh writing with a token that reads"),
    pytest.param(LINUX + "    - run: sudo apt-get install -y no-such-package-here\n",
                 {}, "E: Unable to locate package no-such-package-here",
                 id="a package Debian lacks"),
    pytest.param(LINUX + "    - run: sudo apt-get install -y hello\n",
                 {}, "Debian has hello, but it is not installed here",
                 id="a package not installed"),
    pytest.param("a:\n  runs-on: ubuntu-24.04\n  container: IMAGE\n  steps:\n"
                 "    - run: apt-get install -y gh\n", {},
                 "rehearsal: a job installing gh is not one the rehearsal runs",
                 id="a container job installing gh"),
    pytest.param(LINUX + "    - run: sudo apt-get install -t bookworm-nowhere git\n",
                 {}, "E: Release 'bookworm-nowhere' for 'git' was not found",
                 id="a package from a suite not there"),
    pytest.param(LINUX + "    - run: sudo apt-get install -t\n",
                 {}, "E: Option -t takes a value: the suite to install from",
                 id="apt-get's -t without a suite"),
    pytest.param(LINUX + "    - run: sudo apt-get install --reinstall git\n",
                 {}, "E: Command line option --reinstall is not one", id="an apt-get option"),
    pytest.param(LINUX + "    - run: sudo apt-get remove git\n",
                 {}, "runs update and install alone, not remove git", id="an apt-get command"),
    pytest.param(LINUX + "    - run: sudo -E true\n",
                 {}, "sudo: the rehearsal's sudo takes a command and no option",
                 id="a sudo option"),
    pytest.param(LINUX + "    - run: sudo no-such-command\n",
                 {}, "sudo: no-such-command: No such file or directory",
                 id="sudo running nothing"),
    pytest.param("a:\n  runs-on: ubuntu-24.04\n  container: IMAGE\n  steps:\n"
                 "    - run: gh --version\n", {}, "gh: command not found",
                 id="gh in a container"),
    pytest.param("a:\n  runs-on: ubuntu-24.04\n  container: IMAGE\n  steps:\n"
                 "    - run: sudo true\n", {}, "sudo: command not found",
                 id="sudo in a container"),
])
def test_a_step_fails_saying_why(tmp_path, jobs, settings, says):
    run = ran(str(tmp_path), jobs, **settings)
    assert run.conclusion == "failure"
    assert says in failing_job(run).log, run.report()


def test_a_job_starts_once_its_needs_are_done_the_latest_in_the_file_first(tmp_path):
    """A job whose needed job failed is skipped."""
    run = ran(str(tmp_path), """\
        first:
          runs-on: ubuntu-24.04
          steps:
            - run: 'true'
        second:
          needs: first
          runs-on: ubuntu-24.04
          steps:
            - run: 'true'
        third:
          needs: first
          runs-on: ubuntu-24.04
          steps:
            - run: 'false'
        fourth:
          needs: [second, third]
          runs-on: ubuntu-24.04
          steps:
            - run: 'true'
        """)
    assert run.history == [(1, "first", "success"), (1, "third", "failure"),
                           (1, "second", "success"), (1, "fourth", "skipped")]
    # Re-run failed jobs: the failed one and the one that needs it.
    assert run.rerun_failed() == ["fourth", "third"]
    assert run.conclude() == "failure"
    assert run.history[4:] == [(2, "third", "failure"), (2, "fourth", "skipped")]


def test_a_run_told_to_stop_at_the_first_failure_cancels_the_rest(tmp_path):
    run = ran(str(tmp_path), """\
        first:
          runs-on: ubuntu-24.04
          steps:
            - run: 'true'
        second:
          runs-on: ubuntu-24.04
          steps:
            - run: 'false'
        """, options={"fail_fast": True})
    assert run.history == [(1, "second", "failure"), (1, "first", "cancelled")]


def test_a_step_s_environment_outputs_and_conditions(tmp_path):
    run = ran(str(tmp_path), """\
        one:
          runs-on: ubuntu-24.04
          outputs:
            word: ${{ steps.say.outputs.word }}
            text: ${{ steps.say.outputs.text }}
          env:
            LEVEL: job
          steps:
            - id: say
              env:
                LEVEL: step
              run: |
                echo "word=$LEVEL" >>"$GITHUB_OUTPUT"
                printf 'text<<END\\nline one\\nline two\\nEND\\n' >>"$GITHUB_OUTPUT"
                echo "ADDED=from-the-env-file" >>"$GITHUB_ENV"
                mkdir "$RUNNER_TEMP/tools" sub
                printf '#!/bin/sh\\necho a tool\\n' >"$RUNNER_TEMP/tools/tool"
                chmod +x "$RUNNER_TEMP/tools/tool"
                echo "$RUNNER_TEMP/tools" >>"$GITHUB_PATH"
                false | true
            - working-directory: sub
              run: |
                test "$ADDED" = from-the-env-file
                test "$LEVEL" = job
                test "$(tool)" = "a tool"
                test "$PWD" = "$GITHUB_WORKSPACE/sub"
                test "$CI" = true
                test "$GITHUB_REF_NAME" = v1
                test "$GITHUB_REF" = refs/tags/v1
                test "$GITHUB_RUN_ATTEMPT" = 1
                test -f "$GITHUB_EVENT_PATH"
                python3 -c 'import yaml'
                test "$(readlink "$(command -v python3)")" = /usr/bin/python3
        two:
          needs: one
          runs-on: ubuntu-24.04
          steps:
            - env:
                WORD: ${{ needs.one.outputs.word }}
                TEXT: ${{ needs.one.outputs.text }}
              run: |
                test "$WORD" = step
                test "$TEXT" = "line one
                line two"
            - run: 'false'
            - run: echo not run after a failure
            - if: ${{ failure() }}
              run: echo "after a failure" >>"$GITHUB_STEP_SUMMARY"
            - if: ${{ !cancelled() }}
              run: echo "whatever became of the others"
            - if: ${{ !github.event.repository.private }}
              run: echo "not after a failure either"
        """)
    assert run.job("one").result == "success", run.report()
    assert run.job("one").outputs == {"word": "step", "text": "line one\nline two"}
    two = run.job("two")
    assert two.failed_step == "false", run.report()
    assert two.summary == "after a failure\n"
    printed = two.log.splitlines()
    assert "whatever became of the others" in printed
    assert "not run after a failure" not in printed
    assert "not after a failure either" not in printed


UPLOADER = """\
up:
  runs-on: ubuntu-24.04
  steps:
    - run: |
        mkdir -p out/deep logs
        echo a >out/a.txt && echo hidden >out/.hidden && echo deep >out/deep/b.txt
        printf '#!/bin/sh\\n' >out/run.sh && chmod +x out/run.sh
        echo log >logs/one.log
    - uses: UPLOAD
      with:
        name: files
        path: out/
        retention-days: 5
    - uses: UPLOAD
      with:
        name: logs
        path: logs/*.log
"""


def test_an_artifact_lands_in_a_folder_as_it_is_without_hidden_files_or_modes(tmp_path):
    run = ran(str(tmp_path), UPLOADER + textwrap.dedent("""\
        down:
          needs: up
          runs-on: ubuntu-24.04
          steps:
            - run: mkdir into && echo kept >into/kept.txt
            - uses: DOWNLOAD
              with:
                name: files
                path: into
            - uses: DOWNLOAD
              with:
                pattern: l*
                path: apart
            - uses: DOWNLOAD
              with:
                pattern: "*"
                path: merged
                merge-multiple: true
            - uses: UPLOAD
              with:
                name: nothing
                path: none/
        """))
    assert run.conclusion == "success", run.report()
    assert {(a["name"], a["retention"]) for a in run.artifacts} == {("files", 5), ("logs", 90)}
    assert "No files were found with the provided path: none/" in run.job("down").log

    def found(folder):
        top = os.path.join(run.job("down").folder, "work", "varkelin", folder)
        return sorted(os.path.relpath(os.path.join(at, name), top)
                      for at, _, names in os.walk(top) for name in names)
    assert found("into") == ["a.txt", "deep/b.txt", "kept.txt", "run.sh"]
    assert found("apart") == ["logs/one.log"]
    assert found("merged") == ["a.txt", "deep/b.txt", "one.log", "run.sh"]
    into = os.path.join(run.job("down").folder, "work", "varkelin", "into")
    assert not os.stat(os.path.join(into, "run.sh")).st_mode & stat.S_IXUSR


def test_a_re_run_finds_an_earlier_attempt_s_artifacts_by_the_run_s_id_alone(tmp_path):
    """Re-run failed jobs: the jobs that failed, not the one they need; one
    download with the run's id and a token finds what attempt 1 uploaded,
    one without them does not (actions/download-artifact issue 486)."""
    forge = forge_with(str(tmp_path), workflow(UPLOADER + textwrap.dedent("""\
        by-id:
          needs: up
          runs-on: ubuntu-24.04
          permissions:
            actions: read
          steps:
            - uses: DOWNLOAD
              with:
                name: files
                run-id: ${{ github.run_id }}
                github-token: ${{ github.token }}
            - run: '[ "$GITHUB_RUN_ATTEMPT" != 1 ]'
        bare:
          needs: up
          runs-on: ubuntu-24.04
          steps:
            - uses: DOWNLOAD
              with:
                name: files
            - run: '[ "$GITHUB_RUN_ATTEMPT" != 1 ]'
        """)), private=True)
    run = forge.run("w.yml", "refs/tags/v1")
    assert run.conclude() == "failure"
    assert run.rerun_failed() == ["bare", "by-id"]
    assert run.conclude() == "failure"
    assert run.history[-2:] == [(2, "bare", "failure"), (2, "by-id", "success")]
    assert "(404) Not Found: workflow run not found" in run.job("bare").log


ATTEMPTS = """\
up:
  runs-on: ubuntu-24.04
  outputs:
    name: files-${{ github.run_attempt }}
  steps:
    - run: mkdir out && echo "$GITHUB_RUN_ATTEMPT" >out/attempt.txt
    - uses: UPLOAD
      with:
        name: files
        path: out/
    - uses: UPLOAD
      with:
        name: files-${{ github.run_attempt }}
        path: out/
down:
  needs: up
  runs-on: ubuntu-24.04
  steps:
    - uses: DOWNLOAD
      with:
        name: files
        path: by-name
        run-id: ${{ github.run_id }}
        github-token: ${{ github.token }}
    - uses: DOWNLOAD
      with:
        pattern: files
        path: by-pattern
        run-id: ${{ github.run_id }}
        github-token: ${{ github.token }}
    - uses: DOWNLOAD
      with:
        name: ${{ needs.up.outputs.name }}
        path: handed-on
        run-id: ${{ github.run_id }}
        github-token: ${{ github.token }}
"""


# (whether an earlier attempt's artifact has the higher id, the attempt whose
# files a download by the name alone gets after "Re-run all jobs")
@pytest.mark.parametrize("older_higher, by_name", [(False, "2"), (True, "1")],
                         ids=["ids in the order of uploads", "an earlier attempt's id higher"])
def test_a_name_held_by_several_attempts_gives_the_highest_id(tmp_path, older_higher, by_name):
    """As download-artifact takes it, by name or by pattern, whichever
    attempt uploaded it; a name of the attempt's own, handed on as an
    output, gets the attempt's own files."""
    run = ran(str(tmp_path), ATTEMPTS, options={"older_ids_higher": older_higher})
    assert run.conclusion == "success", run.report()
    run.rerun_all()
    assert run.conclude() == "success", run.report()
    workspace = os.path.join(run.job("down").folder, "work", "varkelin")

    def attempt(path):
        with open(os.path.join(workspace, path, "attempt.txt")) as f:
            return f.read().strip()
    assert attempt("by-name") == attempt("by-pattern/files") == by_name
    assert attempt("handed-on") == "2"
    taken = [(a["name"], a["attempt"]) for at, key, a in run.downloads if at == 2]
    assert taken == [("files", int(by_name))] * 2 + [("files-2", 2)]


def test_a_job_under_an_environment_waits_for_its_reviewers_and_alone_reads_its_secrets(tmp_path):
    run = forge_with(str(tmp_path), workflow("""\
        gated:
          runs-on: ubuntu-24.04
          environment: release
          steps:
            - env:
                SECRET: ${{ secrets.KEY }}
              run: '[ "$SECRET" = environment ]'
        open:
          runs-on: ubuntu-24.04
          steps:
            - env:
                SECRET: ${{ secrets.KEY }}
              run: '[ -z "$SECRET" ]'
        """), environments={"release": Environment(reviewers=True,
                                                   secrets={"KEY": "environment"})}
    ).run("w.yml", "refs/tags/v1")
    assert run.proceed() == "waiting"
    assert run.waiting == ["gated"] and run.job("open").result == "success"
    run.approve("gated")
    assert run.proceed() == "success", run.report()


def test_an_environment_the_repository_lacks_is_made_bare_and_names_match_without_case(
        tmp_path):
    """As GitHub makes one a job names: no reviewers, no secrets, every
    ref; and Release is the release environment."""
    forge = forge_with(str(tmp_path), workflow("""\
        missing:
          runs-on: ubuntu-24.04
          environment: nowhere
          steps:
            - env:
                SECRET: ${{ secrets.KEY }}
              run: '[ -z "$SECRET" ]'
        other-case:
          runs-on: ubuntu-24.04
          environment: Release
          steps:
            - env:
                SECRET: ${{ secrets.KEY }}
              run: '[ "$SECRET" = environment ]'
        """), environments={"release": Environment(reviewers=True,
                                                   secrets={"KEY": "environment"})})
    run = forge.run("w.yml", "refs/tags/v1")
    assert run.proceed() == "waiting", run.report()
    assert run.waiting == ["other-case"] and run.job("missing").result == "success"
    run.approve("other-case")
    assert run.proceed() == "success", run.report()
    made = forge.environments["nowhere"]
    assert (made.reviewers, made.tags, made.secrets) == (False, None, {})
    branch = forge.run("w.yml", "refs/heads/main")
    assert branch.conclude() == "failure", branch.report()
    assert branch.job("missing").result == "success", branch.report()


def test_an_environment_takes_only_its_tags(tmp_path):
    run = ran(str(tmp_path), "a:\n  environment: release\n" + LINUX[2:] + "    - run: 'true'\n",
              ref="refs/heads/main", environments={"release": Environment()})
    assert "refs/heads/main is not allowed to deploy to release" in failing_job(run).log


WINDOWS = UPLOADER + """\
legs:
  needs: up
  strategy:
    fail-fast: false
    matrix:
      os: [windows-2022, windows-11-arm]
      exclude:
        - os: ${{ github.event.repository.private && 'windows-11-arm' || 'none' }}
  runs-on: ${{ matrix.os }}
  steps:
    - uses: DOWNLOAD
      with:
        name: files
    - shell: pwsh
      run: Get-Item a.txt
    - if: ${{ failure() }}
      uses: UPLOAD
      with:
        name: outputs-${{ matrix.os }}
        path: a.txt
"""


@pytest.mark.parametrize("private, fails, results", [
    (False, (), {"legs (windows-2022)": "success", "legs (windows-11-arm)": "success"}),
    (True, (), {"legs (windows-2022)": "success"}),
    (False, ("windows-2022",), {"legs (windows-2022)": "failure",
                                "legs (windows-11-arm)": "success"}),
], ids=["public", "private", "a leg failing"])
def test_the_windows_legs_download_stand_in_and_upload_nothing(tmp_path, private, fails,
                                                               results):
    run = ran(str(tmp_path), WINDOWS, options={"windows_fails": fails}, private=private)
    assert {key: result.result for key, result in run.results.items()
            if key.startswith("legs")} == results, run.report()
    assert {a["name"] for a in run.artifacts} == {"files", "logs"}
    leg = run.job("legs (windows-2022)")
    assert os.path.isfile(os.path.join(leg.folder, "work", "varkelin", "a.txt"))
    assert "the stand-in for Get-Item a.txt on windows-2022" in leg.log


def test_a_container_job_runs_in_a_debian_12_root_and_checks_out_with_git_only_once_installed(
        tmp_path):
    run = ran(str(tmp_path), """\
        with-git:
          runs-on: ubuntu-24.04
          container: IMAGE
          steps:
            - run: apt-get update -q && apt-get install -y -q git
            - uses: CHECKOUT
              with:
                persist-credentials: false
            - run: |
                grep -qx 'VERSION_ID="12"' /etc/os-release
                test "$(git rev-parse HEAD)" = "$GITHUB_SHA"
                test -f hello.txt
        without:
          runs-on: ubuntu-24.04
          container: IMAGE
          steps:
            - uses: CHECKOUT
            - run: '[ -f hello.txt ] && [ ! -e .git ]'
        """)
    assert run.conclusion == "success", run.report()


@pytest.mark.parametrize("given, kept", [("", True), ("persist-credentials: false", False)],
                         ids=["kept, as the action does by default", "not kept"])
def test_checkout_keeps_the_token_unless_told_not_to(tmp_path, given, kept):
    run = ran(str(tmp_path), LINUX + "    - uses: CHECKOUT\n      with:\n        %s\n" % (
        given or "persist-credentials: true") + "    - run: git config --get-regexp extraheader "
        "|| true\n")
    assert run.conclusion == "success", run.report()
    assert ("AUTHORIZATION: basic" in run.job("a").log) is kept
    workspace = os.path.join(run.job("a").folder, "work", "varkelin")
    assert subprocess.run(["git", "-C", workspace, "describe", "--tags"], capture_output=True,
                          text=True).stdout.strip() == "v1"


def os_release(version):
    return 'PRETTY_NAME="Debian GNU/Linux"\nID=debian\nVERSION_ID="%s"\n' % version


# (the files of the system, its environment, whether container jobs run in
# place there)
@pytest.mark.parametrize("files, env, here", [
    ({"etc/varkelin-stock-root": "key\n"}, {}, True),
    ({".dockerenv": "", "etc/os-release": os_release(12)}, {"GITHUB_ACTIONS": "true"}, True),
    ({".dockerenv": "", "etc/os-release": os_release(12)}, {}, False),
    ({".dockerenv": "", "etc/os-release": os_release(11)}, {"GITHUB_ACTIONS": "true"}, False),
    ({"etc/os-release": os_release(12)}, {"GITHUB_ACTIONS": "true"}, False),
    ({".dockerenv": ""}, {"GITHUB_ACTIONS": "true"}, False),
], ids=["the stock root", "GitHub's debian:12 container", "a Debian 12 container of one's own",
        "GitHub's debian:11 container", "GitHub's Debian 12 runner, no container",
        "a container without os-release"])
def test_container_jobs_run_in_place_only_in_a_stock_debian_12(tmp_path, files, env, here):
    for name, text in files.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text(text)
    assert stock_debian_12(str(tmp_path), env) is here


CHECKED = """\
{"version": 6, "configurePresets": [{"name": "win32", "binaryDir": "${sourceDir}/build/win32"}],
 "buildPresets": [{"name": "win32", "configurePreset": "win32"}]}
"""


def test_scripts_check_is_replaced_by_a_build_of_the_win32_preset(tmp_path):
    """The suite, which holds the rehearsal, never runs inside it: here it
    would fail."""
    forge = forge_with(str(tmp_path), workflow(LINUX + "    - uses: CHECKOUT\n"
                                               "    - run: |\n        scripts/check\n"
                                               "        test -f build/win32/CMakeCache.txt\n"))
    clone = str(tmp_path / "clone")
    git("clone", "-q", forge.git, clone)
    os.makedirs(os.path.join(clone, "scripts"))
    for name, text in (("CMakePresets.json", CHECKED), ("CMakeLists.txt", "project(x NONE)\n"),
                       ("scripts/check", "#!/bin/sh\necho the suite ran\nexit 1\n")):
        with open(os.path.join(clone, name), "w") as f:
            f.write(text)
    os.chmod(os.path.join(clone, "scripts", "check"), 0o755)
    git("-C", clone, "add", "-A")
    git("-C", clone, "-c", "user.name=t", "-c", "user.email=t@invalid", "commit", "-q", "-m", "c")
    git("-C", clone, "tag", "v2")
    git("-C", clone, "push", "-q", "origin", "v2")
    run = forge.run("w.yml", "refs/tags/v2")
    assert run.conclude() == "success", run.report()
    assert "rehearsal: scripts/check is replaced here" in run.job("a").log
    assert "the suite ran" not in run.job("a").log
