# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""scripts/stock-root in a scratch copy of the tree, with stand-ins for the
commands that would change the machine (id, sudo, apt-get, mmdebstrap,
unshare, mount, chroot) and its kept roots in a scratch folder: the root
made from the machine's own three Debian 12 mirrors in mmdebstrap's minbase
variant; the command run, by default scripts/check, in a fresh clone of the
commit (a copy of the tree where there is no git), with CI=true and nothing
of the caller's environment but its proxy settings and its extra CA
certificates; the root kept and used again for the same package list and
release dates, made anew (and the old one removed) where either changed;
--path; sudo where it is not run as root; the command's status; and a stop,
saying why, where a mount namespace cannot be made, mmdebstrap fails, a
suite has no source, or the mounts fail. CI runs the real thing."""
import os
import shutil
import subprocess

import pytest

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CACHE = "/var/tmp/varkelin-stock-root"
CLEAN_PATH = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
MIRRORS = ("http://mirror.invalid/debian/ bookworm Debian\n"
           "http://mirror.invalid/debian/ bookworm-updates Debian\n"
           "http://security.invalid/debian-security/ bookworm-security Debian\n")

# Each stand-in appends its command line to $LOG; what they answer is set by
# the case's settings, which they read from a file, since the command in the
# root runs with an environment of its own.
STANDINS = {
    "id": '[ "$1" = -u ] && echo "${FAKE_UID-0}"',
    "sudo": 'shift\nFAKE_UID=0 exec "$@"',
    "apt-get": '[ "$1" != indextargets ] || printf "%s" "$MIRRORS"',
    # mmdebstrap ... SUITE TARGET -: a root whose lists carry $DATE.
    "mmdebstrap": """
cat >>"$LOG"
[ -z "${MMDEBSTRAP_FAIL-}" ] || exit 1
for target; do [ "$target" = - ] && break; root=$target; done
mkdir -p "$root/etc" "$root/var/lib/apt/lists" "$root/usr/sbin"
echo "Date: $DATE" >"$root/var/lib/apt/lists/mirror_dists_bookworm_InRelease"
""",
    "unshare": """
