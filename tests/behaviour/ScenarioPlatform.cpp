// SPDX-FileCopyrightText: 2026 Varkelin developers
// SPDX-License-Identifier: MIT
// A platform whose answers the test chooses, linked into the tool in place of
// the real one. Each answer comes from an environment variable:
//   VARKELIN_VERSION   "major.minor.build", or "fail" for a failing GetVersionExW
//   VARKELIN_MODULE    "missing": LoadLibraryA finds no ntdll.dll
//   VARKELIN_EXPORT    "missing": GetProcAddress finds no NtQuerySystemInformation
//   VARKELIN_STATUS    the status the native query returns (hex)
//   VARKELIN_COUNTERS  "a,b,c,d" (hex): what the native query writes to its record;
//                      on Windows, "performance": the figures GetPerformanceInfo
//                      gives for the same four counters, as a correct service
//                      would report them, or "performance-swapped": the same
//                      with the first two swapped, as a faulty one might
// Any call that breaks the tool's side of the contract is reported on
// standard error, which the tests require to stay empty.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <windows.h>
#include <winternl.h>
#ifdef _WIN32
#include <psapi.h>
#endif

static int VersionCalls;
static int LoadCalls;
static char Ntdll;

static void Complain(const char *What) { (void)fprintf(stderr, "scenario platform: %s\n", What); }

static bool Is(const char *Name, const char *Value) {
  const char *Set = getenv(Name);
  return Set != NULL && strcmp(Set, Value) == 0;
}

static bool AllZero(const void *Data, size_t Length) {
  const unsigned char *Byte = static_cast<const unsigned char *>(Data);
  for (size_t I = 0; I < Length; ++I)
    if (Byte[I] != 0)
      return false;
  return true;
}

static BOOL WINAPI FakeGetVersionExW(LPOSVERSIONINFOW Version) {
  if (++VersionCalls != 1 || LoadCalls != 0)
    Complain("GetVersionExW called out of order");
  if (Version->dwOSVersionInfoSize != 276 ||
      !AllZero(&Version->dwMajorVersion, sizeof *Version - sizeof(DWORD)))
    Complain("version record not prepared");
  if (Is("VARKELIN_VERSION", "fail"))
    return FALSE;
  unsigned Major = 0, Minor = 0, Build = 0;
  const char *Set = getenv("VARKELIN_VERSION");
  if (Set == NULL || sscanf(Set, "%u.%u.%u", &Major, &Minor, &Build) != 3)
    Complain("VARKELIN_VERSION not set");
  Version->dwMajorVersion = Major;
  Version->dwMinorVersion = Minor;
  Version->dwBuildNumber = Build;
  return TRUE;
}

#ifdef _WIN32
static bool PerformanceCounters(unsigned Values[4]) {
  PERFORMANCE_INFORMATION Info;
  if (!GetPerformanceInfo(&Info, sizeof Info))
    return false;
  Values[0] = static_cast<unsigned>(Info.PhysicalAvailable);
  Values[1] = static_cast<unsigned>(Info.CommitTotal);
  Values[2] = static_cast<unsigned>(Info.CommitLimit);
  Values[3] = static_cast<unsigned>(Info.CommitPeak);
  return true;
}
#else
static bool PerformanceCounters(unsigned Values[4]) {
  (void)Values;
  return false;
}
#endif

static NTSTATUS NTAPI FakeNtQuerySystemInformation(ULONG Class, PVOID Buffer, ULONG Length,
                                                   PULONG ReturnLength) {
  // The class and length are written out here rather than taken from the
  // tool's header, so that a wrong value there shows.
  if (Class != 123 || Length != 16 || ReturnLength == NULL)
    Complain("native query called with the wrong class, length or returned-length pointer");
  if (!AllZero(Buffer, 16))
    Complain("counter record not zeroed before the query");
  unsigned Values[4] = {0, 0, 0, 0};
  const char *Counters = getenv("VARKELIN_COUNTERS");
  bool Swapped = Is("VARKELIN_COUNTERS", "performance-swapped");
  if (Swapped || Is("VARKELIN_COUNTERS", "performance")) {
    if (!PerformanceCounters(Values))
      Complain("GetPerformanceInfo failed, or is not there");
    if (Swapped) {
      unsigned First = Values[0];
      Values[0] = Values[1];
      Values[1] = First;
    }
  } else if (Counters != NULL &&
             sscanf(Counters, "%x,%x,%x,%x", &Values[0], &Values[1], &Values[2], &Values[3]) != 4) {
    Complain("VARKELIN_COUNTERS malformed");
  }
  memcpy(Buffer, Values, sizeof Values);
  const char *Status = getenv("VARKELIN_STATUS");
  return Status == NULL ? 0 : static_cast<NTSTATUS>(strtoul(Status, NULL, 16));
}

static HMODULE WINAPI FakeLoadLibraryA(LPCSTR Name) {
  if (++LoadCalls != 1 || VersionCalls != 1)
    Complain("LoadLibraryA called out of order");
  if (strcmp(Name, "ntdll.dll") != 0)
    Complain("LoadLibraryA asked for another module");
  return Is("VARKELIN_MODULE", "missing") ? NULL : reinterpret_cast<HMODULE>(&Ntdll);
}

static FARPROC WINAPI FakeGetProcAddress(HMODULE Module, LPCSTR Name) {
  if (Module != reinterpret_cast<HMODULE>(&Ntdll) || strcmp(Name, "NtQuerySystemInformation") != 0)
    Complain("GetProcAddress asked for another export");
  if (Is("VARKELIN_EXPORT", "missing"))
    return NULL;
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(&FakeNtQuerySystemInformation));
}

#ifdef _WIN32
// Code compiled against the Windows headers calls these functions through
// import pointers. Defining the pointers here makes the linker take them
// instead of kernel32's, so the tool's own object code runs unchanged.
// On i386 the symbols carry the stdcall decoration: a leading underscore and
// the argument bytes.
#define IMPORT(Name, ArgumentBytes) __asm__("__imp__" #Name "@" #ArgumentBytes)
extern "C" {
extern void *const ImportGetVersionExW IMPORT(GetVersionExW, 4);
extern void *const ImportLoadLibraryA IMPORT(LoadLibraryA, 4);
extern void *const ImportGetProcAddress IMPORT(GetProcAddress, 8);
void *const ImportGetVersionExW = reinterpret_cast<void *>(&FakeGetVersionExW);
void *const ImportLoadLibraryA = reinterpret_cast<void *>(&FakeLoadLibraryA);
void *const ImportGetProcAddress = reinterpret_cast<void *>(&FakeGetProcAddress);
}
#else
// A new process's stack is zero, so on Linux a record the tool forgot to
// clear would still look cleared. The build links this program with
// --wrap=main, so start-up comes here first: filling a deep frame with junk
// and returning leaves the junk where the tool's main then puts its locals,
// as on Windows, where start-up code has already used that memory.
__attribute__((noinline)) static void DirtyStack() {
  volatile unsigned char Junk[65536];
  for (size_t I = 0; I < sizeof Junk; ++I)
    Junk[I] = 0xA5;
}

extern "C" int __real_main();
extern "C" int __wrap_main() {
  DirtyStack();
  return __real_main();
}

extern "C" BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW Version) {
  return FakeGetVersionExW(Version);
}
extern "C" HMODULE WINAPI LoadLibraryA(LPCSTR Name) { return FakeLoadLibraryA(Name); }
extern "C" FARPROC WINAPI GetProcAddress(HMODULE Module, LPCSTR Name) {
  return FakeGetProcAddress(Module, Name);
}
#endif
