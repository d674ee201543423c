// Test reset: releases every block the engine holds and empties its reference, and switches
// the allocation-failure hook off, so each test starts with nothing loaded.
#pragma once

void ReleaseLoadedBlocks();
