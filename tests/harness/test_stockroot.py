# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""scripts/stock-root in a scratch copy of the tree, with stand-ins for the
commands that would change the machine (id, sudo, apt-get, flock,
mmdebstrap, unshare, mount, chroot), and its kept roots and the machine's
extra CA certificates in scratch folders: the root made from the machine's
own three Debian 12 mirrors (Debian's, by suite, whatever else apt lists) in
mmdebstrap's minbase variant, its package lists kept; the command run, by
default scripts/check, with the root's /proc, /sys, /dev and /dev/shm
mounted, in a fresh clone of the commit (whoever owns the checkout), or a
copy of the tree where there is no git, with CI=true and nothing of the
caller's environment but its proxy settings and its extra CA certificates
(each of them, links followed, subfolders too); the root kept and used again
for the same package lists and release dates, made anew (and the old one
removed) where any changed; mmdebstrap installed where missing; --path;
sudo where it is not run as root, however it was called; the command's
status; and a stop, saying why, where a mount namespace cannot be made,
mmdebstrap cannot be had or fails, a suite has no Debian source, or the
mounts fail. And .ci/run: it runs scripts/check where the root's marker is,
and itself through scripts/stock-root elsewhere. CI runs the real thing."""
import os
import shutil
import subprocess

import pytest

from running import machine_without, standin

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CACHE = "/var/tmp/varkelin-stock-root"
CAS = "/usr/local/share/ca-certificates"
MARKER = "/etc/varkelin-stock-root"
CLEAN_PATH = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
MIRRORS = ("http://mirror.invalid/debian/ bookworm Debian\n"
           "http://mirror.invalid/debian/ bookworm-updates Debian\n"
           "http://security.invalid/debian-security/ bookworm-security Debian\n")
SOURCES = ["deb http://mirror.invalid/debian/ bookworm main",
           "deb http://mirror.invalid/debian/ bookworm-updates main",
           "deb http://security.invalid/debian-security/ bookworm-security main"]
PROXIES = {"http_proxy": "http://proxy.invalid:3128", "https_proxy": "http://proxy.invalid:3129",
           "no_proxy": "localhost", "HTTP_PROXY": "http://PROXY.invalid:3128",
           "HTTPS_PROXY": "http://PROXY.invalid:3129", "NO_PROXY": "LOCALHOST"}

# Each stand-in appends its command line to $LOG; what they answer is set by
# the case's settings, which they read from a file, since the command in the
# root runs with an environment of its own.
STANDINS = {
    "id": '[ "$1" = -u ] && echo "${FAKE_UID-0}"',
    "sudo": 'shift\nFAKE_UID=0 exec "$@"',
    "flock": "",
    # indextargets lists $MIRRORS; installing mmdebstrap puts it on PATH,
    # unless NO_MMDEBSTRAP.
    "apt-get": """
[ "$1" != indextargets ] || printf "%s" "$MIRRORS"
case " $* " in *" install "*" mmdebstrap "*)
  [ -z "${NO_MMDEBSTRAP-}" ] || exit 100
  ln -s "$HIDDEN/mmdebstrap" "$BIN/mmdebstrap" ;;
esac
""",
    # mmdebstrap ... SUITE TARGET -: a root whose lists carry $DATE.
    "mmdebstrap": """
cat >>"$LOG"
[ -z "${MMDEBSTRAP_FAIL-}" ] || exit 1
for target; do [ "$target" = - ] && break; root=$target; done
mkdir -p "$root/etc" "$root/var/lib/apt/lists" "$root/usr/sbin"
echo "Date: $DATE" >"$root/var/lib/apt/lists/mirror_dists_bookworm_InRelease"
printf '#!/bin/sh\\n' >"$root/usr/sbin/update-ca-certificates"
chmod +x "$root/usr/sbin/update-ca-certificates"
""",
    "unshare": """
