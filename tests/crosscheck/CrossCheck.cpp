// SPDX-FileCopyrightText: 2026 Varkelin developers
// SPDX-License-Identifier: MIT
// crosscheck.exe [--limit SECONDS] PATH-TO-TOOL
// crosscheck.exe --same-report FILE FILE
//
// Runs varkelin, with its standard output and standard error each captured
// through a pipe of its own, between two samples of GetPerformanceInfo, the
// system's documented report of the same four figures, and checks the run:
// exit status 1, nothing on standard error, the exact bytes, and each
// counter within the two samples' range widened by a small slack. Where only
// the figures are out of range, it tries again, up to three runs in all.
// Prints the figures side by side and ends with "agreed" (status 0),
// "disagreed: ..." (1) or "could not compare: ..." (2, also for the tool's
// error line, a tool that cannot be started and one that has not ended
// within the limit: a minute by the clock, or --limit SECONDS, which the
// tests shorten).
//
// With --same-report it reads two saved outputs of the tool (for example one
// redirected by cmd and one by PowerShell) and checks that they are the same
// bytes apart from the counters' digits.
//
// Where GITHUB_STEP_SUMMARY names a file, as in a hosted job, it also
// appends to that file a block with the verdict first, then what it printed.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <windows.h>

#include <psapi.h>

#include "Judge.h"

// Committed and available memory move while the tool runs: its own process
// (image, stack, heap and the 32-bit layer's bookkeeping, a few MiB) is
// committed while it queries and gone by the second sample, and the
// machine's own services work on meanwhile; on a hosted runner, which turns
// real-time antivirus scanning off, that is chiefly the runner's service
// starting steps and uploading logs, which can move both figures by tens of
// MiB within the second a run takes. 64 MiB covers that, and is still far
// smaller than what a faulty report is off by on any machine with a few
// GiB: a count in bytes or KiB, a stale zero, or two counters swapped
// (unless those two figures happen to lie within 128 MiB of each other). A
// burst beyond it gets another try rather than a failure.
static const uint64_t SlackBytes = 64ull << 20;

static bool Sample(PerformanceSample *Sample, uint64_t *PageSize) {
  PERFORMANCE_INFORMATION Info;
  if (!GetPerformanceInfo(&Info, sizeof Info))
    return false;
  Sample->Pages[0] = Info.PhysicalAvailable;
  Sample->Pages[1] = Info.CommitTotal;
  Sample->Pages[2] = Info.CommitLimit;
  Sample->Pages[3] = Info.CommitPeak;
  *PageSize = Info.PageSize;
  return true;
}

// A pipe's read end and what has come through it. Whatever does not fit in
// Data is read and counted, so that the tool never blocks on a full pipe.
struct Capture {
  HANDLE Read;
  bool Open;
  char *Data;
  size_t Size;
  size_t Length;
};

// Reads whatever the pipe holds now; false once it is empty and closed.
static bool Drain(Capture *Pipe) {
  DWORD Available = 0;
  if (!PeekNamedPipe(Pipe->Read, NULL, 0, NULL, &Available, NULL))
    return false; // the tool's end is closed and everything has been read
  while (Available > 0) {
    char Scratch[4096];
    char *Into = Pipe->Length < Pipe->Size ? Pipe->Data + Pipe->Length : Scratch;
    DWORD Room =
        static_cast<DWORD>(Pipe->Length < Pipe->Size ? Pipe->Size - Pipe->Length : sizeof Scratch);
    DWORD Count = 0;
    if (!ReadFile(Pipe->Read, Into, Available < Room ? Available : Room, &Count, NULL))
      return false;
    Pipe->Length += Count; // past Size, Length still counts what came
    Available -= Count;
  }
  return true;
}

