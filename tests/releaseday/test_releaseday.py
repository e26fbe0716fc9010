# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Release day, rehearsed: release.yml run from a tag, job by job, with the
jobs of windows.yml that it calls, by the runner in workflows.py (which says
what it runs as GitHub does, and refuses what it does not know), in a
scratch repository holding the source tree as it stands. Once as a public
repository, signing through a SoftHSM2 token with a timestamp from the
loopback authority, behind the release environment's reviewers; once as a
private one on a plan without environment secrets or reviewers, so
unsigned, as its repository variable allows. In both, an earlier attempt's
copy of an artifact has the higher id, the one a download by that name
alone would take. Each follows docs/maintaining.md's "Making a release",
running its command blocks as written (docs.py) where it has one:

1. In a maintainer's clone, bump project()'s version to one no tag holds,
   with an Unreleased entry of the test's own; date it as "Each release"
   step 1 says, preview the notes, commit and push.
2. windows.yml runs on that push, and passes.
3. The runbook's tag command, then release.yml; the sign job waits for its
   review, which is given. publish fails once (gh's server answers 502 as it
   publishes the draft); "Re-run failed jobs" re-runs publish alone, which
   completes. The released notes hold the test's entry.
4. The README's gh release download into an empty folder, then its checks:
   the sums, and scripts/verify-release says reproduced.
5. "Re-run all jobs" once published does as the runbook says: signed with a
   timestamp, the new signature differs and publish refuses it, the
   published release unchanged; unsigned, the same bytes, left as they are.
   No job of that attempt takes an artifact another attempt uploaded.