[ "$4" != true ] || exit "${UNSHARE_STATUS-0}"
env | sort >"$RUN_ENV"
shift 3
exec "$@"
""",
    "mount": '[ -z "${MOUNT_FAIL-}" ] || exit 32',
    "chroot": '[ "$2" = update-ca-certificates ] || exit "${RUN_STATUS-0}"',
}
HIDDEN = ("mmdebstrap",)  # on PATH only where the case says


def git(folder, *arguments):
    subprocess.run(["git", "-C", str(folder), "-c", "user.name=test", "-c",
                    "user.email=test@invalid"] + list(arguments), check=True,
                   capture_output=True)


@pytest.fixture
def stock_root(tmp_path):
    """Runs the copy of scripts/stock-root with the case's settings and
    options; returns its run, its log's lines, and the environment the
    command in the root got."""
    tree, bin_dir, hidden = tmp_path / "tree", tmp_path / "bin", tmp_path / "hidden"
    cache, cas = tmp_path / "cache", tmp_path / "cas"
    (tree / "scripts").mkdir(parents=True)
    (tree / ".ci").mkdir()
    script = open(os.path.join(SOURCE_DIR, "scripts", "stock-root")).read()
    for known in (CACHE, CLEAN_PATH, CAS):
        assert known in script, known
    script = script.replace(CACHE, str(cache)).replace(CAS, str(cas)).replace(
        CLEAN_PATH, "PATH=%s:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
        % bin_dir)
    (tree / "scripts" / "stock-root").write_text(script)
    (tree / "scripts" / "stock-root").chmod(0o755)
    shutil.copy(os.path.join(SOURCE_DIR, "scripts", "check"), tree / "scripts")
    (tree / "build").mkdir()
    (tree / "build" / "left").write_text("what a build left\n")
    # The machine's extra authorities: a file, a link to one, one in a folder.
    (cas / "corp").mkdir(parents=True)
    (cas / "plain.crt").write_text("a plain authority\n")
    (tmp_path / "elsewhere.pem").write_text("a linked authority\n")
    os.symlink(tmp_path / "elsewhere.pem", cas / "linked.crt")
    (cas / "corp" / "in-a-folder.crt").write_text("an authority in a folder\n")
    knobs = tmp_path / "settings"
    for folder in (bin_dir, hidden):
        folder.mkdir()
    for name, body in STANDINS.items():
        standin((hidden if name in HIDDEN else bin_dir) / name, body, '. "%s"\n' % knobs)
    log, run_env = tmp_path / "log", tmp_path / "run-env"
    extra_ca = tmp_path / "extra-ca.pem"
    extra_ca.write_text("an extra authority\n")

    def run(*options, FAKE_UID="0", PATH=None, cwd=None, command=None, **settings):
        log.write_text("")
        run_env.write_text("")
        settings = dict(dict(LOG=str(log), RUN_ENV=str(run_env), MIRRORS=MIRRORS,
                             DATE="Sat, 12 Dec 2026 15:52:39 UTC", BIN=str(bin_dir),
                             HIDDEN=str(hidden)), **settings)
        knobs.write_text("".join("%s='%s'\n" % item for item in settings.items()))
        if "MMDEBSTRAP" not in settings and not (bin_dir / "mmdebstrap").exists():
            os.symlink(hidden / "mmdebstrap", bin_dir / "mmdebstrap")
        env = dict(os.environ, PATH=str(bin_dir) + os.pathsep + (PATH or os.environ["PATH"]),
                   SECRET="not for the root", NODE_EXTRA_CA_CERTS=str(extra_ca),
                   FAKE_UID=FAKE_UID, **PROXIES)
        env.pop("CI", None)
        ran = subprocess.run((command or [str(tree / "scripts" / "stock-root")]) +
                             list(options), env=env, capture_output=True, text=True,
                             timeout=60, cwd=cwd)
        got = dict(line.split("=", 1) for line in run_env.read_text().splitlines()
                   if "=" in line)
        return ran, log.read_text().splitlines(), got
    run.tree, run.cache, run.tmp = tree, cache, tmp_path
    return run


def roots(cache):
    return sorted(p.name for p in cache.iterdir() if p.is_dir()) if cache.exists() else []


def test_a_first_run_makes_the_root_and_runs_scripts_check_in_a_fresh_clone(stock_root):
    git(stock_root.tree, "init", "-q")
    git(stock_root.tree, "add", "scripts")
    git(stock_root.tree, "commit", "-q", "-m", "the commit")
    (stock_root.tree / "uncommitted").write_text("not in the clone\n")
    ran, log, env = stock_root()
    assert ran.returncode == 0, ran.stderr
    made = [line.split() for line in log if line.startswith("mmdebstrap ")]
    assert len(made) == 1
    assert {"--variant=minbase", "--mode=root", "--skip=cleanup/apt/lists", "bookworm"} <= \
        set(made[0])
    assert log.index([line for line in log if line.startswith("flock ")][0]) < \
        log.index(" ".join(["mmdebstrap"] + made[0][1:]))
    assert [line for line in log if line.startswith("deb ")] == SOURCES
    [key] = roots(stock_root.cache)
    root = stock_root.cache / key
    assert (root / "etc" / "varkelin-stock-root").read_text() == key + "\n"
    assert sorted(os.listdir(root / "varkelin")) == [".git", "scripts"]
    # Nothing of the caller's environment but the network's settings.
    assert {k: v for k, v in env.items() if k not in ("PWD", "SHLVL", "_")} == dict(
        PROXIES, CI="true", HOME="/root", LANG="C.UTF-8",
        PATH="%s:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
        % (stock_root.tmp / "bin"),
        NODE_EXTRA_CA_CERTS="/usr/local/share/varkelin-stock-root/node-extra-ca-certs.pem")
    assert (root / "usr/local/share/varkelin-stock-root/node-extra-ca-certs.pem").read_text() \
        == "an extra authority\n"
    copied = root / str(stock_root.tmp / "cas").lstrip("/")
    assert sorted(str(p.relative_to(copied)) for p in copied.rglob("*.crt")) == [
        "corp/in-a-folder.crt", "linked.crt", "plain.crt"]
    assert (copied / "linked.crt").read_text() == "a linked authority\n"
    assert not (copied / "linked.crt").is_symlink()
    with open("/etc/resolv.conf") as f:
        assert (root / "etc" / "resolv.conf").read_text() == f.read()
    mounts = [line.split()[-1] for line in log if line.startswith("mount ")]
    assert mounts == [str(root / p) for p in ("proc", "sys", "dev", "dev/shm")]
    assert log[-2:] == ["chroot %s update-ca-certificates" % root,
                        "chroot %s sh -c cd /varkelin && exec \"$@\" sh scripts/check" % root]


def test_another_user_s_checkout_is_cloned_all_the_same(stock_root):
    """As root, git refuses a repository another user owns unless told it
    is safe; a copy of the working tree would be no fresh clone."""
    git(stock_root.tree, "init", "-q")
    git(stock_root.tree, "add", "scripts")
    git(stock_root.tree, "commit", "-q", "-m", "the commit")
    (stock_root.tree / "uncommitted").write_text("not in the clone\n")
    for folder, names, files in os.walk(stock_root.tree):
        for name in names + files:
            os.lchown(os.path.join(folder, name), 1000, 1000)
    os.lchown(stock_root.tree, 1000, 1000)
    ran, _, _ = stock_root()
    assert ran.returncode == 0, ran.stderr
    [key] = roots(stock_root.cache)
    assert sorted(os.listdir(stock_root.cache / key / "varkelin")) == [".git", "scripts"]


def test_without_git_the_tree_is_copied_but_for_what_a_build_left(stock_root):
    for path in (stock_root.tree, stock_root.tree / "scripts" / "check"):
        os.chown(path, 1000, 1000)
    ran, _, _ = stock_root()
    assert ran.returncode == 0, ran.stderr
    [key] = roots(stock_root.cache)
    copy = stock_root.cache / key / "varkelin"
    assert sorted(os.listdir(copy)) == [".ci", "scripts"]
    assert os.stat(copy / "scripts" / "check").st_uid == 0


def test_the_command_given_runs_and_its_status_is_the_run_s(stock_root):
    ran, log, _ = stock_root(".ci/run", "an argument", RUN_STATUS="3")
    assert ran.returncode == 3
    assert log[-1].endswith(' sh .ci/run an argument')
    assert "stock-root: .ci/run an argument ended with status 3 in the stock root" in ran.stderr


def edit_check(old, new):
    def change(tree):
        check = tree / "scripts" / "check"
        assert old in check.read_text()
        check.write_text(check.read_text().replace(old, new, 1))
    return change


# (what the second run changes, whether it keeps the first run's root)
@pytest.mark.parametrize("change, settings, kept", [
    pytest.param(None, {}, True, id="the same packages and release dates: the root kept"),
    pytest.param(None, {"DATE": "Sun, 13 Dec 2026 02:07:11 UTC"}, False,
                 id="a suite released since: a new root, the old removed"),
    pytest.param(edit_check('packages="', 'packages="hello '), {}, False,
                 id="scripts/check's packages changed: a new root, the old removed"),
    pytest.param(edit_check('backports="', 'backports="hello:1 '), {}, False,
                 id="scripts/check's backports changed: a new root, the old removed"),
])
def test_a_root_is_kept_for_the_same_packages_and_release_dates(stock_root, change, settings,
                                                               kept):
    stock_root()
    [first] = roots(stock_root.cache)
    (stock_root.cache / first / "installed").write_text("what scripts/check installed\n")
    (stock_root.cache / first / "varkelin" / "stale").write_text("an earlier run's\n")
    if change:
        change(stock_root.tree)
    ran, log, _ = stock_root(**settings)
    assert ran.returncode == 0, ran.stderr
    [second] = roots(stock_root.cache)
    assert (second == first) == kept
    assert (stock_root.cache / second / "installed").exists() == kept
    assert not (stock_root.cache / second / "varkelin" / "stale").exists()
    assert len([line for line in log if line.startswith("mmdebstrap ")]) == 1


@pytest.mark.parametrize("mirrors", [
    pytest.param("http://docker.invalid/linux/debian/ bookworm Docker\n" + MIRRORS,
                 id="another origin's bookworm first"),
    pytest.param("".join(MIRRORS.splitlines(True)[::-1]),
                 id="bookworm-updates and -security before bookworm"),
])
def test_each_suite_comes_from_debian_s_own_source_for_it(stock_root, mirrors):
    ran, log, _ = stock_root("--path", MIRRORS=mirrors)
    assert ran.returncode == 0, ran.stderr
    assert [line for line in log if line.startswith("deb ")] == SOURCES


def test_path_makes_the_root_and_prints_it_running_nothing(stock_root):
    ran, log, _ = stock_root("--path")
    assert ran.returncode == 0, ran.stderr
    [key] = roots(stock_root.cache)
    assert ran.stdout.splitlines()[-1] == str(stock_root.cache / key)
    assert [line for line in log if line.startswith(("unshare sh", "chroot "))] == []


@pytest.mark.parametrize("how, cwd", [
    pytest.param("scripts/stock-root", "tree", id="from the tree"),
    pytest.param("./stock-root", "tree/scripts", id="from scripts/"),
    pytest.param("../scripts/stock-root", "tree/build", id="from build/"),
])
def test_not_root_it_runs_itself_through_sudo_keeping_the_network_settings(stock_root, how,
                                                                          cwd):
    ran, log, _ = stock_root("--path", FAKE_UID="1000", cwd=stock_root.tmp / cwd,
                             command=[how])
    assert ran.returncode == 0, ran.stderr
    [sudo] = [line for line in log if line.startswith("sudo ")]
    kept = sudo.split()[1].split("=", 1)[1].split(",")
    assert set(PROXIES) | {"NODE_EXTRA_CA_CERTS", "CI"} <= set(kept)
    assert sudo.split()[2] == str(stock_root.tree / "scripts" / "stock-root")


def test_mmdebstrap_is_installed_where_missing(stock_root):
    path = machine_without(stock_root.tmp / "machine", ("mmdebstrap",))
    ran, log, _ = stock_root("--path", MMDEBSTRAP="missing", PATH=str(path))
    assert ran.returncode == 0, ran.stderr
    assert "apt-get install -y -q mmdebstrap" in log
    assert any(line.startswith("mmdebstrap ") for line in log)


# (the case's settings and options, what the stop must say, whether mmdebstrap
# ran)
@pytest.mark.parametrize("settings, options, says, made", [
    pytest.param({"UNSHARE_STATUS": "1"}, [], "cannot make a mount namespace here", False,
                 id="no mount namespace: a stop before anything is made"),
    pytest.param({"MIRRORS": MIRRORS.splitlines(True)[0] + MIRRORS.splitlines(True)[1]}, [],
                 "no source for Debian's bookworm-security", False,
                 id="a suite without a source"),
    pytest.param({"MMDEBSTRAP": "missing", "NO_MMDEBSTRAP": "yes"}, [],
                 "could not install mmdebstrap", False, id="no mmdebstrap to be had"),
    pytest.param({"MMDEBSTRAP_FAIL": "yes"}, [], "mmdebstrap could not make the root", True,
                 id="mmdebstrap fails"),
    pytest.param({"MOUNT_FAIL": "yes"}, [], "cannot mount /proc, /sys, /dev and /dev/shm", True,
                 id="the mounts fail"),
    pytest.param({}, ["--path", "scripts/check"], "--path takes no command", False,
                 id="--path with a command"),
])
def test_where_it_cannot_run_it_stops_saying_why(stock_root, settings, options, says, made):
    path = (str(machine_without(stock_root.tmp / "machine", ("mmdebstrap",)))
            if "MMDEBSTRAP" in settings else None)
    ran, log, _ = stock_root(*options, PATH=path, **settings)
    assert ran.returncode != 0
    assert says in ran.stderr
    assert any(line.startswith("mmdebstrap ") for line in log) == made
    assert [line for line in log if line.startswith("chroot ")] == []


@pytest.mark.parametrize("marked", [True, False], ids=["in the root", "elsewhere"])
def test_ci_runs_scripts_check_in_the_stock_root(stock_root, marked):
    """.ci/run, in a copy whose marker path is a scratch file, with stand-ins
    for scripts/check and scripts/stock-root: the marker it reads is the one
    scripts/stock-root writes."""
    with open(os.path.join(SOURCE_DIR, "scripts", "stock-root")) as f:
        assert '"$new%s"' % MARKER in f.read()
    marker = stock_root.tmp / "marker"
    if marked:
        marker.write_text("a key\n")
    with open(os.path.join(SOURCE_DIR, ".ci", "run")) as f:
        text = f.read()
    assert MARKER in text
    (stock_root.tree / ".ci" / "run").write_text(text.replace(MARKER, str(marker)))
    log = stock_root.tmp / "ci-log"
    for name in ("check", "stock-root"):
        standin(stock_root.tree / "scripts" / name, "")
    ran = subprocess.run(["sh", str(stock_root.tree / ".ci" / "run")], capture_output=True,
                         text=True, env=dict(os.environ, LOG=str(log)))
    assert ran.returncode == 0, ran.stderr
    assert log.read_text() == ("check \n" if marked else "stock-root .ci/run\n")
