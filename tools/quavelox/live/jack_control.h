// The tool's own line to a JACK server, beside the clients that carry the MIDI and the sound: it
// tells whether a server runs at all before they open (libjack prints its complaints and RtMidi
// goes on with no client), whether a client name is taken, connects named sources to the input
// port, and notices when the server goes away.
#pragma once

#include <atomic>
#include <string>
#include <vector>

typedef struct _jack_client jack_client_t;

// libjack writes its errors and notices on stderr; after this it writes nothing.
void SilenceJackMessages();

// Connects the MIDI output port `source` names to `destination` through `client`: the port of
// exactly that name, else the one MIDI output whose name contains it. False with `*error` naming
// the sources there are when none (or more than one) matches.
bool ConnectJackMidiSource(jack_client_t* client, const std::string& source,
                           const std::string& destination, std::string* error);

class JackControl {
 public:
  JackControl() = default;
  ~JackControl();
  JackControl(const JackControl&) = delete;
  JackControl& operator=(const JackControl&) = delete;

  // Opens a client without ports, `name` (numbered when taken), on the running server
  // (JACK_DEFAULT_SERVER names it), never starting one. False with `*error` when none runs.
  bool Open(const std::string& name, std::string* error);

  // Whether a client of that name is on the server.
  bool HasClient(const std::string& name);

  // ConnectJackMidiSource through this client.
  bool ConnectMidiSource(const std::string& source, const std::string& destination,
                         std::string* error) {
    return ConnectJackMidiSource(client_, source, destination, error);
  }

  // True once the server has shut the client out; any thread.
  bool ServerGone() const { return gone_.load(); }

 private:
  jack_client_t* client_ = nullptr;
  std::atomic<bool> gone_{false};
};
