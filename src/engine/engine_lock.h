// The engine mutex: held by the message path, the lifecycle calls and the tick's mix step, so
// the host's thread and the timer thread never act on the same voice at once. Nothing is
// allocated and no file is touched while it is held.
#pragma once

#include <mutex>

extern std::mutex engineMutex;
