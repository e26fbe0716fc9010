// SPDX-FileCopyrightText: 2026 Varkelin developers
// SPDX-License-Identifier: MIT
// The NT layer's status type and its system-information query.
#pragma once

#include <windows.h>

typedef LONG NTSTATUS;

extern "C" NTSTATUS NTAPI NtQuerySystemInformation(ULONG SystemInformationClass,
                                                   PVOID SystemInformation,
                                                   ULONG SystemInformationLength,
                                                   PULONG ReturnLength);
