# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT

"""The commands the project's documents give: the README, the download
check by hand (docs/checking.md), and the runbook (docs/maintaining.md's
"Making a release"). Each is a fenced block of a shell's language (sh,
powershell, cmd) right after a marker line:
<!-- command: NAME --> for a block a test runs as written, by its name, or
<!-- needs: Windows --> (or GitHub, or both) for one only they can run. What
a program prints is a ```text block, with no marker. The tests fill in the
placeholders a reader fills in (<version>, <the project's repository>, ...)
and nothing else, and run a block as a reader does, from env -i: PATH, HOME
and LANG as a reader's shell has them, and only the settings the test names
(environment()), never what the test's own environment holds."""
import os
import re
import subprocess
import tempfile
import textwrap

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
README = os.path.join(SOURCE_DIR, "README.md")
MAINTAINING = os.path.join(SOURCE_DIR, "docs", "maintaining.md")
CHECKING = os.path.join(SOURCE_DIR, "docs", "checking.md")
SHELLS = ("sh", "powershell", "cmd")
# Debian's PATH, as a login shell of root has it: none of the folders a
# user or the suite may have put before it.
PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"

# A fence, the marker line before it if any, at any indentation (blocks sit
# inside list items too).
BLOCK = re.compile(r"^(?P<indent> *)(?:<!-- (?P<kind>command|needs): (?P<value>[^>]*?) -->\n"
                   r"(?P=indent))?```(?P<language>\w*)\n(?P<body>.*?)^(?P=indent)```$",
                   re.M | re.S)


def read(path):
    """The document's text; for docs/maintaining.md, its runbook alone."""
    with open(path) as f:
        text = f.read()
    if path == MAINTAINING:
        start = text.index("\n## Making a release\n")
        end = text.find("\n## ", start + 1)
        text = text[start:end if end >= 0 else len(text)]
    return text


def blocks(path):
    """(kind, value, language, body) for every fenced block of the document:
    kind "command" or "needs", or None where there is no marker."""
    return [(found["kind"], found["value"], found["language"], textwrap.dedent(found["body"]))
            for found in BLOCK.finditer(read(path))]


def command(path, name):
    """The block the document names name, as written."""
    found = [body for kind, value, _, body in blocks(path)
             if kind == "command" and value == name]
    assert len(found) == 1, "%s names %d blocks %r" % (path, len(found), name)
    return found[0]


def environment(home, **settings):
    """What a reader's shell holds, as env -i gives it: Debian's PATH, the
    home folder home, a UTF-8 locale, and only the settings given (which
    may put a stand-in's folder on PATH). Nothing of the test's own
    environment: a block that needs a variable a reader would not have set
    (PROJECT_VERSION, say, which CTest gives every test) must fail here as
    it fails for them."""
    return dict({"PATH": PATH, "HOME": home, "LANG": "C.UTF-8"}, **settings)


def run(script, cwd, home=None, **settings):
    """A block run as a reader runs it, in the folder cwd, in environment():
    home, else an empty home folder of its own that goes after the run, and
    the settings given. Each of its commands must succeed (sh -e)."""
    with tempfile.TemporaryDirectory(prefix="home-") as empty:
        return subprocess.run(["sh", "-e", "-c", script], cwd=cwd, capture_output=True,
                              text=True, env=environment(home or empty, **settings),
                              timeout=600)


def fill(text, placeholders):
    """text with each <placeholder> a reader fills in given its value, from
    {"version": ..., "the project's repository": ..., ...}."""
    for name, value in placeholders.items():
        text = text.replace("<%s>" % name, value)
    left = re.findall(r"<[a-z][a-z' ]*>", text)
    assert not left, "no value for %s" % ", ".join(left)
    return text
