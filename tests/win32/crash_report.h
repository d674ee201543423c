// For the Windows test programs: a crash on any thread ends the program with exit code 3 and a
// line saying where, instead of starting Wine's debugger, whose exit code would hide it.
#pragma once

#include <windows.h>

#include <cstdio>

inline LONG WINAPI ReportCrashAndFail(EXCEPTION_POINTERS* info) {
  std::printf("crashed: exception 0x%08lx at %p\n", info->ExceptionRecord->ExceptionCode,
              info->ExceptionRecord->ExceptionAddress);
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

inline void ReportCrashesAsFailures() {
  SetUnhandledExceptionFilter(ReportCrashAndFail);
}
