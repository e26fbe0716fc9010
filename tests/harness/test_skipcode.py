# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Every pytest module this build registers with CTest (--binary-dir, read
through `ctest --show-only=json-v1`) has SKIP_RETURN_CODE 77: without it,
CTest would count a module that ended with 77, some of its cases skipped,
as failed rather than skipped, and scripts/check could no longer tell a
machine that cannot run a test from a test that fails."""
import json
import subprocess

from running import option


def test_every_pytest_module_skips_with_77(request):
    shown = subprocess.run([option(request, "ctest"), "--show-only=json-v1"],
                           cwd=option(request, "binary_dir"), capture_output=True, text=True,
                           check=True)
    modules = {test["name"]: {p["name"]: p["value"] for p in test.get("properties", [])}
               for test in json.loads(shown.stdout)["tests"]
               if ["-m", "pytest"] == test.get("command", [])[1:3]}
    assert "harness-skip-code" in modules, "this module is not among those it found"
    assert {name: properties.get("SKIP_RETURN_CODE") for name, properties in modules.items()
            if properties.get("SKIP_RETURN_CODE") != 77} == {}
