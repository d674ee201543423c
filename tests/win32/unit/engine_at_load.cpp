// Linked into every Windows test program. They link the engine's objects themselves, so no DLL
// entry point runs: they reset the engine at start-up as the library does when it is attached,
// and report a crash as a failure.
#include "engine/engine_state.h"
#include "engine/exported_engine.h"
#include "win32/crash_report.h"

namespace {

__attribute__((constructor)) void StartAsTheDllDoes() {
  ReportCrashesAsFailures();
  InitialiseEngine(ExportedEngine(), SystemServices());
}

}  // namespace