[ "$4" != true ] || exit "${UNSHARE_STATUS-0}"
echo "env CI=${CI-} HOME=${HOME-} PATH=$PATH http_proxy=${http_proxy-} \\
NODE_EXTRA_CA_CERTS=${NODE_EXTRA_CA_CERTS-} SECRET=${SECRET-}" >>"$LOG"
shift 3
exec "$@"
""",
    "mount": '[ -z "${MOUNT_FAIL-}" ] || exit 32',
    "chroot": 'exit "${RUN_STATUS-0}"',
}


def git(folder, *arguments):
    subprocess.run(["git", "-C", str(folder), "-c", "user.name=test", "-c",
                    "user.email=test@invalid"] + list(arguments), check=True,
                   capture_output=True)


@pytest.fixture
def stock_root(tmp_path):
    """Runs the copy of scripts/stock-root with the case's settings and
    options; returns its run, its log's lines and the kept roots' folder."""
    tree, bin_dir, cache = tmp_path / "tree", tmp_path / "bin", tmp_path / "cache"
    (tree / "scripts").mkdir(parents=True)
    script = open(os.path.join(SOURCE_DIR, "scripts", "stock-root")).read()
    assert CACHE in script and CLEAN_PATH in script
    script = script.replace(CACHE, str(cache)).replace(
        CLEAN_PATH, "PATH=%s:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
        % bin_dir)
    (tree / "scripts" / "stock-root").write_text(script)
    (tree / "scripts" / "stock-root").chmod(0o755)
    shutil.copy(os.path.join(SOURCE_DIR, "scripts", "check"), tree / "scripts")
    (tree / "build").mkdir()
    (tree / "build" / "left").write_text("what a build left\n")
    bin_dir.mkdir()
    knobs = tmp_path / "settings"
    for name, body in STANDINS.items():
        (bin_dir / name).write_text('#!/bin/sh\n. "%s"\necho "%s $*" >>"$LOG"\n%s\n'
                                    % (knobs, name, body))
        (bin_dir / name).chmod(0o755)
    log = tmp_path / "log"
    extra_ca = tmp_path / "extra-ca.pem"
    extra_ca.write_text("an extra authority\n")

    def run(*options, FAKE_UID="0", **settings):
        log.write_text("")
        settings = dict(dict(LOG=str(log), MIRRORS=MIRRORS,
                             DATE="Sat, 12 Dec 2026 15:52:39 UTC"), **settings)
        knobs.write_text("".join("%s='%s'\n" % item for item in settings.items()))
        env = dict(os.environ, PATH=str(bin_dir) + os.pathsep + os.environ["PATH"],
                   http_proxy="http://proxy.invalid:3128", SECRET="not for the root",
                   NODE_EXTRA_CA_CERTS=str(extra_ca), FAKE_UID=FAKE_UID)
        env.pop("CI", None)
        ran = subprocess.run([str(tree / "scripts" / "stock-root")] + list(options), env=env,
                             capture_output=True, text=True, timeout=60)
        return ran, log.read_text().splitlines()
    run.tree, run.cache = tree, cache
    return run


def roots(cache):
    return sorted(p.name for p in cache.iterdir() if p.is_dir()) if cache.exists() else []


def test_a_first_run_makes_the_root_and_runs_scripts_check_in_a_fresh_clone(stock_root):
    git(stock_root.tree, "init", "-q")
    git(stock_root.tree, "add", "scripts")
    git(stock_root.tree, "commit", "-q", "-m", "the commit")
    (stock_root.tree / "uncommitted").write_text("not in the clone\n")
    ran, log = stock_root()
    assert ran.returncode == 0, ran.stderr
    made = [line for line in log if line.startswith("mmdebstrap ")]
    assert len(made) == 1 and "--variant=minbase" in made[0].split() and \
        " bookworm " in made[0]
    assert [line for line in log if line.startswith("deb ")] == [
        "deb http://mirror.invalid/debian/ bookworm main",
        "deb http://mirror.invalid/debian/ bookworm-updates main",
        "deb http://security.invalid/debian-security/ bookworm-security main"]
    [key] = roots(stock_root.cache)
    root = stock_root.cache / key
    assert (root / "etc" / "varkelin-stock-root").read_text() == key + "\n"
    assert sorted(os.listdir(root / "varkelin")) == [".git", "scripts"]
    [env] = [line for line in log if line.startswith("env ")]
    assert env.split() == [
        "env", "CI=true", "HOME=/root", "PATH=%s/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:"
        "/usr/bin:/sbin:/bin" % stock_root.tree.parent, "http_proxy=http://proxy.invalid:3128",
        "NODE_EXTRA_CA_CERTS=/usr/local/share/varkelin-stock-root/node-extra-ca-certs.pem",
        "SECRET="]
    assert (root / "usr/local/share/varkelin-stock-root/node-extra-ca-certs.pem").read_text() \
        == "an extra authority\n"
    assert log[-1] == "chroot %s sh -c cd /varkelin && exec \"$@\" sh scripts/check" % root


def test_without_git_the_tree_is_copied_but_for_what_a_build_left(stock_root):
    ran, _ = stock_root()
    assert ran.returncode == 0, ran.stderr
    [key] = roots(stock_root.cache)
    assert sorted(os.listdir(stock_root.cache / key / "varkelin")) == ["scripts"]


def test_the_command_given_runs_and_its_status_is_the_run_s(stock_root):
    ran, log = stock_root(".ci/run", "an argument", RUN_STATUS="3")
    assert ran.returncode == 3
    assert log[-1].endswith(' sh .ci/run an argument')
    assert "stock-root: .ci/run an argument ended with status 3 in the stock root" in ran.stderr


# (what the second run changes, whether it keeps the first run's root)
@pytest.mark.parametrize("change, kept", [
    pytest.param({}, True, id="the same packages and release dates: the root kept"),
    pytest.param({"DATE": "Sun, 13 Dec 2026 02:07:11 UTC"}, False,
                 id="a suite released since: a new root, the old removed"),
    pytest.param({"PACKAGES": "yes"}, False,
                 id="scripts/check's packages changed: a new root, the old removed"),
])
def test_a_root_is_kept_for_the_same_packages_and_release_dates(stock_root, change, kept):
    stock_root()
    [first] = roots(stock_root.cache)
    (stock_root.cache / first / "installed").write_text("what scripts/check installed\n")
    if change.pop("PACKAGES", None):
        check = stock_root.tree / "scripts" / "check"
        check.write_text(check.read_text().replace('packages="', 'packages="hello ', 1))
    ran, log = stock_root(**change)
    assert ran.returncode == 0, ran.stderr
    [second] = roots(stock_root.cache)
    assert (second == first) == kept
    assert (stock_root.cache / second / "installed").exists() == kept
    assert len([line for line in log if line.startswith("mmdebstrap ")]) == 1


def test_path_makes_the_root_and_prints_it_running_nothing(stock_root):
    ran, log = stock_root("--path")
    assert ran.returncode == 0, ran.stderr
    [key] = roots(stock_root.cache)
    assert ran.stdout.splitlines()[-1] == str(stock_root.cache / key)
    assert [line for line in log if line.startswith(("env ", "chroot "))] == []


def test_not_root_it_runs_itself_through_sudo_keeping_the_network_settings(stock_root):
    ran, log = stock_root(FAKE_UID="1000")
    assert ran.returncode == 0, ran.stderr
    [sudo] = [line for line in log if line.startswith("sudo ")]
    kept = sudo.split()[1].split("=", 1)[1].split(",")
    assert {"http_proxy", "https_proxy", "no_proxy", "NODE_EXTRA_CA_CERTS", "CI"} <= set(kept)
    assert sudo.split()[2].endswith("/scripts/stock-root")


# (the case's settings, what the stop must say, whether mmdebstrap ran)
@pytest.mark.parametrize("settings, says, made", [
    pytest.param({"UNSHARE_STATUS": "1"}, "cannot make a mount namespace here", False,
                 id="no mount namespace: a stop before anything is made"),
    pytest.param({"MIRRORS": MIRRORS.splitlines(True)[0] + MIRRORS.splitlines(True)[1]},
                 "no source for Debian's bookworm-security", False,
                 id="a suite without a source"),
    pytest.param({"MMDEBSTRAP_FAIL": "yes"}, "mmdebstrap could not make the root", True,
                 id="mmdebstrap fails"),
    pytest.param({"MOUNT_FAIL": "yes"}, "cannot mount /proc, /sys, /dev and /dev/shm", True,
                 id="the mounts fail"),
])
def test_where_it_cannot_run_it_stops_saying_why(stock_root, settings, says, made):
    ran, log = stock_root(**settings)
    assert ran.returncode != 0
    assert says in ran.stderr
    assert any(line.startswith("mmdebstrap ") for line in log) == made
    assert [line for line in log if line.startswith("chroot ")] == []
