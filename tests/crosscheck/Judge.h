// SPDX-FileCopyrightText: 2026 Varkelin developers
// SPDX-License-Identifier: MIT
// What the cross-check decides, apart from Windows: whether the bytes a run
// of varkelin printed are exactly what it must print, whether its four
// counters agree with the system's documented figures for the same things,
// how many runs that may take, and how the result reads in a job summary.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// The exit status of crosscheck.exe.
enum Verdict { Agreed = 0, Disagreed = 1, CouldNotCompare = 2 };

// The words for each verdict, as the output's last line starts.
extern const char *const VerdictWords[3];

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

// What the cross-check found, as lines of text: the figures side by side,
// try after try. What does not fit is left out.
struct Details {
  char Text[8192];
  size_t Length;
};

// Appends one formatted line to Log.
void Note(Details *Log, const char *Format, ...) __attribute__((format(printf, 2, 3)));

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
// either side. Writes the figures side by side to Log. OutOfRange tells a
// disagreement of the figures alone, which a busy machine can cause, from
// one of the output, which does not move.
Verdict Judge(const ToolRun &Run, bool WarningDue, const PerformanceSample &Before,
              const PerformanceSample &After, uint64_t SlackPages, Details *Log, bool *OutOfRange,
              const char **Why);

// One try: a sample, a run of the tool, and another sample.
struct Attempt {
  PerformanceSample Before, After;
  uint64_t PageSize;
  ToolRun Run;
};

// Takes one try; false, with Why, when the samples or the run cannot be had.
typedef bool (*AttemptFunction)(void *Context, Attempt *Taken, const char **Why);

// How many tries the figures get.
const int CrossCheckTries = 3;

// Takes tries with Take and judges each, until one agrees, one disagrees in
// what it printed or how it ended, one cannot be compared, or the figures
// have been out of range CrossCheckTries times. The slack is SlackBytes
// either side, in the page size the system reports.
Verdict CrossCheck(AttemptFunction Take, void *Context, bool WarningDue, uint64_t SlackBytes,
                   Details *Log, const char **Why);

// Whether two saved outputs of the tool are the same bytes apart from the
// counters' digits, which move between runs: both must read as the tool's
// output (of the same kind: both reports, or both the error line).
Verdict SameReport(const char *First, size_t FirstLength, const char *Second, size_t SecondLength,
                   bool WarningDue, const char **Why);

// Appends a block for a job summary (Markdown) to File: a heading with
// Title and the verdict, the reason, then Log as it was printed.
void WriteSummary(FILE *File, const char *Title, Verdict Result, const char *Why,
                  const Details &Log);
