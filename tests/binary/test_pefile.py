# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""pecheck.py over the exe (--program), which must pass; over the same
program with a version block beside its manifest (--extra-resource), and
over each manifest of manifests/, which must be refused."""
import glob
import os

import pytest

import pecheck
from running import option

BAD_MANIFESTS = sorted(glob.glob(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                              "manifests", "*.manifest")))


def test_the_exe_passes(program):
    assert pecheck.exe_problems(program) == []


def test_a_resource_beside_the_manifest_is_refused(request):
    problems = pecheck.exe_problems(option(request, "extra_resource"))
    assert [p for p in problems if "want one resource, the manifest" in p], problems


@pytest.mark.parametrize("manifest", BAD_MANIFESTS, ids=os.path.basename)
def test_a_manifest_beyond_the_execution_level_is_refused(manifest):
    with open(manifest, "rb") as f:
        assert pecheck.manifest_problems(f.read()) != []
