// SPDX-FileCopyrightText: 2026 Varkelin developers
// SPDX-License-Identifier: MIT
// What the cross-check decides, apart from Windows: whether the bytes a run
// of varkelin printed are exactly what it must print, and whether its four
// counters agree with the system's documented figures for the same things.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// The exit status of crosscheck.exe.
enum Verdict { Agreed = 0, Disagreed = 1, CouldNotCompare = 2 };

// One sample of GetPerformanceInfo, in pages, in the order the tool prints
// its counters: PhysicalAvailable, CommitTotal, CommitLimit, CommitPeak.
struct PerformanceSample {
  uint64_t Pages[4];
};

// One finished run of the tool.
struct ToolRun {
  const char *Output;
  size_t OutputLength;
  size_t ErrorsLength; // bytes on standard error
  uint32_t ExitStatus;
};

// Whether the tool must print its version warning on a system that reports
// this version. The rule is written out here on its own, like the texts, so
// that a wrong rule in the tool cannot pass on real Windows.
bool WarningDue(uint32_t Major, uint32_t Minor, uint32_t Build);

// Reads the tool's standard output: the banner, the version warning exactly
// when WarningDue, then either the class header and the four counter lines
// (Agreed, with Counters filled) or the error line (CouldNotCompare); every
// line ends in CR LF and nothing follows. Anything else is Disagreed. Why
// says what was found; it points to a static buffer.
Verdict ReadReport(const char *Output, size_t Length, bool WarningDue, uint32_t Counters[4],
                   const char **Why);

// The whole judgement of one run: exit status 1, nothing on standard error,
// the bytes as ReadReport wants them, and each counter within the range of
// the two samples taken before and after the run, widened by SlackPages on
// either side. Writes the figures side by side to Log.
Verdict Judge(const ToolRun &Run, bool WarningDue, const PerformanceSample &Before,
              const PerformanceSample &After, uint64_t SlackPages, FILE *Log, const char **Why);

// Whether two saved outputs of the tool are the same bytes apart from the
// counters' digits, which move between runs: both must read as the tool's
// output (of the same kind: both reports, or both the error line).
Verdict SameReport(const char *First, size_t FirstLength, const char *Second, size_t SecondLength,
                   bool WarningDue, const char **Why);
