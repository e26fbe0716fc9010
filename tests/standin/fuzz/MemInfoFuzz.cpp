// SPDX-FileCopyrightText: 2026 Varkelin developers
// SPDX-License-Identifier: MIT
// Fuzzes the stand-in's /proc/meminfo reader against a second, plainly
// written reading of the same rules: the two must agree on whether the text
// parses and on every page count.
#include <stdint.h>
#include <string.h>

#include <string>

#include "MemInfo.h"

namespace {

struct Reading {
  bool Parses;
  uint32_t Pages[3];
};

// "Name:" at the start of a line, blanks, digits, " kB", end of line; the
// first such line for each name counts; the value must fit in 64 bits.
Reading Reference(const std::string &Text, uint64_t PageSize) {
  const char *Names[3] = {"MemAvailable:", "Committed_AS:", "CommitLimit:"};
  Reading Result = {true, {0, 0, 0}};
  for (int I = 0; I < 3; ++I) {
    std::string Name = Names[I];
    std::string Line;
    bool Found = false;
    size_t Start = 0;
    while (Start <= Text.size() && !Found) {
      size_t End = Text.find('\n', Start);
      if (End == std::string::npos)
        End = Text.size();
      Line = Text.substr(Start, End - Start);
      Found = Line.compare(0, Name.size(), Name) == 0 && Line.size() >= Name.size();
      if (End == Text.size())
        break;
      Start = End + 1;
    }
    if (!Found)
      return {false, {0, 0, 0}};
    std::string Rest = Line.substr(Name.size());
    size_t Digits = Rest.find_first_not_of(" \t");
    if (Digits == std::string::npos)
      return {false, {0, 0, 0}};
    size_t Unit = Rest.find_first_not_of("0123456789", Digits);
    if (Unit == Digits || Unit == std::string::npos || Rest.substr(Unit) != " kB")
      return {false, {0, 0, 0}};
    unsigned __int128 Value = 0;
    for (size_t J = Digits; J < Unit; ++J) {
      Value = Value * 10 + static_cast<unsigned>(Rest[J] - '0');
      if (Value > UINT64_MAX)
        return {false, {0, 0, 0}};
    }
    unsigned __int128 Pages = Value * 1024 / PageSize;
    Result.Pages[I] = Pages > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(Pages);
  }
  return Result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const uint64_t PageSizes[3] = {4096, 16384, 65536};
  const uint64_t PageSize = PageSizes[Size % 3];
  const char *Text = reinterpret_cast<const char *>(Data);

  const MemInfoPages Untouched = {1, 2, 3};
  MemInfoPages Pages = Untouched;
  bool Parsed = ParseMemInfo(Text, Size, PageSize, &Pages);
  Reading Want = Reference(std::string(Text, Size), PageSize);

  if (Parsed != Want.Parses)
    __builtin_trap();
  const MemInfoPages Expected =
      Parsed ? MemInfoPages{Want.Pages[0], Want.Pages[1], Want.Pages[2]} : Untouched;
  if (memcmp(&Pages, &Expected, sizeof Pages) != 0)
    __builtin_trap();
  return 0;
}
