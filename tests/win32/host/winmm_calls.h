// The calls quavelox.dll makes to the system's multimedia services on the host's thread, each
// recorded (RecordEvent) with the arguments that matter by pointing the DLL's import entry at a
// recorder that then calls the system. The tick's own calls on the timer thread
// (waveOutGetPosition, timeGetTime) are not recorded.
#pragma once

#include <string>

// Points the DLL's winmm import entries at the recorders; false when one is missing.
// `timerCallBack` is the DLL's exported TimerCallBack, which timeSetEvent must be handed.
bool RecordWinmmCalls(void* module, void* timerCallBack, std::string* error);
