// The engine session of `play` and `live`: the engine on the system's sound device and timer
// (through the virtual platform's services, whose notices a host may record) with the bank of one
// directory, a start that tells whether the device opened, and a stop that unloads without
// UnloadDls's "NULL" box. The tool's render has an engine of its own instead
// (host/render_session.h).
#pragma once

#include <string>

#include "cli/bank_source.h"
#include "platform/system_device.h"

// The sound system an --audio-driver value names ("pulse", "alsa", "jack"); kAny for "".
SoundApi SoundApiNamed(const std::string& name);

class LiveEngine {
 public:
  LiveEngine() = default;
  // Stop(), unless it was called.
  ~LiveEngine();
  LiveEngine(const LiveEngine&) = delete;
  LiveEngine& operator=(const LiveEngine&) = delete;

  // Points the platform at `bankDirectory` ("" for its own search) and loads the bank. False
  // with a line in `*error` (the engine has shown its own message) when the directory or the
  // bank is bad.
  bool LoadBank(const std::string& bankDirectory, std::string* error);

  // StartMidi. False when the sound device did not open: the engine has shown why, and its
  // timer renders nothing.
  bool Start();

  // StopMidi after a Start, releases every engine block and gives the platform back its own
  // bank search.
  void Stop();

 private:
  bool started_ = false;
  bool stopped_ = false;
};

// The outcome of the engine's bank search for `bankDirectory` (the --bank value, "" for none),
// for DescribeBankSource and BankFailureHint.
BankSearch SearchForBank(const std::string& bankDirectory);