// Starts Path with standard input on NUL and standard output and error on
// two pipes, and waits up to LimitMs by the clock for it to end with both
// pipes closed. (A sum of the sleeps would not do: Windows rounds each one
// up to its clock tick, about 15.6 ms, so 12000 sleeps of 5 ms take three
// minutes.)
static bool RunTool(const char *Path, DWORD LimitMs, Capture *Output, Capture *Errors,
                    DWORD *ExitStatus, DWORD *Failure) {
  SECURITY_ATTRIBUTES Inherit = {sizeof Inherit, NULL, TRUE};
  HANDLE OutputWrite, ErrorsWrite;
  if (!CreatePipe(&Output->Read, &OutputWrite, &Inherit, 0) ||
      !CreatePipe(&Errors->Read, &ErrorsWrite, &Inherit, 0)) {
    *Failure = GetLastError();
    return false;
  }
  SetHandleInformation(Output->Read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(Errors->Read, HANDLE_FLAG_INHERIT, 0);
  HANDLE Input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &Inherit,
                             OPEN_EXISTING, 0, NULL);

  STARTUPINFOA Startup;
  memset(&Startup, 0, sizeof Startup);
  Startup.cb = sizeof Startup;
  Startup.dwFlags = STARTF_USESTDHANDLES;
  Startup.hStdInput = Input;
  Startup.hStdOutput = OutputWrite;
  Startup.hStdError = ErrorsWrite;
  char CommandLine[MAX_PATH + 3];
  (void)snprintf(CommandLine, sizeof CommandLine, "\"%s\"", Path);
  PROCESS_INFORMATION Process;
  BOOL Started =
      CreateProcessA(Path, CommandLine, NULL, NULL, TRUE, 0, NULL, NULL, &Startup, &Process);
  *Failure = GetLastError();
  // Only the tool holds the write ends now, so the pipes close when it ends.
  CloseHandle(OutputWrite);
  CloseHandle(ErrorsWrite);
  if (Input != INVALID_HANDLE_VALUE)
    CloseHandle(Input);
  if (!Started) {
    CloseHandle(Output->Read);
    CloseHandle(Errors->Read);
    return false;
  }
  CloseHandle(Process.hThread);

  Output->Open = Errors->Open = true;
  // Fixed once, before the first wait: each pass compares the clock with it.
  const ULONGLONG Deadline = GetTickCount64() + LimitMs;
  bool InTime = true;
  for (;;) {
    if (Output->Open)
      Output->Open = Drain(Output);
    if (Errors->Open)
      Errors->Open = Drain(Errors);
    if (!Output->Open && !Errors->Open)
      break;
    if (GetTickCount64() >= Deadline) {
      InTime = false;
      break;
    }
    Sleep(5);
  }
  if (InTime) {
    WaitForSingleObject(Process.hProcess, INFINITE);
    GetExitCodeProcess(Process.hProcess, ExitStatus);
  } else {
    TerminateProcess(Process.hProcess, 1);
    *Failure = WAIT_TIMEOUT;
  }
  // The next try opens pipes of its own.
  CloseHandle(Process.hProcess);
  CloseHandle(Output->Read);
  CloseHandle(Errors->Read);
  return InTime;
}

static size_t ReadWholeFile(const char *Path, char *Data, size_t Size, bool *Read) {
  FILE *File = fopen(Path, "rb");
  *Read = File != NULL;
  if (File == NULL)
    return 0;
  size_t Length = fread(Data, 1, Size, File);
  (void)fclose(File);
  return Length;
}

// What each try needs: the tool to run, and where its output goes.
struct ToolToRun {
  const char *Tool;
  DWORD LimitMs;
  char *Output;
  size_t OutputSize;
};

static bool TakeAttempt(void *Context, Attempt *Taken, const char **Why) {
  const ToolToRun *Run = static_cast<const ToolToRun *>(Context);
  static char ErrorsData[4096];
  static char Reason[MAX_PATH + 64];
  Capture Output = {NULL, false, Run->Output, Run->OutputSize, 0};
  Capture Errors = {NULL, false, ErrorsData, sizeof ErrorsData, 0};
  DWORD ExitStatus = 0, Failure = 0;
  if (!Sample(&Taken->Before, &Taken->PageSize)) {
    *Why = "GetPerformanceInfo failed";
    return false;
  }
  if (!RunTool(Run->Tool, Run->LimitMs, &Output, &Errors, &ExitStatus, &Failure)) {
    if (Failure == WAIT_TIMEOUT)
      (void)snprintf(Reason, sizeof Reason, "%s did not end within %lu s", Run->Tool,
                     Run->LimitMs / 1000);
    else
      (void)snprintf(Reason, sizeof Reason, "cannot run %s (error %lu)", Run->Tool, Failure);
    *Why = Reason;
    return false;
  }
  if (!Sample(&Taken->After, &Taken->PageSize)) {
    *Why = "GetPerformanceInfo failed";
    return false;
  }
  if (Output.Length > Output.Size)
    Output.Length = Output.Size; // longer than any right output: it fails as it is
  Taken->Run = ToolRun{Output.Data, Output.Length, Errors.Length, ExitStatus};
  return true;
}

