// SPDX-FileCopyrightText: 2026 Varkelin developers
// SPDX-License-Identifier: MIT
// Reading the commitment figures out of the text of /proc/meminfo.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Page counts, each saturated at 0xFFFFFFFF.
struct MemInfoPages {
  uint32_t Available;   // MemAvailable
  uint32_t Committed;   // Committed_AS
  uint32_t CommitLimit; // CommitLimit
};

// Finds MemAvailable, Committed_AS and CommitLimit (each "Name: <digits> kB")
// in Text, which need not be NUL-terminated, and converts them to pages of
// PageSize bytes. Returns false, leaving Pages alone, when any of the three is
// missing or malformed.
bool ParseMemInfo(const char *Text, size_t Length, uint64_t PageSize, MemInfoPages *Pages);

// Reads the file at Path (normally /proc/meminfo) and parses it as above.
// Returns false when the file cannot be read or does not parse.
bool ReadMemInfo(const char *Path, uint64_t PageSize, MemInfoPages *Pages);

// Reads Path as above and lays the figures out as the class 123 record:
// available, committed, commit limit, and committed again for the peak.
bool ReadCommitCounters(const char *Path, uint64_t PageSize, uint32_t Counters[4]);
