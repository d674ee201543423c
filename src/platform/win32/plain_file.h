// What counts as a plain disk file on Windows, told before anything is opened: opening a device
// (a serial port, a printer, a raw disk, the console) has effects of its own, so a name that
// reaches one is refused by its text, and what remains by its attributes.
#pragma once

#include <string>

// Whether the system would take `path` for a device rather than a file: a reserved name (CON,
// PRN, AUX, NUL, COM0-9, LPT0-9 and their superscript-digit forms, CONIN$, CONOUT$) as its last
// part, in any case, with or without an extension or a colon; a path in the device namespace
// ("\\.\", "//./"); an object-manager path ("\??\"); or a "\\?\" path other than the long forms
// of a drive path ("\\?\C:\...") and a share ("\\?\UNC\...").
bool NamesADevice(const std::string& path);

// An existing file that is neither a directory nor a device, whose name names no device.
bool IsPlainDiskFile(const std::string& path);

// A path a writer may create or replace: it names no device, and nothing is there or a plain
// disk file is.
bool MayWritePlainDiskFile(const std::string& path);
