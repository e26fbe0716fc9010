# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""How a command of the package stops on a signal: SIGINT (Ctrl-C),
SIGTERM and SIGHUP (the terminal gone) each end it as a refusal does, with
a line saying so and the exit status 128 + the signal's number, never with
a traceback; the work folders it made go first. Once one signal has
stopped it, the others are ignored, so that a second Ctrl-C cannot cut the
clean-up short and leave a work folder behind.

A signal the command was started with ignored (by nohup, say, or as a
background job of a script) stays ignored. One it was started with blocked
is unblocked: a mask inherited from whoever started it (a thread of
another program that blocks signals) would leave it unstoppable. One that
fell while it was blocked (the launchers in scripts/ start Python so, and
the package blocks them first thing when run as python3 -m release.NAME,
so that none meets Python's defaults while the modules load) stops it as
soon as command() takes over. What is left to the defaults has made
nothing yet: a launcher's shell before it starts Python, and, run bare,
Python's own start before the package's first line (some tens of
milliseconds), which a signal ends as it ends any program.

A standard output or error whose reader has gone (`| head -1` closes it
after a line) stops the command too, as SIGPIPE would stop a program that
left SIGPIPE as it was: the status is 128 + 13, and the line saying so goes
to standard error, never a BrokenPipeError. Standard output is written a
line at a time, so that a reader gone is found at once, not after the
rebuild or the signing its next line waits for.
"""
import os
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile

from . import SIGNALS


class Stopped(BaseException):
    """Raised by the first of SIGNALS. Not an Exception, like
    KeyboardInterrupt: the commands' handlers of an unexpected error must
    not take it for one."""

    def __init__(self, number, why=None):
        super().__init__(why or "stopped by signal %d" % number)
        self.status = 128 + number


class State:
    # Whether a signal has stopped the command, or its clean-up has begun:
    # either way, no further signal may raise.
    done = False
    # Whether a program is being started, and the signal that fell then.
    held, pending = False, None
    # The work folders to remove, whatever ends the command.
    folders = []


def stop(number, frame, why=None):
    if State.done:
        return
    if State.held:
        State.pending = State.pending or number
        return
    State.done = True
    raise Stopped(number, why)


def started(command, **options):
    """subprocess.Popen(command, **options), any signal that falls while it
    starts held back until let_go(): raised inside Popen's making, after the
    fork, it would leave the program running, with nothing to kill it."""
    State.held = True
    try:
        return subprocess.Popen(command, **options)
    except BaseException:
        let_go()
        raise


def let_go():
    """Raises the signal held back while a program started, if any; the
    caller has the program in hand by now, to kill it."""
    State.held = False
    if State.pending and not State.done:
        State.done = True
        raise Stopped(State.pending)


def program(command, input=None, **options):
    """subprocess.run(command, input=input, capture_output=True, text=True,
    **options), the program killed and waited for whatever stops the
    command."""
    if input is not None:
        options["stdin"] = subprocess.PIPE
    process = started(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                      **options)
    with process:
        try:
            let_go()
            out, err = process.communicate(input)
        except BaseException:
            process.kill()
            raise
    return subprocess.CompletedProcess(command, process.returncode, out, err)


def work_folder(prefix, parent=None):
    """A new folder in parent (the temporary folder unless given), removed
    when the command ends, however it ends. Named before it is made, so
    that no signal can fall between its making and its being known."""
    path = os.path.join(parent or tempfile.gettempdir(), prefix + secrets.token_hex(8))
    State.folders.append(path)
    os.mkdir(path, 0o700)
    return path


class Output:
    """A standard stream of the command's whose reader may go. The first
    write that finds it gone stops the command, unless it is stopping
    already; from then on the stream's file descriptor is the null device,
    where Python's own last flush, at exit, finds nothing to complain of,
    and what is written to the stream goes to instead (standard error, for
    standard output), if anywhere."""

    def __init__(self, stream, name, instead=None):
        self.stream, self.name, self.instead = stream, name, instead

    def write(self, text):
        try:
            return self.stream.write(text)
        except BrokenPipeError:
            self.gone()

    def gone(self):
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, self.stream.fileno())
        os.close(null)
        self.stream = self.instead or self.stream
        stop(signal.SIGPIPE, None, "stopped: its %s was closed" % self.name)

    def __getattr__(self, name):
        return getattr(self.stream, name)


def outputs():
    """sys.stdout and sys.stderr as Output, standard output a line at a
    time. A stream the command was started without (None) stays so."""
    if sys.stderr is not None:
        sys.stderr = Output(sys.stderr, "standard error")
    if sys.stdout is not None:
        sys.stdout.reconfigure(line_buffering=True)
        sys.stdout = Output(sys.stdout, "standard output", sys.stderr)


def clean_up():
    State.done = True
    # Python gives a signal its default action back as it exits, where one
    # would end the command without its status.
    for number in SIGNALS:
        signal.signal(number, signal.SIG_IGN)
    for path in State.folders:
        shutil.rmtree(path, ignore_errors=True)


def command(body, say):
    """body()'s exit status, or 128 + the signal's number where one stops
    it; say(text) prints how it stopped. body reads the command line
    itself, so that its usage, too, meets a reader gone as the rest does."""
    for number in SIGNALS:
        if signal.getsignal(number) != signal.SIG_IGN:
            signal.signal(number, stop)
    outputs()
    try:
        try:
            signal.pthread_sigmask(signal.SIG_UNBLOCK, SIGNALS)
            return body()
        finally:
            clean_up()
    except Stopped as stopped:
        # Raised in body, or in the clean-up before it ignored signals: it
        # may not have run to its end.
        clean_up()
        say(str(stopped))
        return stopped.status
