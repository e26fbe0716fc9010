# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""The hosted workflows (.github/workflows/) as the tests read them: as
GitHub reads YAML, where only true and false are booleans, so that on: is a
key, not True; and what the workflow lint, the install lint and the release
rehearsal each ask of them."""
import glob
import os
import re

import yaml

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORKFLOWS = os.path.join(SOURCE_DIR, ".github", "workflows")
# A permission's levels, in order.
LEVELS = {"none": 0, "read": 1, "write": 2}


class Loader(yaml.SafeLoader):
    pass


Loader.yaml_implicit_resolvers = {
    first: [(tag, pattern) for tag, pattern in resolvers if tag != "tag:yaml.org,2002:bool"]
    for first, resolvers in yaml.SafeLoader.yaml_implicit_resolvers.items()}
Loader.add_implicit_resolver("tag:yaml.org,2002:bool", re.compile(r"^(?:true|false)$"), list("tf"))


def parse(text):
    """A workflow's text, read."""
    return yaml.load(text, Loader=Loader)


def load(folder=WORKFLOWS):
    """{file name: workflow} for every workflow in folder."""
    loaded = {}
    for path in sorted(glob.glob(os.path.join(folder, "*.yml"))):
        with open(path) as f:
            loaded[os.path.basename(path)] = parse(f.read())
    return loaded


def triggers(workflow):
    """{event: its settings, or None} for the events that run workflow."""
    found = workflow.get("on") or {}
    return found if isinstance(found, dict) else {name: None for name in
                                                  ([found] if isinstance(found, str) else found)}


def needs(job):
    """The jobs job needs, as a list."""
    found = job.get("needs") or []
    return [found] if isinstance(found, str) else list(found)


# A name a job hands on: the output of a job it needs.
HANDED_ON = re.compile(r"\$\{\{\s*needs\.([A-Za-z0-9_-]+)\.outputs\.([A-Za-z0-9_-]+)\s*\}\}")


def artifact_name(workflow, job, asked):
    """The name a download of job asks for (its with: name), as the job
    that uploads it writes it: where it is the output of a job it needs,
    that job's output as written (None where the job does not declare it);
    else as given."""
    found = HANDED_ON.fullmatch(str(asked).strip())
    if not found:
        return asked
    if found[1] not in needs(job):
        return None
    return ((workflow["jobs"].get(found[1]) or {}).get("outputs") or {}).get(found[2])