Container jobs run where workflows.Place says: in place where the suite
already runs in a Debian 12 root or container (the stock root's marker
/etc/varkelin-stock-root, as CI has it; or /.dockerenv with os-release
saying Debian 12, as in windows.yml's debian:12 container), else chrooted
into the root scripts/stock-root --path gives, through sudo where not root.
The user's download check runs there too, as on a Debian 12 machine.

A fault planted in a hand-off between jobs, each alone in a copy of the
workflows (an output's name, an artifact's name or path, a variable a
script reads, a job's needs, a Windows leg failing), turns the rehearsal
red where the hand-off is read; those runs stop at the first failed job.

A repository without the release environment, which GitHub then makes for
the sign job with no reviewer and no secrets, publishes nothing, unless its
repository variable allows an unsigned release: then the release is
unsigned, and its notes and the sign job's summary say so."""
import base64
import datetime
import io
import os
import re
import tarfile

import pytest

from docs import MAINTAINING, PATH, README, blocks, command, fill, run
from releasing import (RELEASE_TIME, SOURCE_DIR, TOKEN, dated_repository, make_token, read,
                       source_copy, throwaway_ca, timestamp_authority)
from workflows import SYSTEM_PATH, Environment, Forge, Place, git, slug

ENTRY = "- The release day rehearsal's own entry, which its published notes hold."
PIN = "rehearsal-pin-4711"


@pytest.fixture(scope="module")
def project(work):
    """The source tree as it stands, one commit on main of a repository of
    its own: what a fork on GitHub holds before release day."""
    tree = source_copy(os.path.join(work, "project"))
    dated_repository(tree, RELEASE_TIME, files=True)
    git("-C", tree, "branch", "-q", "-M", "main")
    return tree


@pytest.fixture(scope="module")
def signing(work):
    """What a public repository's settings hold for signing: a throwaway CA
    whose signer's key is in a SoftHSM2 token, as the release environment's
    secrets (the token's files too, for the rehearsal's own step), and as
    repository variables its root, the loopback timestamp authority and
    Debian's package of the module."""
    pki = os.path.join(work, "pki")
    throwaway_ca(pki)
    make_token(work, os.path.join(pki, "signer.key"), PIN)
    token = io.BytesIO()
    with tarfile.open(fileobj=token, mode="w:gz") as archive:
        archive.add(os.path.join(work, "tokens"), "tokens")
    with timestamp_authority(os.path.join(work, "tsa"), pki) as url:
        yield {"secrets": {"VARKELIN_SIGN_CERT": read(os.path.join(pki, "signer.pem")).decode(),
                           "VARKELIN_SIGN_KEY": "pkcs11:token=%s;object=signer" % TOKEN,
                           "VARKELIN_SIGN_PKCS11_MODULE": "/usr/lib/softhsm/libsofthsm2.so",
                           "VARKELIN_SIGN_PIN": PIN,
                           "SOFTHSM2_TOKEN": base64.b64encode(token.getvalue()).decode()},
               "variables": {"VARKELIN_SIGN_ROOT": read(os.path.join(pki, "ca.pem")).decode(),
                             "VARKELIN_SIGN_TSA": url,
                             "VARKELIN_SIGN_TSA_ROOT": read(os.path.join(pki, "ca.pem")).decode(),
                             "VARKELIN_SIGN_PKCS11_PACKAGE": "softhsm2"}}


# The step docs/maintaining.md ("Signing with a cloud key service") has a
# maintainer add before the sign step, writing what reaches the key from the
# release environment's secrets into files; here SoftHSM2's token.
OWN_STEP = """\
      # The rehearsal's own step, as docs/maintaining.md has a maintainer add
      # one: the token's files from a secret, where signing reaches them.
      - name: "The rehearsal's own: the SoftHSM2 token, from the release environment"
        env:
          TOKEN_FILES: ${{ secrets.SOFTHSM2_TOKEN }}
        run: |
          mkdir "$RUNNER_TEMP/softhsm2"
          printf '%s' "$TOKEN_FILES" | base64 -d | tar -x -z -C "$RUNNER_TEMP/softhsm2"
          printf 'directories.tokendir = %s\\nobjectstore.backend = file\\nlog.level = ERROR\\n' \\
            "$RUNNER_TEMP/softhsm2/tokens" >"$RUNNER_TEMP/softhsm2.conf"
          echo "SOFTHSM2_CONF=$RUNNER_TEMP/softhsm2.conf" >>"$GITHUB_ENV"
"""


def add_own_step(clone):
    """OWN_STEP in release.yml's sign job, before the sign step and the
    comment above it."""
    def added(text):
        lines = text.split("\n")
        at = [n for n, line in enumerate(lines) if line.startswith(
            "      - name: Sign the checked release")]
        assert len(at) == 1, "release.yml has %d sign steps" % len(at)
        at = at[0]
        while lines[at - 1].startswith("      #"):
            at -= 1
        lines[at:at] = OWN_STEP.rstrip("\n").split("\n")
        return "\n".join(lines)
    edit(os.path.join(clone, ".github", "workflows", "release.yml"), added)


def maintainer(forge, folder):
    """A maintainer's clone of the repository."""
    git("clone", "-q", forge.git, folder)
    for key, value in (("user.name", "Rehearsal"), ("user.email", "rehearsal@invalid")):
        git("-C", folder, "config", key, value)
    return folder


def edit(path, change):
    with open(path) as f:
        text = f.read()
    changed = change(text)
    assert changed != text, "%s is unchanged" % path
    with open(path, "w") as f:
        f.write(changed)


def bump(clone):
    """project()'s version made one no tag and no section of CHANGELOG.md
    holds, with an Unreleased entry of the test's own; the version."""
    with open(os.path.join(clone, "CMakeLists.txt")) as f:
        old = re.search(r"project\(varkelin VERSION ([0-9.]+) ", f.read()).group(1)
    with open(os.path.join(clone, "CHANGELOG.md")) as f:
        changelog = f.read()
    tags = git("-C", clone, "tag", "--list").split()
    parts = old.split(".")
    while True:
        parts[-1] = str(int(parts[-1]) + 1)
        version = ".".join(parts)
        if "## [%s]" % version not in changelog and "v" + version not in tags:
            break
    edit(os.path.join(clone, "CMakeLists.txt"),
         lambda text: text.replace("project(varkelin VERSION %s " % old,
                                   "project(varkelin VERSION %s " % version, 1))
    edit(os.path.join(clone, "CHANGELOG.md"), lambda text: text.replace(
        "## [Unreleased]\n", "## [Unreleased]\n\n### Changed\n\n%s\n" % ENTRY, 1))
    return version


def date_section(clone, version):
    """"Each release", step 1: the changes under Unreleased get a heading of
    their own, dated today, and an empty Unreleased is left above; then the
    notes are previewed (the runbook's block)."""
    edit(os.path.join(clone, "CHANGELOG.md"), lambda text: text.replace(
        "## [Unreleased]\n", "## [Unreleased]\n\n## [%s] - %s\n"
        % (version, datetime.date.today().isoformat()), 1))
    # The block previews an unsigned release's notes with the release the
    # runbook's signed rehearsal makes; of it, they read only that it holds
    # no signature. (The walkthrough runs that rehearsal.)
    os.makedirs(os.path.join(clone, "rehearsal", "build", "release"))
    previewed = run(fill(command(MAINTAINING, "notes-preview"), {"version": version}), clone)
    assert previewed.returncode == 0, previewed.stderr
    assert ENTRY in previewed.stdout


def commit_and_push(clone, message):
    git("-C", clone, "commit", "-q", "-a", "-m", message)
    git("-C", clone, "push", "-q", "origin", "main")


def github_block(path, start):
    """The document's one block that only GitHub can run and that starts
    with start: run here against the stand-ins for GitHub."""
    found = [body for kind, value, _, body in blocks(path)
             if kind == "needs" and "GitHub" in value and body.startswith(start)]
    assert len(found) == 1, "%s has %d GitHub blocks starting %r" % (path, len(found), start)
    return found[0]


def push_tag(clone, version):
    """"Each release", step 3, as written."""
    pushed = run(fill(github_block(MAINTAINING, "git tag "), {"version": version}), clone)
    assert pushed.returncode == 0, pushed.stderr


def published(forge, tag):
    """The published release of the tag: {name: SHA-256}, and its notes."""
    found = [r for r in forge.releases() if r["tag"] == tag and not r["draft"]]
    assert len(found) == 1, forge.releases()
    assert found[0]["immutable"]
    return {a["name"]: a["sha256"] for a in found[0]["assets"]}, found[0]["body"]


def check_download(forge, folder, version):
    """The README's download, then its checks, in a new folder: gh release
    download (the maintainer's gh, here), then as a user on Debian 12 the
    clone, the sums and scripts/verify-release. What the check printed."""
    os.makedirs(os.path.join(folder, "home"))
    bin_dir = forge.gh_settings(os.path.join(folder, "gh"))
    fetched = run(fill(github_block(README, "gh release download"), {"version": version}),
                  folder, PATH=bin_dir + os.pathsep + PATH)
    assert fetched.returncode == 0, fetched.stderr
    download = os.path.join(folder, "varkelin-" + version)
    # The user's Debian 12 sees the folder as Place binds it, and clones a
    # copy of the repository there.
    git("clone", "-q", "--bare", forge.git, os.path.join(folder, "github.git"))
    seen = Place.view(folder)
    script = "\n".join([
        fill(command(README, "check-clone"), {"the project's repository": seen + "/github.git"}),
        "cd varkelin-%s" % version, command(README, "check-sums"), "cd ..",
        fill(command(README, "check-one"), {"version": version})])
    checked = Place.run(folder, ["/bin/sh", "-e", "-c", script], seen, {
        "PATH": SYSTEM_PATH, "HOME": seen + "/home", "LANG": "C.UTF-8"}, 900)
    assert checked.returncode == 0, checked.stdout
    assert os.path.isdir(download)
    return checked.stdout


# The repository variable that lets a release without signing secrets go
# on unsigned.
UNSIGNED = {"VARKELIN_ALLOW_UNSIGNED_RELEASES": "true"}


def settings(signing, private):
    """The repository's settings: in a public one, the release environment
    with reviewers and the signing secrets, and the signing variables; in a
    private one on a plan without environment secrets or reviewers, no
    signing at all, and unsigned releases allowed."""
    if private:
        return {"environments": {"release": Environment()}, "variables": UNSIGNED}
    return {"environments": {"release": Environment(reviewers=True,
                                                    secrets=signing["secrets"])},
            "variables": signing["variables"]}


@pytest.mark.parametrize("private", [False, True], ids=["public", "private"])
def test_release_day(work, project, signing, private):
    kind = "private" if private else "public"
    forge = Forge(os.path.join(work, kind), template=project, private=private,
                  **settings(signing, private))
    clone = maintainer(forge, os.path.join(work, kind, "maintainer"))

    # 1 and 2: the version, its dated section, on main; windows.yml passes.
    version = bump(clone)
    tag = "v" + version
    date_section(clone, version)
    if not private:
        add_own_step(clone)
    commit_and_push(clone, "Release %s" % version)
    checks = forge.run("windows.yml", "refs/heads/main")
    assert checks.conclude() == "success", checks.report()
    assert "rehearsal: scripts/check is replaced here" in checks.job("build").log
    arm = "windows (windows-11-arm)"
    assert (arm in checks.nodes) is not private, sorted(checks.nodes)

    # 3: the tag, release.yml, sign approved where it waits; publish fails
    # once, and a re-run of the failed jobs completes it.
    push_tag(clone, version)
    release = forge.run("release.yml", "refs/tags/" + tag, older_ids_higher=True)
    forge.fail_once("release edit")
    if not private:
        assert release.proceed() == "waiting", release.report()
        assert release.waiting == ["sign"]
    assert release.conclude() == "failure", release.report()
    assert [key for key, result in release.results.items() if result.result != "success"] == [
        "publish"], release.report()
    assert "HTTP 502: Bad Gateway" in release.job("publish").log
    assert release.rerun_failed() == ["publish"]
    assert release.conclude() == "success", release.report()
    assert {(a["name"], a["retention"]) for a in release.artifacts
            if a["job"] in ("build", "sign")} == {("unsigned-1", 30), ("publishable-1", 30)}
    # The PIN went with the step that wrote it.
    sign_temp = os.path.join(release.job("sign").folder, "temp")
    assert "pin" not in os.listdir(sign_temp)
    files, notes = published(forge, tag)
    assert ENTRY in notes
    assert ("varkelin.exe.p7s" in files) is not private
    assert ("varkelin-%s.sigstore.json" % version in files) is not private
    assert ("not signed" in notes) is private
    assert ("not signed" in release.job("sign").summary) is private

    # 4: downloaded into an empty folder, it checks out as reproduced.
    checked = check_download(forge, os.path.join(work, kind, "user"), version)
    assert checked.rstrip().splitlines()[-1] == "reproduced", checked

    # 5: "Re-run all jobs", once published: every download of the new
    # attempt takes what that attempt uploaded, though attempt 1's copies
    # hold the higher ids.
    release.rerun_all()
    conclusion = release.conclude()
    taken = {(key, artifact["name"], artifact["attempt"])
             for attempt, key, artifact in release.downloads if attempt == 3}
    assert {found for _, _, found in taken} == {3}, sorted(taken)
    assert published(forge, tag)[0] == files
    if private:
        assert conclusion == "success", release.report()
    else:
        assert conclusion == "failure", release.report()
        assert release.job("publish").failed_step.startswith("Draft the release")
        assert "is already published, and not with this folder's files" in release.job(
            "publish").log


@pytest.fixture(scope="module")
def dated(work, project):
    """A repository whose main holds step 1 done, for the planted rows; and
    the version."""
    forge = Forge(os.path.join(work, "dated"), template=project)
    clone = maintainer(forge, os.path.join(work, "dated", "maintainer"))
    version = bump(clone)
    date_section(clone, version)
    commit_and_push(clone, "Release %s" % version)
    return forge.git, version


def swap(name, old, new, times=1):
    """A fault planted in .github/workflows/NAME: old, found that many
    times, made new."""
    def swapped(text):
        assert text.count(old) == times, "%s holds %r %d times" % (name, old, text.count(old))
        return text.replace(old, new)
    return lambda clone: edit(os.path.join(clone, ".github", "workflows", name), swapped)


def both(*plants):
    def plant(clone):
        for one in plants:
            one(clone)
    return plant


# (the fault, the job that must fail, what its log must say)
@pytest.mark.parametrize("plant, job, says", [
    pytest.param(swap("release.yml", 'echo "exe-sha256=${sum%% *}"',
                      'echo "exe_sha256=${sum%% *}"'),
                 "sign", "The build job's exe has SHA-256 ''",
                 id="an output's name, as the build job writes it"),
    pytest.param(swap("windows.yml", "value: ${{ jobs.build.outputs.exe-sha256 }}",
                      "value: ${{ jobs.build.outputs.exe_sha256 }}"),
                 "sign", "the Windows jobs ran ''.",
                 id="an output's name, as the called workflow hands it on"),
    pytest.param(swap("release.yml", "name: ${{ needs.build.outputs.artifact }}",
                      "name: ${{ needs.build.outputs.artefact }}"),
                 "sign", "checked/SHA256SUMS: No such file or directory",
                 id="an artifact's name, as the sign job downloads it"),
    pytest.param(swap("windows.yml", "name: win32-${{ github.run_attempt }}",
                      "name: win-32-${{ github.run_attempt }}"),
                 "checks / windows (windows-11-arm)", "Artifact not found for name: win32-1",
                 id="an artifact's name, as windows.yml's build job uploads it"),
    pytest.param(swap("release.yml", "HANDED_ON: ${{ needs.sign.outputs.sums-sha256 }}",
                      "HANDED_ON: ${{ needs.sign.outputs.sums_sha256 }}"),
                 "publish", "the sign job handed on ''.",
                 id="the SHA-256 sign hands on, as publish checks it"),
    pytest.param(both(swap("release.yml", "${{ runner.temp }}/publishable", "release", 2),
                      swap("release.yml", '"$RUNNER_TEMP/publishable"', "release", 3),
                      swap("release.yml", '"$RUNNER_TEMP/publishable/SHA256SUMS"',
                           "release/SHA256SUMS")),
                 "publish", "which no release of",
                 id="an artifact's path, the checkout's release/ package"),
    pytest.param(swap("release.yml",
                      "TAG: ${{ github.ref_name }}\n        run: scripts/release-notes",
                      "TAG_NAME: ${{ github.ref_name }}\n        run: scripts/release-notes"),
                 "tag", "release-notes: ", id="a variable the tag check reads"),
    pytest.param(swap("release.yml",
                      "id: release\n        env:\n          VARKELIN_REPOSITORY_URL:",
                      "id: release\n        env:\n          VARKELIN_REPOSITORY:"),
                 "sign", "the checked release was made for no repository",
                 id="a variable the build job's release reads"),
    pytest.param(swap("release.yml", "    needs: sign\n", ""),
                 "publish", "publishable/SHA256SUMS: No such file or directory",
                 id="publish's needs"),
    pytest.param(swap("release.yml", "needs: [checks, build]", "needs: [build]"),
                 "sign", "the Windows jobs ran ''.", id="sign's needs without the checks"),
])
def test_a_fault_planted_in_a_hand_off_turns_the_rehearsal_red(work, dated, request, plant, job,
                                                               says):
    template, version = dated
    folder = os.path.join(work, "planted", slug(request.node.name.partition("[")[2].rstrip("]")))
    forge = Forge(folder, template=template, environments={"release": Environment()},
                  variables=UNSIGNED)
    clone = maintainer(forge, os.path.join(folder, "maintainer"))
    plant(clone)
    commit_and_push(clone, "A planted fault")
    push_tag(clone, version)
    planted = forge.run("release.yml", "refs/tags/v" + version, fail_fast=True)
    assert planted.conclude() == "failure", planted.report()
    assert [key for key, result in planted.results.items() if result.result == "failure"] == [
        job], planted.report()
    assert says in planted.job(job).log, planted.report()
    assert forge.releases() == []


def test_a_failing_windows_leg_stops_the_release(work, dated):
    """Nothing is signed or published, and the other legs still run."""
    template, version = dated
    folder = os.path.join(work, "planted", "windows")
    forge = Forge(folder, template=template, environments={"release": Environment()},
                  variables=UNSIGNED)
    clone = maintainer(forge, os.path.join(folder, "maintainer"))
    push_tag(clone, version)
    failing = forge.run("release.yml", "refs/tags/v" + version,
                        windows_fails={"windows-2022"})
    assert failing.conclude() == "failure", failing.report()
    assert {key: result.result for key, result in failing.results.items()
            if result.result != "success"} == {"checks / windows (windows-2022)": "failure",
                                               "sign": "skipped", "publish": "skipped"}
    assert forge.releases() == []


# (the repository's variables, whether a release is published)
@pytest.mark.parametrize("variables, allowed", [({}, False), (UNSIGNED, True)],
                         ids=["no variable", "unsigned releases allowed"])
def test_without_the_release_environment(work, dated, request, variables, allowed):
    """GitHub makes it as sign starts, with no reviewer and no secrets: with
    no variable set, sign fails, naming what is missing, and nothing is
    published; where unsigned releases are allowed, the release goes out
    unsigned, and the sign job's summary and the notes say so."""
    template, version = dated
    folder = os.path.join(work, "no-environment", slug(request.node.callspec.id))
    forge = Forge(folder, template=template, variables=variables)
    clone = maintainer(forge, os.path.join(folder, "maintainer"))
    push_tag(clone, version)
    run = forge.run("release.yml", "refs/tags/v" + version, fail_fast=True)
    conclusion = run.conclude()
    assert list(forge.environments) == ["release"]
    if not allowed:
        assert conclusion == "failure", run.report()
        assert [key for key, result in run.results.items() if result.result == "failure"] == [
            "sign"], run.report()
        assert "neither VARKELIN_SIGN_CERT nor VARKELIN_SIGN_KEY is set" in run.job("sign").log
        assert "VARKELIN_ALLOW_UNSIGNED_RELEASES" in run.job("sign").log
        assert forge.releases() == []
        return
    assert conclusion == "success", run.report()
    files, notes = published(forge, "v" + version)
    assert "varkelin.exe.p7s" not in files
    assert "not signed" in run.job("sign").summary
    assert "not signed" in notes


def test_the_runbook_s_rehearsal_command_runs_this_module():
    """Its block, as written, from the source tree: told here to collect the
    module's cases alone (PYTEST_ADDOPTS), so that it neither runs them
    again nor touches its work folder."""
    ran = run(command(MAINTAINING, "rehearse-release"), SOURCE_DIR,
              PYTEST_ADDOPTS="--collect-only")
    assert ran.returncode == 0, ran.stdout + ran.stderr
    assert "<Module releaseday/test_releaseday.py>" in ran.stdout, ran.stdout
    assert "<Function test_release_day[public]>" in ran.stdout, ran.stdout
