// SPDX-FileCopyrightText: 2026 Varkelin developers
// SPDX-License-Identifier: MIT
// A tool that never ends, for the test of the cross-check's time limit.
#include <windows.h>

int main() {
  Sleep(INFINITE);
  return 1;
}
