#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Checks that every path the hosted workflow's build job uploads for a
later job is a file this build made, so that a renamed or misspelt path
fails here rather than on the forge. The workflow builds with the win32
preset, so its paths lie in that preset's folder; each must name a file at
the same place in this build's folder.

usage: workflowuploads.py WORKFLOW-FOLDER SOURCE_DIR BINARY_DIR
"""
import json
import os
import sys

import yaml

from outcome import summarise


def action(step, name):
    return step.get("uses", "").startswith("actions/%s@" % name)


def uploads(workflow):
    """The (artifact, path) pairs that the build job uploads and another job
    downloads."""
    with open(workflow) as f:
        jobs = yaml.safe_load(f)["jobs"]
    downloaded = {step["with"]["name"] for job in jobs.values() for step in job.get("steps", [])
                  if action(step, "download-artifact")}
    return [(step["with"]["name"], line.strip())
            for step in jobs.get("build", {}).get("steps", [])
            if action(step, "upload-artifact") and step["with"]["name"] in downloaded
            for line in step["with"]["path"].splitlines() if line.strip()]


def main():
    folder, source_dir, binary_dir = sys.argv[1:4]
    with open(os.path.join(source_dir, "CMakePresets.json")) as f:
        presets = json.load(f)["configurePresets"]
    preset_dir = next(p["binaryDir"] for p in presets if p["name"] == "win32")
    preset_dir = os.path.relpath(preset_dir.replace("${sourceDir}", source_dir), source_dir)

    results = []
    workflow = os.path.join(folder, "windows.yml")
    paths = uploads(workflow)
    problems = [] if paths else ["the build job uploads nothing that another job downloads"]
    for artifact, path in paths:
        relative = os.path.relpath(os.path.normpath(path), preset_dir)
        if relative.startswith(".."):
            problems.append("%s: %s is outside the win32 build, %s/" % (artifact, path, preset_dir))
        elif not os.path.isfile(os.path.join(binary_dir, relative)):
            problems.append("%s: %s is not a file this build made (%s)"
                            % (artifact, path, os.path.join(binary_dir, relative)))
    results.append(("what %s uploads, the build made" % workflow, problems))
    return summarise(results)


if __name__ == "__main__":
    sys.exit(main())
