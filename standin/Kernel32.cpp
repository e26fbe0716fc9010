// SPDX-FileCopyrightText: 2026 Varkelin developers
// SPDX-License-Identifier: MIT
// Version query and module lookup, answered the way the NT 6.1 system whose
// services this folder stands in for would answer them. Only the records the
// tool passes are served: GetVersionExW takes the 276-byte OSVERSIONINFOW and
// refuses every other size, the 284-byte extended record among them.
#include <string.h>
#include <strings.h>

#include <windows.h>
#include <winternl.h>

extern "C" BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW VersionInformation) {
  if (VersionInformation->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW))
    return FALSE;
  VersionInformation->dwMajorVersion = 6;
  VersionInformation->dwMinorVersion = 1;
  VersionInformation->dwBuildNumber = 7601;
  VersionInformation->dwPlatformId = 2; // VER_PLATFORM_WIN32_NT
  const char16_t ServicePack[] = u"Service Pack 1";
  memcpy(VersionInformation->szCSDVersion, ServicePack, sizeof ServicePack);
  return TRUE;
}

// The one module this layer provides. Its handle only has to be distinct and
// non-null; nothing reads through it.
static char Ntdll;

extern "C" HMODULE WINAPI LoadLibraryA(LPCSTR LibFileName) {
  // Module names are case-insensitive on Windows.
  if (strcasecmp(LibFileName, "ntdll.dll") != 0)
    return NULL;
  return reinterpret_cast<HMODULE>(&Ntdll);
}

extern "C" FARPROC WINAPI GetProcAddress(HMODULE Module, LPCSTR ProcName) {
  // Export names, unlike module names, are case-sensitive.
  if (Module != reinterpret_cast<HMODULE>(&Ntdll) ||
      strcmp(ProcName, "NtQuerySystemInformation") != 0)
    return NULL;
  // Through void (*)(void), the conversion the compiler accepts between
  // function types without a cast-function-type warning.
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(&NtQuerySystemInformation));
}
