// SPDX-FileCopyrightText: 2026 Varkelin developers
// SPDX-License-Identifier: MIT
// The cross-check's reading of the tool's output and its comparison with
// GetPerformanceInfo, as a table of runs.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Judge.h"

namespace {

const std::string Banner = "\r\n"
                           "  Varkelin v" PROJECT_VERSION " - .\r\n"
                           "  Reports the system-wide memory commitment counters.\r\n"
                           "  Free software, provided as is, without any warranty.\r\n"
                           "\r\n";
const std::string Warning =
    "The system does not meet the requirements. Windows 7 (build 7100) or later is required.\r\n";
const std::string ErrorLine = "Error: NtQuerySystemInformation call failed.\r\n";

// A machine with 16 GiB and 4 KiB pages: 10 GiB available, 5 GiB committed,
// a limit of 18 GiB and a peak of 6 GiB, sampled before and after the run.
const PerformanceSample UsualBefore = {{2621440, 1310720, 4718592, 1572864}};
const PerformanceSample UsualAfter = {{2620000, 1311000, 4718592, 1572864}};
// One with fewer pages available than the slack (a small or full machine):
// the range allowed then starts at 0.
const PerformanceSample ScarceBefore = {{1000, 1310720, 4718592, 1572864}};
const PerformanceSample ScarceAfter = {{900, 1311000, 4718592, 1572864}};
const uint64_t Slack = 16384; // 64 MiB

std::string Report(uint32_t Available, uint32_t Committed, uint32_t Limit, uint32_t Peak,
                   const char *Digits = "%08X") {
  const char *Labels[4] = {"MmAvailablePages", "MmTotalCommittedPages", "MmTotalCommitLimit",
                           "MmPeakCommitment"};
  uint32_t Values[4] = {Available, Committed, Limit, Peak};
  std::string Text = "SystemVarkelin class:\r\n";
  for (int I = 0; I < 4; ++I) {
    char Number[16];
    (void)snprintf(Number, sizeof Number, Digits, Values[I]);
    Text += std::string("  ") + Labels[I] + ": 0x" + Number + "\r\n";
  }
  return Text;
}

const std::string Good = Report(2620500, 1310900, 4718592, 1572864);

std::string Lf(const std::string &Text) {
  std::string Result;
  for (char C : Text)
    if (C != '\r')
      Result += C;
  return Result;
}

struct JudgeCase {
  const char *Name;
  std::string Output;
  uint32_t ExitStatus;
  size_t ErrorsLength;
  bool WarningDue;
  Verdict Want;
  PerformanceSample Before = UsualBefore;
  PerformanceSample After = UsualAfter;
};

void PrintTo(const JudgeCase &Case, std::ostream *Out) { *Out << Case.Name; }

class JudgeTest : public testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeTest, Verdict) {
  const JudgeCase &Case = GetParam();
  ToolRun Run = {Case.Output.data(), Case.Output.size(), Case.ErrorsLength, Case.ExitStatus};
  Details Log = {};
  const char *Why = nullptr;
  bool OutOfRange = true;
  EXPECT_EQ(Judge(Run, Case.WarningDue, Case.Before, Case.After, Slack, &Log, &OutOfRange, &Why),
            Case.Want)
      << Why;
  // Out of range is a disagreement of the figures alone.
  EXPECT_EQ(OutOfRange, Case.Want == Disagreed && strstr(Why, "outside") != nullptr) << Why;
}