// Prints what was found and the verdict, adds the block to the job summary
// where there is one, and returns the exit status.
static int Finish(const char *Title, Verdict Result, const char *Why, const Details &Log) {
  printf("%s%s: %s\n", Log.Text, VerdictWords[Result], Why);
  const char *SummaryPath = getenv("GITHUB_STEP_SUMMARY");
  if (SummaryPath != NULL && *SummaryPath != '\0') {
    FILE *Summary = fopen(SummaryPath, "a");
    // The verdict stands either way; a summary that cannot be written is
    // said, not made into another verdict.
    if (Summary == NULL) {
      printf("cannot append to the job summary %s\n", SummaryPath);
      return Result;
    }
    WriteSummary(Summary, Title, Result, Why, Log);
    (void)fclose(Summary);
  }
  return Result;
}

int main(int argc, char **argv) {
  static Details Log;
  // The manifest this program carries is the tool's own, so the system
  // reports the same version to both, and this test is the tool's own.
  OSVERSIONINFOW Version;
  memset(&Version, 0, sizeof Version);
  Version.dwOSVersionInfoSize = sizeof Version;
  GetVersionExW(&Version);
  bool Warn = WarningDue(Version.dwMajorVersion, Version.dwMinorVersion, Version.dwBuildNumber);
  Note(&Log, "system version %lu.%lu build %lu: the warning is %s", Version.dwMajorVersion,
       Version.dwMinorVersion, Version.dwBuildNumber, Warn ? "due" : "not due");

  static char First[65536], Second[65536];
  const char *Why;
  if (argc == 4 && strcmp(argv[1], "--same-report") == 0) {
    const char *Title = "varkelin's output in two files";
    bool ReadFirst, ReadSecond;
    size_t FirstLength = ReadWholeFile(argv[2], First, sizeof First, &ReadFirst);
    size_t SecondLength = ReadWholeFile(argv[3], Second, sizeof Second, &ReadSecond);
    if (!ReadFirst || !ReadSecond)
      return Finish(Title, CouldNotCompare, "cannot read both files", Log);
    Note(&Log, "%s: %lu bytes; %s: %lu bytes", argv[2], static_cast<unsigned long>(FirstLength),
         argv[3], static_cast<unsigned long>(SecondLength));
    Verdict Result = SameReport(First, FirstLength, Second, SecondLength, Warn, &Why);
    return Finish(Title, Result, Why, Log);
  }
  DWORD LimitSeconds = 60;
  if (argc == 4 && strcmp(argv[1], "--limit") == 0) {
    char *End;
    unsigned long Seconds = strtoul(argv[2], &End, 10);
    bool Valid = *argv[2] != '\0' && *End == '\0' && Seconds > 0 && Seconds <= 3600;
    LimitSeconds = static_cast<DWORD>(Seconds);
    argv += 2;
    argc = Valid ? 2 : 0; // a bad limit gets the usage below
  }
  if (argc != 2) {
    (void)fprintf(stderr, "usage: crosscheck [--limit SECONDS] PATH-TO-TOOL\n"
                          "       crosscheck --same-report FILE FILE\n");
    return CouldNotCompare;
  }

  ToolToRun Run = {argv[1], LimitSeconds * 1000, First, sizeof First};
  Verdict Result = CrossCheck(TakeAttempt, &Run, Warn, SlackBytes, &Log, &Why);
  return Finish("varkelin against GetPerformanceInfo", Result, Why, Log);
}
