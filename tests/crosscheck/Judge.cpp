// SPDX-FileCopyrightText: 2026 Varkelin developers
// SPDX-License-Identifier: MIT
#include "Judge.h"

#include <stdarg.h>
#include <string.h>

// The tool's texts as it must print them on Windows, written out here on
// their own rather than taken from its source, so that a change there shows.
// Only the version comes from the build: PROJECT_VERSION, the project's.
static const char Banner[] = "\r\n"
                             "  Varkelin v" PROJECT_VERSION " - .\r\n"
                             "  Reports the system-wide memory commitment counters.\r\n"
                             "  Free software, provided as is, without any warranty.\r\n"
                             "\r\n";
static const char Warning[] = "The system does not meet the requirements. Windows 7 (build 7100) "
                              "or later is required.\r\n";
static const char Header[] = "SystemVarkelin class:\r\n";
static const char ErrorLine[] = "Error: NtQuerySystemInformation call failed.\r\n";
static const char *const Labels[4] = {"MmAvailablePages", "MmTotalCommittedPages",
                                      "MmTotalCommitLimit", "MmPeakCommitment"};
static const char *const Sources[4] = {"PhysicalAvailable", "CommitTotal", "CommitLimit",
                                       "CommitPeak"};

const char *const VerdictWords[3] = {"agreed", "disagreed", "could not compare"};

static char Reason[256];

// Sets Why to the formatted reason and returns Result. A C-style variadic
// function so that the compiler checks each format against its arguments.
// NOLINTNEXTLINE(cert-dcl50-cpp)
__attribute__((format(printf, 3, 4))) static Verdict Say(Verdict Result, const char **Why,
                                                         const char *Format, ...) {
  va_list Arguments;
  va_start(Arguments, Format);
  (void)vsnprintf(Reason, sizeof Reason, Format, Arguments);
  va_end(Arguments);
  *Why = Reason;
  return Result;
}

// NOLINTNEXTLINE(cert-dcl50-cpp)
void Note(Details *Log, const char *Format, ...) {
  size_t Room = sizeof Log->Text - Log->Length;
  va_list Arguments;
  va_start(Arguments, Format);
  int Written = vsnprintf(Log->Text + Log->Length, Room, Format, Arguments);
  va_end(Arguments);
  if (Written > 0)
    Log->Length += static_cast<size_t>(Written) < Room ? static_cast<size_t>(Written) : Room - 1;
  if (Log->Length + 1 < sizeof Log->Text) {
    Log->Text[Log->Length++] = '\n';
    Log->Text[Log->Length] = '\0';
  }
}

bool WarningDue(uint32_t Major, uint32_t Minor, uint32_t Build) {
  // Three tests, each on its own: a minor version of 0 warns whatever the
  // major version is.
  return Major < 6 || Minor < 1 || Build < 7100;
}

// Takes Text off the front of the rest of the output if it is there.
static bool Take(const char **Cursor, const char *End, const char *Text) {
  size_t Length = strlen(Text);
  if (static_cast<size_t>(End - *Cursor) < Length || memcmp(*Cursor, Text, Length) != 0)
    return false;
  *Cursor += Length;
  return true;
}

// "0x" and exactly eight upper-case hexadecimal digits.
static bool TakeCounter(const char **Cursor, const char *End, uint32_t *Value) {
  if (!Take(Cursor, End, "0x") || End - *Cursor < 8)
    return false;
  uint32_t Result = 0;
  for (int I = 0; I < 8; ++I) {
    char Digit = (*Cursor)[I];
    if (Digit >= '0' && Digit <= '9')
      Result = Result * 16 + static_cast<uint32_t>(Digit - '0');
    else if (Digit >= 'A' && Digit <= 'F')
      Result = Result * 16 + static_cast<uint32_t>(Digit - 'A' + 10);
    else
      return false;
  }
  *Cursor += 8;
  *Value = Result;
  return true;
}

Verdict ReadReport(const char *Output, size_t Length, bool WarningDue, uint32_t Counters[4],
                   const char **Why) {
  const char *Cursor = Output;
  const char *End = Output + Length;
  if (!Take(&Cursor, End, Banner))
    return Say(Disagreed, Why, "the output does not start with the banner");
  bool Warned = Take(&Cursor, End, Warning);
  if (Warned != WarningDue)
    return Say(Disagreed, Why, "the version warning is %s, but this system's version %s it",
               Warned ? "there" : "missing", WarningDue ? "calls for" : "does not call for");
  if (Take(&Cursor, End, ErrorLine)) {
    if (Cursor != End)
      return Say(Disagreed, Why, "%lu bytes after the error line",
                 static_cast<unsigned long>(End - Cursor));
    return Say(CouldNotCompare, Why,
               "the tool printed the error line: the service refused the query");
  }
  if (!Take(&Cursor, End, Header))
    return Say(Disagreed, Why, "neither the class header nor the error line after the banner");
  for (int I = 0; I < 4; ++I) {
    if (!Take(&Cursor, End, "  ") || !Take(&Cursor, End, Labels[I]) || !Take(&Cursor, End, ": ") ||
        !TakeCounter(&Cursor, End, &Counters[I]) || !Take(&Cursor, End, "\r\n"))
      return Say(Disagreed, Why, "counter line %d is not \"  %s: 0x<8 upper-case digits>\" CR LF",
                 I + 1, Labels[I]);
  }
  if (Cursor != End)
    return Say(Disagreed, Why, "%lu bytes after the last counter line",
               static_cast<unsigned long>(End - Cursor));
  return Say(Agreed, Why, "a well-formed report");
}

