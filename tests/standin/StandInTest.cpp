// SPDX-FileCopyrightText: 2026 Varkelin developers
// SPDX-License-Identifier: MIT
// The Linux stand-in: reading /proc/meminfo, and answering the Windows calls
// the way the tool relies on.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include <windows.h>
#include <winternl.h>

#include "MemInfo.h"

namespace {

const std::string Normal = "MemTotal:       24683572 kB\n"
                           "MemAvailable:   22912124 kB\n"
                           "CommitLimit:    12341784 kB\n"
                           "Committed_AS:    1604212 kB\n";

struct ParseCase {
  const char *Name;
  std::string Text;
  uint64_t PageSize;
  bool Parses;
  MemInfoPages Pages;
};

void PrintTo(const ParseCase &Case, std::ostream *Out) { *Out << Case.Name; }

class ParseMemInfoTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseMemInfoTest, PagesOrRefusal) {
  const ParseCase &Case = GetParam();
  MemInfoPages Pages = {7, 7, 7};
  bool Parsed = ParseMemInfo(Case.Text.data(), Case.Text.size(), Case.PageSize, &Pages);
  ASSERT_EQ(Parsed, Case.Parses);
  MemInfoPages Want = Case.Parses ? Case.Pages : MemInfoPages{7, 7, 7};
  EXPECT_EQ(Pages.Available, Want.Available);
  EXPECT_EQ(Pages.Committed, Want.Committed);
  EXPECT_EQ(Pages.CommitLimit, Want.CommitLimit);
}

