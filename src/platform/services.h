// The platform's services as one record an engine is given when it is made: its clock, its
// message boxes and debug text, and where its bank files are found. The exported engine has the
// system's (SystemServices); an embedded engine has its own, whose clock stands still, whose
// notices go to the caller's error text and whose bank comes from one directory; tests hand in
// doubles. Every function gets the record's `context`.
#pragma once

#include <cstdint>

struct PlatformFile;

struct PlatformServices {
  void* context;
  // Milliseconds of a monotonic clock, wrapping at 2^32: the renderer's time budget and the
  // playback cursor.
  uint32_t (*milliseconds)(void* context);
  // A failure the user is told of (a load or device error), and the debug-text channel.
  void (*showMessageBox)(void* context, const char* text, const char* caption);
  void (*writeDebugText)(void* context, const char* text);
  // The bank's two files, from one directory: chooseBankDirectory picks it for the opens that
  // follow (platform/files.h, ChooseBankDirectory, has the system's rule), openBankFile and
  // bankFileSize find bare names there alone.
  void (*chooseBankDirectory)(void* context, const char* tableName);
  PlatformFile* (*openBankFile)(void* context, const char* bareName);
  bool (*bankFileSize)(void* context, const char* bareName, uint64_t* size);
};

// The system's services: its clock, message box and debug channel, and the bank search of
// platform/files.h.
const PlatformServices& SystemServices();
