// SPDX-FileCopyrightText: 2026 Varkelin developers
// SPDX-License-Identifier: MIT
// Process start-up as a Windows console program has it, where Linux differs.
#include <signal.h>

// Windows reports a write to a pipe whose reader has gone as a failed write;
// it never ends the process. Ignoring SIGPIPE before main gives Linux the same
// behaviour, so such a run still ends with the tool's own exit status.
__attribute__((constructor)) static void IgnoreBrokenPipe() { (void)signal(SIGPIPE, SIG_IGN); }
