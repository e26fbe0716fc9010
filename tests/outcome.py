# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT

"""Running the tool and reporting checks, shared by the test scripts."""
import subprocess
import sys


def require_runner(runner):
    """Asks the runner (empty for a program that runs natively) whether this
    machine can run the program at all, and ends the script as skipped (77)
    when it says no. Only this question can skip a test: a run's exit status
    is the program's own, and 77 from the program is a failure like any
    other wrong status."""
    if not runner:
        return
    probe = subprocess.run(runner + ["--probe"], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=300)
    if probe.returncode != 0:
        print(probe.stderr.decode(errors="replace"), end="")
        sys.exit(77 if probe.returncode == 77 else 1)


def run(command, stdout=subprocess.PIPE, **kwargs):
    """Runs command with standard error captured."""
    return subprocess.run(command, stdout=stdout, stderr=subprocess.PIPE,
                          stdin=subprocess.DEVNULL, timeout=300, **kwargs)


def command_problems(command, **kwargs):
    """Runs a command that checks something (its status is the verdict);
    when it fails, the problem says so with everything it printed."""
    result = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                            timeout=300, **kwargs)
    if result.returncode == 0:
        return []
    printed = (result.stdout + result.stderr).strip()
    return ["%s: exit status %d%s" % (" ".join(command), result.returncode,
                                      "".join("\n      " + line for line in printed.splitlines()))]


def exit_problems(result):
    """What every run must do: end with status 1, not by a signal, and write
    nothing to standard error."""
    problems = []
    if result.returncode < 0:
        problems.append("killed by signal %d" % -result.returncode)
    elif result.returncode != 1:
        problems.append("exit status %d, want 1" % result.returncode)
    if result.stderr:
        problems.append("stderr %r" % result.stderr[:200])
    return problems


def summarise(results):
    """Prints each (name, problems) pair as ok or FAIL, then the closing
    count; returns the script's exit status."""
    failed = 0
    for name, problems in results:
        print(("FAIL " if problems else "ok   ") + name)
        for problem in problems:
            print("    " + problem)
        failed += bool(problems)
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed else 0
