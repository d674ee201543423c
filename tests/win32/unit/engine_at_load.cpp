// Linked into every Windows test program. They link the engine's objects themselves, so no DLL
// entry point runs: they reset the engine at start-up as the library does when it is attached.
// A crash on any thread ends them with a failure instead of starting Wine's debugger, whose
// exit code would hide it.
#include <windows.h>

#include <cstdio>

#include "engine/engine_state.h"

namespace {

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info) {
  std::printf("crashed: exception 0x%08lx at %p\n", info->ExceptionRecord->ExceptionCode,
              info->ExceptionRecord->ExceptionAddress);
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

__attribute__((constructor)) void StartAsTheDllDoes() {
  SetUnhandledExceptionFilter(ReportCrash);
  InitialiseEngine();
}

}  // namespace
