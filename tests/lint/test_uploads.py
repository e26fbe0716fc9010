# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""The hosted workflow's build job uploads, for the jobs that
download them, exactly the files and folders this build makes for them, so
that a renamed or misspelt path fails here rather than on the forge. The
workflow builds with the win32 preset, so its paths lie in that preset's
folder; each must be one of what this build makes (--made) at the same
place in this build's folder (--binary-dir), and each of those must be
uploaded."""
import json
import os

from running import option
from workflowfiles import SOURCE_DIR, WORKFLOWS, artifact_name, load


def action(step, name):
    return step.get("uses", "").startswith("actions/%s@" % name)


def uploads(folder):
    """The (artifact, path) pairs that windows.yml's build job uploads and a
    job of any workflow downloads (by a name it hands on, or as written)."""
    workflows = load(folder)
    downloaded = {artifact_name(workflow, job, step["with"]["name"])
                  for workflow in workflows.values() for job in workflow["jobs"].values()
                  for step in job.get("steps", []) if action(step, "download-artifact")}
    return [(step["with"]["name"], line.strip())
            for step in workflows["windows.yml"]["jobs"]["build"]["steps"]
            if action(step, "upload-artifact") and step["with"]["name"] in downloaded
            for line in step["with"]["path"].splitlines() if line.strip()]


def test_what_the_build_job_uploads_is_what_the_build_makes(request):
    binary_dir = option(request, "binary_dir")
    made = {os.path.normpath(path) for path in option(request, "made")}
    with open(os.path.join(SOURCE_DIR, "CMakePresets.json")) as f:
        presets = json.load(f)["configurePresets"]
    preset_dir = next(p["binaryDir"] for p in presets if p["name"] == "win32")
    preset_dir = os.path.relpath(preset_dir.replace("${sourceDir}", SOURCE_DIR), SOURCE_DIR)

    problems, uploaded = [], set()
    for artifact, path in uploads(WORKFLOWS):
        relative = os.path.relpath(os.path.normpath(path), preset_dir)
        here = os.path.normpath(os.path.join(binary_dir, relative))
        if relative.startswith(".."):
            problems.append("%s: %s is outside the win32 build, %s/" % (artifact, path, preset_dir))
        elif here not in made:
            problems.append("%s: %s is not what this build makes for it (%s)"
                            % (artifact, path, ", ".join(sorted(made))))
        uploaded.add(here)
    problems += ["%s is made for the Windows jobs but not uploaded" % path
                 for path in sorted(made - uploaded)]
    assert problems == []
