// The module that holds this code (quavelox.dll, or a program the engine is linked into) kept in
// the process: once the system's timer or sound threads may call into it, a FreeLibrary by the
// host must not unmap it under them. The Linux library is never unloaded for the same reason
// (-z nodelete).
#pragma once

// Pins the module: from here to the end of the process FreeLibrary leaves it mapped, and a later
// LoadLibrary returns it as it is (no second process attach). Any thread; the first call pins.
void PinThisModule();
