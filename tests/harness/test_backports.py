# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""scripts/backports in a scratch copy, with its apt configuration in a
scratch folder and stand-ins for apt-cache and apt-get: nothing done where
apt already reads bookworm-backports; only apt's lists updated where a source
names the suite but apt has not read it; otherwise the suite added from the
mirror of the machine's own Debian bookworm source (Debian's, whatever else
apt lists first), after reading apt's lists where a fresh container has
none; and a stop, saying why, where there is no such source."""
import os
import subprocess

import pytest

from running import standin

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEBIAN = "http://mirror.invalid/debian/ bookworm Debian\n"
OTHER = "http://other.invalid/debian/ bookworm Other\n"
ADDED = ("Types: deb\nURIs: http://mirror.invalid/debian/\nSuites: bookworm-backports\n"
         "Components: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n")

# Each appends its command line to $LOG. apt-cache policy shows
# bookworm-backports where POLICY says so; apt-get indextargets lists
# TARGETS, but only once apt-get update has run where LISTS_UNREAD.
STANDINS = {
    "apt-cache": '[ -z "${POLICY-}" ] || echo " 100 http://mirror.invalid/debian '
                 'bookworm-backports/main amd64 Packages"',
    "apt-get": """
case $1 in
  update) touch "$UPDATED" ;;
  indextargets) [ -z "${LISTS_UNREAD-}" ] || [ -e "$UPDATED" ] && printf '%s' "$TARGETS" ;;
esac
""",
}


@pytest.fixture
def backports(tmp_path):
    apt, bin_dir = tmp_path / "apt", tmp_path / "bin"
    (apt / "sources.list.d").mkdir(parents=True)
    (apt / "sources.list.d" / "debian.sources").write_text(
        "Types: deb\nURIs: http://mirror.invalid/debian\nSuites: bookworm\n")
    with open(os.path.join(SOURCE_DIR, "scripts", "backports")) as f:
        script = f.read()
    assert "apt=/etc/apt\n" in script
    copy = tmp_path / "backports"
    copy.write_text(script.replace("apt=/etc/apt\n", "apt=%s\n" % apt))
    bin_dir.mkdir()
    for name, body in STANDINS.items():
        standin(bin_dir / name, body)
    log = tmp_path / "log"

    def run(**settings):
        env = dict(os.environ, PATH=str(bin_dir) + os.pathsep + os.environ["PATH"],
                   LOG=str(log), UPDATED=str(tmp_path / "updated"), TARGETS=DEBIAN)
        env.update(settings)
        ran = subprocess.run(["sh", str(copy)], env=env, capture_output=True, text=True,
                             timeout=60)
        added = apt / "sources.list.d" / "bookworm-backports.sources"
        return (ran, [line.split()[1] for line in log.read_text().splitlines()
                      if line.startswith("apt-get update")] if log.exists() else [],
                added.read_text() if added.exists() else None)
    run.apt = apt
    return run


# (settings, a source file of the machine's own, how many times apt's lists
# are updated, the source added)
@pytest.mark.parametrize("settings, own, updates, added", [
    pytest.param({"POLICY": "yes"}, None, 0, None, id="apt reads the suite already: nothing"),
    pytest.param({}, "deb http://mirror.invalid/debian bookworm-backports main\n", 1, None,
                 id="a source names it, not yet read: the lists updated, no source added"),
    pytest.param({}, "# deb http://mirror.invalid/debian bookworm-backports main\n", 1, ADDED,
                 id="a source names it in a comment only: added"),
    pytest.param({}, None, 1, ADDED, id="added from Debian's bookworm mirror"),
    pytest.param({"TARGETS": OTHER + DEBIAN}, None, 1, ADDED,
                 id="another origin's bookworm listed first: Debian's taken"),
    pytest.param({"LISTS_UNREAD": "yes"}, None, 2, ADDED,
                 id="apt's lists never read (a fresh container): read first, then added"),
])
def test_backports(backports, settings, own, updates, added):
    if own:
        (backports.apt / "sources.list").write_text(own)
    ran, updated, found = backports(**settings)
    assert ran.returncode == 0, ran.stderr
    assert (len(updated), found) == (updates, added)


@pytest.mark.parametrize("targets", [pytest.param("", id="no source at all"),
                                     pytest.param(OTHER, id="only another origin's bookworm")])
def test_without_a_debian_bookworm_source_it_stops_saying_so(backports, targets):
    ran, _, found = backports(TARGETS=targets)
    assert ran.returncode != 0 and found is None
    assert ran.stderr == "backports: apt has no Debian bookworm source here\n"
