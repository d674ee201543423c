/*
 * Handles the JACK server calls that carry no sound or MIDI themselves: opening a client without
 * ports, looking up a client name and joining one port to another. Open must succeed before
 * HasClient or a connection is asked for, since both go through the client it leaves in client_.
 * The source search takes any client handle, so it also works for one opened elsewhere. The only
 * state another thread writes is the gone_ flag.
 */
#include "live/jack_control.h"

#include <jack/jack.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// A server that is there but refuses a client (it does while other clients come and go in
// numbers) is asked again; one that isn't there is not.
constexpr int kOpenAttempts = 3;
// Only tries after the first wait, so a server that keeps refusing costs two pauses, 100 ms in
// all, besides the calls.
constexpr auto kRetryPause = std::chrono::milliseconds(50);

void Quiet(const char*) {}

// The leading space lets the result follow "server" directly. A variable set to an empty string
// counts as unset.
std::string ServerName() {
  const char* name = std::getenv("JACK_DEFAULT_SERVER");
  return name && *name ? std::string(" \"") + name + "\"" : std::string();
}

}  // namespace

void SilenceJackMessages() {
  jack_set_error_function(Quiet);
  jack_set_info_function(Quiet);
}

JackControl::~JackControl() {
  if (client_) jack_client_close(client_);
}

bool JackControl::Open(const std::string& name, std::string* error) {
  jack_status_t status{};
  // A second instance's control client takes a numbered name; HasClient then tells the user
  // which name is taken.
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    if (attempt > 1) std::this_thread::sleep_for(kRetryPause);
    status = {};
    client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
    // A status with JackServerFailed ends the loop at once; any other failure uses up the
    // attempts.
    if (client_ || (status & JackServerFailed)) break;
  }
  if (!client_) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(status));
    *error = status & JackServerFailed ? "no JACK server" + ServerName() + " is running"
                                       : "the JACK server" + ServerName() +
                                             " refused a client (libjack status " + code + ")";
    return false;
  }
  // libjack calls this from a thread of its own, so it does no more than set an atomic flag.
  jack_on_info_shutdown(
      client_,
      [](jack_status_t, const char*, void* self) {
        static_cast<JackControl*>(self)->gone_.store(true);
      },
      this);
  if (jack_activate(client_) != 0) {
    *error = "the JACK server" + ServerName() + " refused a client";
    return false;
  }
  return true;
}

bool JackControl::HasClient(const std::string& name) {
  char* uuid = jack_get_uuid_for_client_name(client_, name.c_str());
  if (!uuid) return false;
  jack_free(uuid);
  return true;
}

namespace {

std::vector<std::string> MidiSources(jack_client_t* client) {
  std::vector<std::string> names;
  const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
  for (const char** p = ports; p && *p; ++p)
    names.emplace_back(*p);
  if (ports) jack_free(ports);
  return names;
}

}  // namespace

bool ConnectJackMidiSource(jack_client_t* client, const std::string& source,
                           const std::string& destination, std::string* error) {
  const std::vector<std::string> sources = MidiSources(client);
  std::vector<std::string> matches;
  for (const std::string& s : sources) {
    // An exact name replaces the partial matches found so far: with ports "a:out_10" and
    // "a:out_1", asking for "a:out_1" connects the second, while "a:out" matches both and fails.
    if (s == source) {
      matches = {s};
      break;
    }
    if (s.find(source) != std::string::npos) matches.push_back(s);
  }
  if (matches.size() != 1) {
    std::string list;
    for (const std::string& s : sources)
      list += (list.empty() ? "" : ", ") + s;
    *error = (matches.empty() ? "no JACK MIDI source matches \""
                              : "more than one JACK MIDI source matches \"") +
             source + "\" (sources: " + (list.empty() ? "none" : list) + ")";
    return false;
  }
  const int result = jack_connect(client, matches[0].c_str(), destination.c_str());
  // EEXIST means the two ports are already connected, which is the result wanted.
  if (result != 0 && result != EEXIST) {
    *error = "JACK could not connect " + matches[0] + " to " + destination;
    return false;
  }
  return true;
}
