// SPDX-FileCopyrightText: 2026 Varkelin developers
// SPDX-License-Identifier: MIT
// The few Windows names the tool uses, declared for the Linux build. The
// functions behind them are this folder's own stand-ins; they answer from
// the running Linux system.
#pragma once

#include <stdint.h>

#define WINAPI
#define NTAPI

typedef int BOOL;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef char16_t WCHAR; // Windows strings are UTF-16 whatever the compiler's wchar_t
typedef void *PVOID;
typedef ULONG *PULONG;
typedef const char *LPCSTR;

typedef struct StandInModule *HMODULE;
typedef intptr_t(WINAPI *FARPROC)(void);

#define FALSE 0
#define TRUE 1

#define STATUS_DLL_NOT_FOUND ((DWORD)0xC0000135)
#define STATUS_ENTRYPOINT_NOT_FOUND ((DWORD)0xC0000139)

typedef struct _OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *LPOSVERSIONINFOW;

extern "C" {
BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW VersionInformation);
HMODULE WINAPI LoadLibraryA(LPCSTR LibFileName);
FARPROC WINAPI GetProcAddress(HMODULE Module, LPCSTR ProcName);
}
