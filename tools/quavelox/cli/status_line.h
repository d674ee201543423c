// Lines the tool redraws in place on a terminal (progress bars, play's status line) and counted
// nouns. A redrawn line must never be wider than the terminal: one that wraps leaves a stale
// line behind at every redraw.
#pragma once

#include <cstdint>
#include <string>

// "1 song", "2 songs"; `many` defaults to `one` + "s".
std::string CountOf(uint64_t n, const char* one, const char* many = nullptr);

// `line` cut to fit `columns` columns, leaving the last column free (a character written there
// makes some terminals wrap at once).
std::string FitToColumns(const std::string& line, int columns);

// "[####------] text" within `columns`: the bar is up to 30 wide and narrows to leave `text`
// room; below 10 it is left out, and what still does not fit is cut.
std::string BarLine(double fraction, const std::string& text, int columns);

// Redraws the status line on stderr (a terminal) as `line`, fitted to `columns`: the
// terminal's present width, asked at every redraw so a resized window is followed.
void DrawStatusLine(const std::string& line, int columns);
// Draws `text` after a bar of `fraction`, as BarLine lays it out for `columns`.
void DrawBarLine(double fraction, const std::string& text, int columns);
// Clears the status line.
void ClearStatusLine();
