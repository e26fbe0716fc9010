# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT

"""The commands the project's documents give: the README, the download
check by hand (docs/checking.md) and the maintainers' guide
(docs/maintaining.md), each read whole, so that moving a block to another
heading changes nothing of what is checked.

The rule for their fenced blocks (breaches() says where a text breaks it):
- Every fence has a language. What a program prints, or a drawing, is a
  ```text block with no marker, and is never run.
- Every other block is a command in a shell's language (sh, powershell,
  cmd), right after a marker line that says whether a test runs it:
  <!-- command: NAME --> for a block a test runs as written, by its name,
  or <!-- needs: Windows --> (or GitHub, or both) for one no test here
  runs, with the reason: only Windows, or GitHub, can run it.
- Every fence opens or closes a block read here: one written so that the
  pattern misses it (a ~~~ fence, a language of other characters, a closing
  fence indented otherwise) would leave its block unchecked.
readme-commands holds the documents to the rule, and every NAME to a test
that runs it.

The tests fill in the placeholders a reader fills in (<version>, <the
project's repository>, ...) and nothing else, and run a block as a reader
does, from env -i: PATH, HOME and LANG as a reader's shell has them, and
only the settings the test names (environment()), never what the test's
own environment holds."""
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

NOT_RUN = ("Windows", "GitHub", "Windows, GitHub")

# A fence, the marker line before it if any, at any indentation (blocks sit
# inside list items too).
BLOCK = re.compile(r"^(?P<indent> *)(?:<!-- (?P<kind>command|needs): (?P<value>[^>]*?) -->\n"
                   r"(?P=indent))?```(?P<language>\w*)\n(?P<body>.*?)^(?P=indent)```$",
                   re.M | re.S)
# Any line a reader's Markdown may take for a fence.
FENCE = re.compile(r"^ *(```|~~~)", re.M)


def read(path):
    with open(path) as f:
        return f.read()


def parse(text):
    """(kind, value, language, body) for every fenced block of the text:
    kind "command" or "needs", or None where there is no marker."""
    return [(found["kind"], found["value"], found["language"], textwrap.dedent(found["body"]))
            for found in BLOCK.finditer(text)]


def blocks(path):
    return parse(read(path))


def breaches(text):
    """Where the text breaks the rule above, one line each."""
    found = parse(text)
    lines = []
    if len(FENCE.findall(text)) != 2 * len(found):
        lines.append("%d fences, but %d blocks read from them: a fence written otherwise"
                     % (len(FENCE.findall(text)), len(found)))
    for kind, value, language, body in found:
        if not language:
            lines.append("a fence with no language (output is text): %r" % body)
        elif language == "text":
            if kind:
                lines.append("output marked as a command: %r" % body)
        elif language not in SHELLS:
            lines.append("a block in %r, neither output nor a shell's: %r" % (language, body))
        elif not (kind == "command" or (kind == "needs" and value in NOT_RUN)):
            lines.append("a command neither run by a test nor marked as not run, with the "
                         "reason: %r" % body)
    return lines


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
