// SPDX-FileCopyrightText: 2026 Varkelin developers
// SPDX-License-Identifier: MIT
// The NT system-information query, for the one class the tool asks for,
// answered from the Linux kernel's /proc/meminfo.
#include <string.h>
#include <unistd.h>

#include <windows.h>
#include <winternl.h>

#include "MemInfo.h"
#include "NativeQueries.h"

static const NTSTATUS StatusUnsuccessful = (NTSTATUS)0xC0000001;
static const NTSTATUS StatusInvalidInfoClass = (NTSTATUS)0xC0000003;
static const NTSTATUS StatusInfoLengthMismatch = (NTSTATUS)0xC0000004;

static const ULONG CountersLength = sizeof(CommitCounters);

extern "C" NTSTATUS NTAPI NtQuerySystemInformation(ULONG SystemInformationClass,
                                                   PVOID SystemInformation,
                                                   ULONG SystemInformationLength,
                                                   PULONG ReturnLength) {
  if (SystemInformationClass != SystemVarkelin)
    return StatusInvalidInfoClass;
  if (SystemInformationLength != CountersLength) {
    // As the real service does, tell the caller the length it needs.
    if (ReturnLength != NULL)
      *ReturnLength = CountersLength;
    return StatusInfoLengthMismatch;
  }
  uint32_t Counters[4];
  static_assert(sizeof Counters == sizeof(CommitCounters), "the record is four counters");
  if (!ReadCommitCounters("/proc/meminfo", static_cast<uint64_t>(sysconf(_SC_PAGESIZE)), Counters))
    return StatusUnsuccessful;
  memcpy(SystemInformation, Counters, sizeof Counters);
  if (ReturnLength != NULL)
    *ReturnLength = CountersLength;
  return 0;
}