Verdict Judge(const ToolRun &Run, bool WarningDue, const PerformanceSample &Before,
              const PerformanceSample &After, uint64_t SlackPages, Details *Log, bool *OutOfRange,
              const char **Why) {
  *OutOfRange = false;
  Note(Log, "exit status %u, %lu bytes on standard output, %lu on standard error", Run.ExitStatus,
       static_cast<unsigned long>(Run.OutputLength), static_cast<unsigned long>(Run.ErrorsLength));
  if (Run.ExitStatus != 1)
    return Say(Disagreed, Why, "exit status %u, want 1", Run.ExitStatus);
  if (Run.ErrorsLength != 0)
    return Say(Disagreed, Why, "%lu bytes on standard error, want none",
               static_cast<unsigned long>(Run.ErrorsLength));
  uint32_t Counters[4];
  Verdict Read = ReadReport(Run.Output, Run.OutputLength, WarningDue, Counters, Why);
  if (Read != Agreed)
    return Read;

  Note(Log, "%-22s %10s  %-17s %10s %10s  %s", "counter (pages)", "varkelin", "GetPerformanceInfo",
       "before", "after", "allowed");
  int Outside = -1;
  for (int I = 0; I < 4; ++I) {
    uint64_t Low = Before.Pages[I] < After.Pages[I] ? Before.Pages[I] : After.Pages[I];
    uint64_t High = Before.Pages[I] < After.Pages[I] ? After.Pages[I] : Before.Pages[I];
    Low = Low > SlackPages ? Low - SlackPages : 0;
    High += SlackPages;
    bool Within = Counters[I] >= Low && Counters[I] <= High;
    Note(Log, "%-22s %10u  %-17s %10lu %10lu  %lu to %lu%s", Labels[I], Counters[I], Sources[I],
         static_cast<unsigned long>(Before.Pages[I]), static_cast<unsigned long>(After.Pages[I]),
         static_cast<unsigned long>(Low), static_cast<unsigned long>(High),
         Within ? "" : "  OUTSIDE");
    if (!Within && Outside < 0)
      Outside = I;
  }
  if (Outside >= 0) {
    *OutOfRange = true;
    return Say(Disagreed, Why, "%s is %u pages, outside what %s allows", Labels[Outside],
               Counters[Outside], Sources[Outside]);
  }
  return Say(Agreed, Why, "all four counters within %lu pages of GetPerformanceInfo",
             static_cast<unsigned long>(SlackPages));
}

Verdict CrossCheck(AttemptFunction Take, void *Context, bool WarningDue, uint64_t SlackBytes,
                   Details *Log, const char **Why) {
  for (int Try = 1;; ++Try) {
    Attempt Taken;
    if (!Take(Context, &Taken, Why))
      return CouldNotCompare;
    uint64_t SlackPages = SlackBytes / Taken.PageSize;
    Note(Log, "try %d of %d: page size %lu bytes, slack %lu pages either side", Try,
         CrossCheckTries, static_cast<unsigned long>(Taken.PageSize),
         static_cast<unsigned long>(SlackPages));
    bool OutOfRange;
    Verdict Result =
        Judge(Taken.Run, WarningDue, Taken.Before, Taken.After, SlackPages, Log, &OutOfRange, Why);
    // Only figures out of range are worth another try: a burst of activity
    // moves them, but not what the tool printed or how it ended.
    if (!OutOfRange || Try == CrossCheckTries)
      return Result;
    Note(Log, "%s; trying again", *Why);
  }
}

Verdict SameReport(const char *First, size_t FirstLength, const char *Second, size_t SecondLength,
                   bool WarningDue, const char **Why) {
  // ReadReport checks every byte but the counters' digits, so two outputs
  // that both read, and read as the same kind, differ in those digits alone.
  uint32_t Ignored[4];
  char Found[sizeof Reason];
  Verdict A = ReadReport(First, FirstLength, WarningDue, Ignored, Why);
  if (A == Disagreed) {
    (void)snprintf(Found, sizeof Found, "%s", *Why);
    return Say(Disagreed, Why, "the first output: %s", Found);
  }
  Verdict B = ReadReport(Second, SecondLength, WarningDue, Ignored, Why);
  if (B == Disagreed) {
    (void)snprintf(Found, sizeof Found, "%s", *Why);
    return Say(Disagreed, Why, "the second output: %s", Found);
  }
  if (A != B)
    return Say(Disagreed, Why, "one output is a report, the other the error line");
  return Say(Agreed, Why, "the same bytes apart from the counters' digits");
}

void WriteSummary(FILE *File, const char *Title, Verdict Result, const char *Why,
                  const Details &Log) {
  (void)fprintf(File, "### %s: %s\n\n**%s**: %s\n\n```text\n%s```\n\n", Title, VerdictWords[Result],
                VerdictWords[Result], Why, Log.Text);
}
