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
another program that blocks signals) would leave it unstoppable.
"""
import os
import secrets
import shutil
import signal
import tempfile

SIGNALS = (signal.SIGHUP, signal.SIGINT, signal.SIGTERM)


class Stopped(BaseException):
    """Raised by the first of SIGNALS. Not an Exception, like
    KeyboardInterrupt: the commands' handlers of an unexpected error must
    not take it for one."""

    def __init__(self, number):
        super().__init__("stopped by signal %d" % number)
        self.status = 128 + number


class State:
    # Whether a signal has stopped the command, or its clean-up has begun:
    # either way, no further signal may raise.
    done = False
    # The work folders to remove, whatever ends the command.
    folders = []


def stop(number, frame):
    if State.done:
        return
    State.done = True
    raise Stopped(number)


def work_folder(prefix, parent=None):
    """A new folder in parent (the temporary folder unless given), removed
    when the command ends, however it ends. Named before it is made, so
    that no signal can fall between its making and its being known."""
    path = os.path.join(parent or tempfile.gettempdir(), prefix + secrets.token_hex(8))
    State.folders.append(path)
    os.mkdir(path, 0o700)
    return path


def clean_up():
    State.done = True
    for path in State.folders:
        shutil.rmtree(path, ignore_errors=True)


def run(body, say):
    """body()'s exit status, or 128 + the signal's number where one stops
    it; say(text) prints how it stopped."""
    for number in SIGNALS:
        if signal.getsignal(number) != signal.SIG_IGN:
            signal.signal(number, stop)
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
