// The system calls each lifecycle export makes, as the host's transcripts show them, and a way
// to put an expected transcript together from them.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

using Lines = std::vector<std::string>;

// The parts one after another.
Lines Joined(std::initializer_list<Lines> parts);

// A fresh StartMidi whose device opens: the timer's capabilities, the 1 ms resolution, the device
// on WAVE_MAPPER with the PCM record, the looping header prepared and written, the tick's timer.
Lines FreshStartCalls();
// A fresh StartMidi whose device can't open: its box, and the tick's timer all the same.
Lines FailedStartCalls();
// A fresh StartMidi whose device open gave up waiting on a silent sound server (or found an
// earlier such open still waiting): its box, and the tick's timer. The system's waveOutOpen
// of the open that was given up has not returned, so it is not seen.
Lines AbandonedStartCalls();
// What an open given up on does when the system opens the device after all: it closes it again.
Lines LateOpenCalls();
// A StartMidi after PausePlay; `device` when a device is open to restart.
Lines ResumeCalls(bool device);
// PausePlay; `device` when a device is open to pause.
Lines PauseCalls(bool device);
// StopMidi; `device` when a device is open to reset, unprepare and close.
Lines StopCalls(bool device);
