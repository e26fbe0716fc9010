// SPDX-FileCopyrightText: 2026 Varkelin developers
// SPDX-License-Identifier: MIT
#include "MemInfo.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

// Reads the figure after "Name:" up to the end of its line: blanks, decimal
// digits, then exactly " kB".
static bool ParseKilobytes(const char *Cursor, const char *LineEnd, uint64_t *Kilobytes) {
  while (Cursor < LineEnd && (*Cursor == ' ' || *Cursor == '\t'))
    ++Cursor;
  if (Cursor == LineEnd || *Cursor < '0' || *Cursor > '9')
    return false;
  uint64_t Value = 0;
  for (; Cursor < LineEnd && *Cursor >= '0' && *Cursor <= '9'; ++Cursor) {
    unsigned Digit = static_cast<unsigned>(*Cursor - '0');
    if (Value > (UINT64_MAX - Digit) / 10)
      return false;
    Value = Value * 10 + Digit;
  }
  if (LineEnd - Cursor != 3 || memcmp(Cursor, " kB", 3) != 0)
    return false;
  *Kilobytes = Value;
  return true;
}

static uint32_t KilobytesToPages(uint64_t Kilobytes, uint64_t PageSize) {
  // Saturate rather than wrap: a wrong small figure is worse than a capped one.
  if (Kilobytes > UINT64_MAX / 1024)
    return UINT32_MAX;
  uint64_t Pages = Kilobytes * 1024 / PageSize;
  return Pages > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(Pages);
}

bool ParseMemInfo(const char *Text, size_t Length, uint64_t PageSize, MemInfoPages *Pages) {
  if (PageSize == 0)
    return false;
  struct Field {
    const char *Name;
    size_t NameLength;
    uint32_t *Target;
    bool Found;
  };
  static const char MemAvailable[] = "MemAvailable:";
  static const char CommittedAs[] = "Committed_AS:";
  static const char CommitLimit[] = "CommitLimit:";
  MemInfoPages Result = {};
  Field Fields[] = {{MemAvailable, sizeof MemAvailable - 1, &Result.Available, false},
                    {CommittedAs, sizeof CommittedAs - 1, &Result.Committed, false},
                    {CommitLimit, sizeof CommitLimit - 1, &Result.CommitLimit, false}};
  int Missing = 3;

  // A run spends most of its instructions in the dynamic loader and little
  // here; still, the scan stops at the last field it needs and compares only
  // names whose first letter matches, as it runs on every start.
  const char *End = Text + Length;
  for (const char *Line = Text; Line < End && Missing > 0;) {
    const char *LineEnd = static_cast<const char *>(memchr(Line, '\n', End - Line));
    if (LineEnd == nullptr)
      LineEnd = End;
    for (Field &F : Fields) {
      if (F.Found || static_cast<size_t>(LineEnd - Line) < F.NameLength || Line[0] != F.Name[0] ||
          memcmp(Line, F.Name, F.NameLength) != 0)
        continue;
      uint64_t Kilobytes;
      if (!ParseKilobytes(Line + F.NameLength, LineEnd, &Kilobytes))
        return false;
      *F.Target = KilobytesToPages(Kilobytes, PageSize);
      F.Found = true;
      --Missing;
      break;
    }
    // A last line without a newline ends the text; stepping past it would
    // form a pointer beyond the end.
    if (LineEnd == End)
      break;
    Line = LineEnd + 1;
  }
  if (Missing > 0)
    return false;
  *Pages = Result;
  return true;
}

bool ReadMemInfo(const char *Path, uint64_t PageSize, MemInfoPages *Pages) {
  // The real file is under 2 KiB and the fields needed are near its top. The
  // buffer is static rather than on the stack so that the tool still runs
  // under a very small stack limit; the tool has one thread and reads once.
  static char Text[16384];
  int File = open(Path, O_RDONLY | O_CLOEXEC);
  if (File < 0)
    return false;
  size_t Length = 0;
  while (Length < sizeof Text) {
    ssize_t Count = read(File, Text + Length, sizeof Text - Length);
    if (Count < 0 && errno == EINTR)
      continue;
    if (Count < 0) {
      close(File);
      return false;
    }
    if (Count == 0)
      break;
    Length += static_cast<size_t>(Count);
  }
  close(File);
  return ParseMemInfo(Text, Length, PageSize, Pages);
}

bool ReadCommitCounters(const char *Path, uint64_t PageSize, uint32_t Counters[4]) {
  MemInfoPages Pages;
  if (!ReadMemInfo(Path, PageSize, &Pages))
    return false;
  Counters[0] = Pages.Available;
  Counters[1] = Pages.Committed;
  Counters[2] = Pages.CommitLimit;
  // Linux keeps no peak commitment, so the current figure stands in for it.
  Counters[3] = Pages.Committed;
  return true;
}