const JudgeCase JudgeCases[] = {
    {"GoodReport", Banner + Good, 1, 0, false, Agreed},
    {"WarningDueAndPrinted", Banner + Warning + Good, 1, 0, true, Agreed},
    {"WarningPrintedButNotDue", Banner + Warning + Good, 1, 0, false, Disagreed},
    {"WarningDueButMissing", Banner + Good, 1, 0, true, Disagreed},
    {"ErrorLineCannotBeCompared", Banner + ErrorLine, 1, 0, false, CouldNotCompare},
    {"ErrorLineAfterWarning", Banner + Warning + ErrorLine, 1, 0, true, CouldNotCompare},
    {"ErrorLineWithExitStatusZero", Banner + ErrorLine, 0, 0, false, Disagreed},
    {"ErrorLineThenMore", Banner + ErrorLine + "\r\n", 1, 0, false, Disagreed},
    {"ExitStatusZero", Banner + Good, 0, 0, false, Disagreed},
    {"SomethingOnStandardError", Banner + Good, 1, 5, false, Disagreed},
    {"NoOutput", "", 1, 0, false, Disagreed},
    {"BannerAlone", Banner, 1, 0, false, Disagreed},
    {"LowerCaseLetters", Banner + Report(0x27FFAB, 1310900, 4718592, 1572864, "%08x"), 1, 0, false,
     Disagreed},
    {"SevenDigits", Banner + Report(2620500, 1310900, 4718592, 1572864, "%07X"), 1, 0, false,
     Disagreed},
    {"LineFeedsWithoutCarriageReturns", Lf(Banner + Good), 1, 0, false, Disagreed},
    {"LastLineWithoutCarriageReturn", Banner + Good.substr(0, Good.size() - 2) + "\n", 1, 0, false,
     Disagreed},
    {"CounterLineMissing", Banner + Good.substr(0, Good.rfind("  MmPeak")), 1, 0, false, Disagreed},
    {"ExtraLineAfterReport", Banner + Good + "\r\n", 1, 0, false, Disagreed},
    {"AvailableAndCommittedSwapped", Banner + Report(1310900, 2620500, 4718592, 1572864), 1, 0,
     false, Disagreed},
    {"CommittedAndPeakSwapped", Banner + Report(2620500, 1572864, 4718592, 1310900), 1, 0, false,
     Disagreed},
    {"KibibytesInsteadOfPages", Banner + Report(2620500, 1310900 * 4, 4718592, 1572864), 1, 0,
     false, Disagreed},
    {"BytesInsteadOfPages", Banner + Report(2620500, 1310900, 4718592, 1572864u * 4096u), 1, 0,
     false, Disagreed},
    {"StaleZero", Banner + Report(2620500, 1310900, 0, 1572864), 1, 0, false, Disagreed},
    {"JustInsideTheSlack", Banner + Report(2620000 - 16384, 1311000 + 16384, 4718592, 1572864), 1,
     0, false, Agreed},
    {"JustBelowTheSlack", Banner + Report(2620000 - 16385, 1310900, 4718592, 1572864), 1, 0, false,
     Disagreed},
    {"JustAboveTheSlack", Banner + Report(2620500, 1311000 + 16385, 4718592, 1572864), 1, 0, false,
     Disagreed},
    {"FewerAvailableThanTheSlack", Banner + Report(950, 1310900, 4718592, 1572864), 1, 0, false,
     Agreed, ScarceBefore, ScarceAfter},
    {"NoneAvailable", Banner + Report(0, 1310900, 4718592, 1572864), 1, 0, false, Agreed,
     ScarceBefore, ScarceAfter},
    {"FewAvailableButFarAbove", Banner + Report(1000 + 16385, 1310900, 4718592, 1572864), 1, 0,
     false, Disagreed, ScarceBefore, ScarceAfter},
};

INSTANTIATE_TEST_SUITE_P(Runs, JudgeTest, testing::ValuesIn(JudgeCases),
                         [](const testing::TestParamInfo<JudgeCase> &Info) {
                           return std::string(Info.param.Name);
                         });

// Tries as a hosted run might see them, one after another, and what the
// cross-check must make of them: only figures out of range get another try,
// up to three.
struct Try {
  std::string Output;
  uint32_t ExitStatus = 1;
  size_t ErrorsLength = 0;
  bool Runs = true; // false: the try cannot be taken at all
};

struct Scripted {
  std::vector<Try> Tries;
  size_t Taken;
};

const Try InRange = {Banner + Good};
const Try OutOfRange = {Banner + Report(1, 1310900, 4718592, 1572864)};
const Try Swapped = {Banner + Report(1310900, 2620500, 4718592, 1572864)};

bool TakeScripted(void *Context, Attempt *Taken, const char **Why) {
  Scripted *Script = static_cast<Scripted *>(Context);
  const Try &Next = Script->Tries.at(Script->Taken++);
  if (!Next.Runs) {
    *Why = "cannot run the tool";
    return false;
  }
  Taken->Before = UsualBefore;
  Taken->After = UsualAfter;
  Taken->PageSize = 4096;
  Taken->Run = ToolRun{Next.Output.data(), Next.Output.size(), Next.ErrorsLength, Next.ExitStatus};
  return true;
}

struct TriesCase {
  const char *Name;
  std::vector<Try> Tries;
  Verdict Want;
  size_t Taken;
};

void PrintTo(const TriesCase &Case, std::ostream *Out) { *Out << Case.Name; }

class CrossCheckTest : public testing::TestWithParam<TriesCase> {};

TEST_P(CrossCheckTest, VerdictAndTries) {
  const TriesCase &Case = GetParam();
  Scripted Script = {Case.Tries, 0};
  Details Log = {};
  const char *Why = nullptr;
  EXPECT_EQ(CrossCheck(TakeScripted, &Script, false, 64ull << 20, &Log, &Why), Case.Want) << Why;
  EXPECT_EQ(Script.Taken, Case.Taken) << Log.Text;
}

