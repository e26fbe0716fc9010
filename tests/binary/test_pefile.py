# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""pecheck.py over the exe (--program), which must pass; over the same
program with a version block beside its manifest (--extra-resource), over
copies whose signature could not be stripped back to these bytes, and over
each manifest of manifests/, which must be refused."""
import glob
import os
import struct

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


def checksum_zeroed(data):
    at = struct.unpack_from("<I", data, 0x3C)[0] + 24 + 64
    return data[:at] + bytes(4) + data[at + 4:]


@pytest.mark.parametrize("change, says", [
    pytest.param(checksum_zeroed, "the header's PE checksum is 0x0", id="a wrong PE checksum"),
    pytest.param(lambda data: data + b"\0" * 4, "not a multiple of 8",
                 id="a length that is not a multiple of 8"),
])
def test_an_exe_whose_signature_would_not_strip_back_is_refused(program, tmp_path, change,
                                                                 says):
    with open(program, "rb") as f:
        data = change(f.read())
    copy = tmp_path / "varkelin.exe"
    copy.write_bytes(data)
    problems = pecheck.exe_problems(str(copy))
    assert [p for p in problems if says in p], problems


@pytest.mark.parametrize("manifest", BAD_MANIFESTS, ids=os.path.basename)
def test_a_manifest_beyond_the_execution_level_is_refused(manifest):
    with open(manifest, "rb") as f:
        assert pecheck.manifest_problems(f.read()) != []
