// The Windows DLL's entry point (built into quavelox.dll only): process attach runs the
// load-time reset; the other notifications do nothing. Every notification reports success.
// Declared with plain types, so no system header is needed above platform/.
#include <cstdint>

#include "engine/engine_state.h"
#include "platform/services.h"

namespace {
constexpr uint32_t kProcessAttach = 1;
}

extern "C" int __stdcall DllMain(void* /*module*/, uint32_t reason, void* /*reserved*/) {
  if (reason == kProcessAttach) InitialiseEngine(ExportedEngine(), SystemServices());
  return 1;
}
