# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""wine-home-untouched, the check that the Wine tests wrote nothing into
the home folder they run with, as this build registers it (--binary-dir,
read through `ctest --show-only=json-v1`), run over scratch folders in
that folder's place: it passes an empty one, and fails one that anything
was written into, hidden or not, an empty folder included, as Wine writes
its menu entries and file associations."""
import json
import os
import subprocess

import pytest

from running import option


@pytest.fixture(scope="module")
def untouched(request):
    """The check's command, and the home folder it names."""
    binary_dir = option(request, "binary_dir")
    shown = subprocess.run([option(request, "ctest"), "--show-only=json-v1"], cwd=binary_dir,
                           capture_output=True, text=True, check=True)
    found = [test["command"] for test in json.loads(shown.stdout)["tests"]
             if test["name"] == "wine-home-untouched"]
    assert len(found) == 1, "this build registers %d wine-home-untouched" % len(found)
    home = os.path.join(binary_dir, "home")
    assert home in found[0], "%s does not name %s" % (found[0], home)
    return found[0], home


# (what was written into the home folder, whether the check passes)
@pytest.mark.parametrize("written, passes", [
    pytest.param([], True, id="nothing: passes"),
    pytest.param(["wine.desktop"], False, id="a file"),
    pytest.param([".local/share/applications/wine-extension-txt.desktop"], False,
                 id="a file in a hidden folder"),
    pytest.param([".config/"], False, id="an empty hidden folder"),
])
def test_wine_home_untouched(untouched, tmp_path, written, passes):
    command, home = untouched
    scratch = tmp_path / "home"
    scratch.mkdir()
    for name in written:
        if name.endswith("/"):
            (scratch / name).mkdir(parents=True)
        else:
            (scratch / name).parent.mkdir(parents=True, exist_ok=True)
            (scratch / name).write_text("[Desktop Entry]\n")
    checked = subprocess.run([str(scratch) if word == home else word for word in command],
                             capture_output=True, text=True, timeout=60)
    assert (checked.returncode == 0) == passes, checked.stdout + checked.stderr
