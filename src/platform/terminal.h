// Whether the process's standard streams reach a terminal, and how wide it is (for progress
// displays).
#pragma once

bool StandardErrorIsTerminal();

// The width of the terminal on stderr in columns, asked now (a window can be resized); 80 when
// it is no terminal or does not say.
int StandardErrorColumns();
