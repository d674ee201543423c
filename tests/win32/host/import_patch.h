// Points one import entry of a loaded module at another function, as a test host does to see
// what the module asks of the system.
#pragma once

// Points `module`'s (an HMODULE) import entry for `function` of `dll` at `replacement`; the
// entry's previous value goes to `*previous`. False when the module imports no such function.
bool PatchImport(void* module, const char* dll, const char* function, void* replacement,
                 void** previous);