const TriesCase TriesCases[] = {
    {"AgreesAtOnce", {InRange}, Agreed, 1},
    {"AgreesOnTheSecondTry", {OutOfRange, InRange}, Agreed, 2},
    {"AgreesOnTheThirdTry", {OutOfRange, OutOfRange, InRange}, Agreed, 3},
    {"OutOfRangeThreeTimes", {OutOfRange, Swapped, OutOfRange}, Disagreed, 3},
    {"WrongBytesAreNotTriedAgain", {{Lf(Banner + Good)}}, Disagreed, 1},
    {"WrongExitStatusIsNotTriedAgain", {{Banner + Good, 0}}, Disagreed, 1},
    {"StandardErrorIsNotTriedAgain", {{Banner + Good, 1, 7}}, Disagreed, 1},
    {"WrongBytesAfterARetry", {OutOfRange, {Banner + Warning + Good}}, Disagreed, 2},
    {"ErrorLineIsNotTriedAgain", {{Banner + ErrorLine}}, CouldNotCompare, 1},
    {"ATryThatCannotBeTaken", {{"", 1, 0, false}}, CouldNotCompare, 1},
    {"ATryThatCannotBeTakenAfterARetry", {OutOfRange, {"", 1, 0, false}}, CouldNotCompare, 2},
};

INSTANTIATE_TEST_SUITE_P(Tries, CrossCheckTest, testing::ValuesIn(TriesCases),
                         [](const testing::TestParamInfo<TriesCase> &Info) {
                           return std::string(Info.param.Name);
                         });

// The job summary's block: the verdict in the heading and first in bold,
// then the reason, then the lines printed, in a block of their own.
TEST(WriteSummary, VerdictFirstThenWhatWasPrinted) {
  Details Log = {};
  Note(&Log, "system version %d.%d build %d", 10, 0, 20348);
  Note(&Log, "MmAvailablePages  OUTSIDE");
  FILE *File = tmpfile();
  ASSERT_NE(File, nullptr);
  WriteSummary(File, "varkelin against GetPerformanceInfo", Disagreed, "MmAvailablePages is 1",
               Log);
  rewind(File);
  char Text[1024] = {};
  size_t Length = fread(Text, 1, sizeof Text - 1, File);
  (void)fclose(File);
  EXPECT_EQ(std::string(Text, Length),
            "### varkelin against GetPerformanceInfo: disagreed\n\n"
            "**disagreed**: MmAvailablePages is 1\n\n"
            "```text\nsystem version 10.0 build 20348\nMmAvailablePages  OUTSIDE\n```\n\n");
}

// The cross-check's own copy of the rule for the version warning: each of
// the three tests alone, all of them, and none.
TEST(WarningDue, EachTestOnItsOwn) {
  struct {
    uint32_t Major, Minor, Build;
    bool Due;
  } const Cases[] = {{6, 1, 7100, false}, {6, 1, 7601, false},  {6, 2, 9200, false},
                     {6, 3, 9600, false}, {6, 1, 7099, true},   {5, 1, 7600, true},
                     {6, 0, 7600, true},  {10, 0, 19045, true}, {7, 0, 20000, true},
                     {5, 1, 2600, true},  {0, 0, 0, true},      {6, 0, 6002, true},
                     {5, 2, 7100, true},  {6, 1, 0, true},      {100, 100, 100, true}};
  for (const auto &Case : Cases)
    EXPECT_EQ(WarningDue(Case.Major, Case.Minor, Case.Build), Case.Due)
        << Case.Major << "." << Case.Minor << " build " << Case.Build;
}

struct SameCase {
  const char *Name;
  std::string First, Second;
  Verdict Want;
};

void PrintTo(const SameCase &Case, std::ostream *Out) { *Out << Case.Name; }

class SameReportTest : public testing::TestWithParam<SameCase> {};

TEST_P(SameReportTest, Verdict) {
  const SameCase &Case = GetParam();
  const char *Why = nullptr;
  EXPECT_EQ(SameReport(Case.First.data(), Case.First.size(), Case.Second.data(), Case.Second.size(),
                       false, &Why),
            Case.Want)
      << Why;
}

// What PowerShell 5.1 writes for `> file`: UTF-16 with a byte-order mark.
std::string Utf16(const std::string &Text) {
  std::string Result = "\xFF\xFE";
  for (char C : Text)
    Result += std::string(1, C) + '\0';
  return Result;
}

const SameCase SameCases[] = {
    {"CountersMoved", Banner + Good, Banner + Report(1, 2, 3, 4), Agreed},
    {"BothErrorLines", Banner + ErrorLine, Banner + ErrorLine, Agreed},
    {"ReportAndErrorLine", Banner + Good, Banner + ErrorLine, Disagreed},
    {"OneWithWarning", Banner + Good, Banner + Warning + Good, Disagreed},
    {"OneWithLineFeedsOnly", Banner + Good, Lf(Banner + Good), Disagreed},
    {"OneInUtf16", Banner + Good, Utf16(Banner + Good), Disagreed},
    {"OneCut", Banner + Good, Banner + Good.substr(0, 40), Disagreed},
};

INSTANTIATE_TEST_SUITE_P(Files, SameReportTest, testing::ValuesIn(SameCases),
                         [](const testing::TestParamInfo<SameCase> &Info) {
                           return std::string(Info.param.Name);
                         });

} // namespace
