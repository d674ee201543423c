// Whether the process's standard streams reach a terminal (for progress displays).
#pragma once

bool StandardErrorIsTerminal();
