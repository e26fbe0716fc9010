// SPDX-FileCopyrightText: 2026 Varkelin developers
// SPDX-License-Identifier: MIT
// The two questions the tool asks the operating system. Everything that
// touches the platform lives behind these declarations, so the report
// driver holds only texts and the version test.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <windows.h>
#include <winternl.h>

// The system-information class the tool asks for, and the only one.
static const ULONG SystemVarkelin = 123;

// What the system-information service writes for class 123, exactly as it
// lies in memory: four little-endian 32-bit counters, no gaps.
struct CommitCounters {
  uint32_t MmAvailablePages;
  uint32_t MmTotalCommittedPages;
  uint32_t MmTotalCommitLimit;
  uint32_t MmPeakCommitment;
};

static_assert(sizeof(CommitCounters) == 16, "the service fills 16 bytes");
static_assert(offsetof(CommitCounters, MmAvailablePages) == 0, "layout");
static_assert(offsetof(CommitCounters, MmTotalCommittedPages) == 4, "layout");
static_assert(offsetof(CommitCounters, MmTotalCommitLimit) == 8, "layout");
static_assert(offsetof(CommitCounters, MmPeakCommitment) == 12, "layout");
static_assert(sizeof(OSVERSIONINFOW) == 276, "the version record is 276 bytes");

// Fills Version from GetVersionExW. If the call fails, every field but the
// size is left at zero.
void QueryOsVersion(OSVERSIONINFOW *Version);

// Fills Counters from the native service and returns its status unchanged;
// only 0 means the counters are valid.
NTSTATUS QueryCommitCounters(CommitCounters *Counters);