const ParseCase ParseCases[] = {
    {"Normal", Normal, 4096, true, {5728031, 401053, 3085446}},
    {"LargerPages", Normal, 16384, true, {1432007, 100263, 771361}},
    {"FieldsInAnyOrderNoFinalNewline",
     "Committed_AS: 8 kB\nCommitLimit: 4 kB\nMemAvailable: 12 kB",
     4096,
     true,
     {3, 2, 1}},
    {"FirstOccurrenceWins",
     Normal + "MemAvailable: 4 kB\n",
     4096,
     true,
     {5728031, 401053, 3085446}},
    {"RepeatedFieldBeforeTheLastNeeded",
     "MemAvailable: 8 kB\nMemAvailable: 4 kB\nCommitLimit: 12 kB\nCommitted_AS: 16 kB\n",
     4096,
     true,
     {2, 4, 3}},
    {"TabsAsBlanks",
     "MemAvailable:\t8 kB\nCommitLimit:\t\t12 kB\nCommitted_AS: \t16 kB\n",
     4096,
     true,
     {2, 4, 3}},
    {"PartialPageRoundsDown",
     "MemAvailable: 3 kB\nCommitLimit: 7 kB\nCommitted_AS: 0 kB\n",
     4096,
     true,
     {0, 0, 1}},
    {"JustFitsInPages",
     "MemAvailable: 17179869180 kB\nCommitLimit: 1 kB\nCommitted_AS: 1 kB\n",
     4096,
     true,
     {0xFFFFFFFF, 0, 0}},
    {"SaturatesPastThirtyTwoBits",
     "MemAvailable: 17179869184 kB\nCommitLimit: 99999999999999 kB\nCommitted_AS: "
     "18014398509481983 kB\n",
     4096,
     true,
     {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
    {"SaturatesWhereBytesFirstPassSixtyFourBits",
     "MemAvailable: 18014398509481984 kB\nCommitLimit: 1 kB\nCommitted_AS: 1 kB\n",
     4096,
     true,
     {0xFFFFFFFF, 0, 0}},
    {"SaturatesWhereBytesPassSixtyFourBits",
     "MemAvailable: 18446744073709551615 kB\nCommitLimit: 1 kB\nCommitted_AS: 1 kB\n",
     4096,
     true,
     {0xFFFFFFFF, 0, 0}},
    {"MissingField", "MemAvailable: 1 kB\nCommitLimit: 1 kB\n", 4096, false, {}},
    {"Empty", "", 4096, false, {}},
    {"Garbage", std::string("\x01\xff\0garbage\n\n::\nkB kB\n", 18), 4096, false, {}},
    {"NoDigits", "MemAvailable: kB\nCommitLimit: 1 kB\nCommitted_AS: 1 kB\n", 4096, false, {}},
    {"Negative", "MemAvailable: -1 kB\nCommitLimit: 1 kB\nCommitted_AS: 1 kB\n", 4096, false, {}},
    {"NoUnit", "MemAvailable: 1\nCommitLimit: 1 kB\nCommitted_AS: 1 kB\n", 4096, false, {}},
    {"OtherUnit", "MemAvailable: 1 MB\nCommitLimit: 1 kB\nCommitted_AS: 1 kB\n", 4096, false, {}},
    {"TrailingJunk",
     "MemAvailable: 1 kBx\nCommitLimit: 1 kB\nCommitted_AS: 1 kB\n",
     4096,
     false,
     {}},
    {"TooManyDigitsForSixtyFourBits",
     "MemAvailable: 18446744073709551616 kB\nCommitLimit: 1 kB\nCommitted_AS: 1 kB\n",
     4096,
     false,
     {}},
    {"NameMustStartTheLine",
     " MemAvailable: 1 kB\nCommitLimit: 1 kB\nCommitted_AS: 1 kB\n",
     4096,
     false,
     {}},
    {"ZeroPageSize", Normal, 0, false, {}},
};

INSTANTIATE_TEST_SUITE_P(Texts, ParseMemInfoTest, testing::ValuesIn(ParseCases),
                         [](const testing::TestParamInfo<ParseCase> &Info) {
                           return std::string(Info.param.Name);
                         });

TEST(ReadMemInfo, ReadsAFile) {
  MemInfoPages Pages;
  ASSERT_TRUE(ReadMemInfo(FIXTURES "/meminfo", 4096, &Pages));
  EXPECT_EQ(Pages.Available, 5728031u);
  EXPECT_EQ(Pages.Committed, 401053u);
  EXPECT_EQ(Pages.CommitLimit, 3085446u);
}

// Each of the four slots holds a different figure from the fixture, so any
// permutation of them fails here.
TEST(ReadCommitCounters, LaysOutTheRecordInFieldOrder) {
  uint32_t Counters[4] = {7, 7, 7, 7};
  ASSERT_TRUE(ReadCommitCounters(FIXTURES "/meminfo", 4096, Counters));
  EXPECT_EQ(Counters[0], 5728031u); // MemAvailable
  EXPECT_EQ(Counters[1], 401053u);  // Committed_AS
  EXPECT_EQ(Counters[2], 3085446u); // CommitLimit
  EXPECT_EQ(Counters[3], 401053u);  // Committed_AS again, for the peak
  EXPECT_FALSE(ReadCommitCounters(FIXTURES "/no-such-file", 4096, Counters));
}

TEST(ReadMemInfo, RefusesWhatCannotBeRead) {
  MemInfoPages Pages;
  EXPECT_FALSE(ReadMemInfo(FIXTURES "/no-such-file", 4096, &Pages));
  EXPECT_FALSE(ReadMemInfo(FIXTURES, 4096, &Pages)); // a directory
}

TEST(NtQuerySystemInformation, AnswersClass123WithSixteenBytes) {
  unsigned char Record[20];
  memset(Record, 0xAA, sizeof Record);
  ULONG Returned = 0;
  ASSERT_EQ(NtQuerySystemInformation(123, Record, 16, &Returned), 0);
  EXPECT_EQ(Returned, 16u);
  uint32_t Counters[4];
  memcpy(Counters, Record, sizeof Counters);
  EXPECT_GT(Counters[2], 0u);          // a commit limit
  EXPECT_EQ(Counters[3], Counters[1]); // the peak stands for the current figure
  for (size_t I = 16; I < sizeof Record; ++I)
    EXPECT_EQ(Record[I], 0xAA) << "wrote past the record";
}

TEST(NtQuerySystemInformation, RefusesOtherClassesAndLengths) {
  unsigned char Record[32] = {};
  ULONG Returned = 0;
  EXPECT_EQ(NtQuerySystemInformation(122, Record, 16, &Returned), (NTSTATUS)0xC0000003);
  EXPECT_EQ(NtQuerySystemInformation(0, Record, 16, &Returned), (NTSTATUS)0xC0000003);
  EXPECT_EQ(NtQuerySystemInformation(123, Record, 15, &Returned), (NTSTATUS)0xC0000004);
  EXPECT_EQ(Returned, 16u);
  EXPECT_EQ(NtQuerySystemInformation(123, Record, 32, NULL), (NTSTATUS)0xC0000004);
  for (unsigned char Byte : Record)
    EXPECT_EQ(Byte, 0) << "a refused query must leave the buffer alone";
}

TEST(GetVersionExW, ReportsSixOneSevenSixOhOne) {
  OSVERSIONINFOW Version = {};
  Version.dwOSVersionInfoSize = sizeof Version;
  ASSERT_TRUE(GetVersionExW(&Version));
  EXPECT_EQ(Version.dwMajorVersion, 6u);
  EXPECT_EQ(Version.dwMinorVersion, 1u);
  EXPECT_EQ(Version.dwBuildNumber, 7601u);
}

TEST(GetVersionExW, FailsAndLeavesTheRecordOnAWrongSize) {
  OSVERSIONINFOW Version = {};
  Version.dwOSVersionInfoSize = 148;
  EXPECT_FALSE(GetVersionExW(&Version));
  EXPECT_EQ(Version.dwMajorVersion, 0u);
  EXPECT_EQ(Version.dwBuildNumber, 0u);
}

TEST(ModuleLookup, KnowsOnlyNtdllAndItsQuery) {
  HMODULE Ntdll = LoadLibraryA("ntdll.dll");
  ASSERT_NE(Ntdll, nullptr);
  EXPECT_EQ(LoadLibraryA("NTDLL.DLL"), Ntdll);
  EXPECT_EQ(LoadLibraryA("kernel32.dll"), nullptr);
  EXPECT_EQ(LoadLibraryA("ntdll.dll.evil"), nullptr);
  EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(Ntdll, "NtQuerySystemInformation")),
            reinterpret_cast<void *>(&NtQuerySystemInformation));
  EXPECT_EQ(GetProcAddress(Ntdll, "ntquerysysteminformation"), nullptr);
  EXPECT_EQ(GetProcAddress(Ntdll, "NtClose"), nullptr);
  EXPECT_EQ(GetProcAddress(nullptr, "NtQuerySystemInformation"), nullptr);
}

} // namespace
