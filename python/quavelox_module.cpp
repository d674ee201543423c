// The quavelox Python module: songs rendered to NumPy arrays, and engines driven message by
// message, over the embedding API (quavelox_engine.h). Arguments are checked here, once, and
// every render runs without the interpreter's lock.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "quavelox_engine.h"
#include "song/memory_render.h"

namespace py = pybind11;

namespace {

// An integer argument (an int, or anything with __index__ such as a NumPy integer) in
// [low, high]; ValueError outside it, TypeError for what is no integer.
int64_t IntegerIn(py::handle value, const char* name, int64_t low, int64_t high) {
  // PyNumber_Index returns a new reference, which steal takes over without counting it again. Null
  // means Python has already set the error, such as the TypeError for 1.5.
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  // Too large an integer gives -1 with overflow set and no Python error, so 2**70 reaches the
  // range check and ends as a ValueError. A plain -1 is told from a failed conversion by
  // PyErr_Occurred.
  const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0 || v < low || v > high) {
    throw py::value_error(std::string(name) + " must be " + std::to_string(low) + "-" +
                          std::to_string(high) + ", not " + py::str(value).cast<std::string>());
  }
  return v;
}

// A level of 0.0-1.0; ValueError outside it or for NaN.
float LevelIn(py::handle value, const char* name) {
  const double v = PyFloat_AsDouble(value.ptr());
  if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  // Written as a negated range test because every comparison with NaN is false: NaN fails the
  // inner test and is refused, where v < 0.0 || v > 1.0 would let it through.
  if (!(v >= 0.0 && v <= 1.0)) {
    throw py::value_error(std::string(name) + " must be 0.0-1.0, not " +
                          py::str(value).cast<std::string>());
  }
  return static_cast<float>(v);
}

// The limit of 127 keeps bit 7 clear, as MIDI requires of a data byte, so the cast loses nothing.
uint8_t DataByte(py::handle value, const char* name) {
  return static_cast<uint8_t>(IntegerIn(value, name, 0, 127));
}

// A str, bytes or os.PathLike path in the file system's encoding.
std::string PathArgument(py::handle path) {
  const auto bytes = py::module_::import("os").attr("fsencode")(path).cast<std::string>();
  // A C string ends at its first zero byte, so a path with one inside would silently name a
  // different, shorter path.
  if (bytes.find('\0') != std::string::npos) throw py::value_error("embedded null byte in path");
  return bytes;
}

// None and an empty path both come out as an empty string, which the callers take to mean that no
// bank was named.
std::string BankArgument(py::handle bank) {
  return bank.is_none() ? std::string() : PathArgument(bank);
}

// The installed bank as seen from this module's directory: in an install tree the engine's own
// search looks beside the module for share/, which lies further up from dist-packages.
std::string InstalledBankBesideModule() {
  py::object os = py::module_::import("os");
  py::object file = py::module_::import("quavelox").attr("__file__");
  // The directory is handled as file system bytes, so a name that isn't valid UTF-8 survives the
  // join below.
  const auto dir = os.attr("fsencode")(os.attr("path").attr("dirname")(file)).cast<std::string>();
  return dir + "/" + QUAVELOX_BANK_FROM_MODULE;
}

// Needs the interpreter's lock, since it sets Python's error state and error_already_set then
// picks that error up. Callers that release the lock must have it back before they come here.
[[noreturn]] void Raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// (frames, 2) int16 over samples the array then owns.
py::array_t<int16_t> StereoArray(std::unique_ptr<int16_t[]> samples, uint64_t frames) {
  // The pointer is read before release() empties samples. The capsule then frees the block with
  // delete[], matching how the array was allocated, once no array refers to it any more.
  int16_t* data = samples.get();
  py::capsule owner(samples.release(), [](void* p) { delete[] static_cast<int16_t*>(p); });
  // The strides are 4 bytes per frame and 2 per channel: the right sample of frame 10 lies at byte
  // 10 * 4 + 2 = 42.
  return py::array_t<int16_t>({static_cast<py::ssize_t>(frames), py::ssize_t{2}},
                              {py::ssize_t{2 * sizeof(int16_t)}, py::ssize_t{sizeof(int16_t)}},
                              data, owner);
}

// Turns every Python argument into plain C++ values first, because no Python object may be touched
// while the render runs unlocked. An option left at None keeps the value SongRenderOptions starts
// with.
py::array_t<int16_t> RenderSongFile(py::handle path, py::handle bank, py::handle volume,
                                    py::handle reverbGain, py::handle reverbMs) {
  const std::string song = PathArgument(path);
  SongRenderOptions o;
  o.bankDirectory = BankArgument(bank);
  if (o.bankDirectory.empty()) o.fallbackDirectory = InstalledBankBesideModule();
  if (!volume.is_none()) o.volume = LevelIn(volume, "volume");
  if (!reverbGain.is_none()) o.reverbGain = LevelIn(reverbGain, "reverb_gain");
  if (!reverbMs.is_none())
    o.reverbMs = static_cast<int>(IntegerIn(reverbMs, "reverb_ms", 0, 32767));
  SongRenderResult r;
  {
    // The inner scope ends before the switch, so the lock is held again when the array is made or
    // an error raised; r is declared outside to outlive it.
    py::gil_scoped_release unlocked;
    r = RenderSongToMemory(song, o);
  }
  // Raise doesn't return, so no case runs into the next. Only kBadSong leaves the switch, for the
  // ValueError after it.
  switch (r.failure) {
    case SongRenderFailure::kNone:
      return StereoArray(std::move(r.samples), r.frames);
    case SongRenderFailure::kNoSuchFile:
      Raise(PyExc_FileNotFoundError, r.error);
    case SongRenderFailure::kIsDirectory:
      Raise(PyExc_IsADirectoryError, r.error);
    case SongRenderFailure::kUnreadable:
    case SongRenderFailure::kBank:
      Raise(PyExc_OSError, r.error);
    case SongRenderFailure::kBadSong:
      break;
  }
  Raise(PyExc_ValueError, r.error);
}

// One embedding engine. Python threads may share it: a lock keeps its calls one at a time, as
// the engine requires, and is never held while waiting for the interpreter's lock.
class Engine {
 public:
  explicit Engine(py::handle bank) {
    const std::string dir = BankArgument(bank);
    const std::string fallback = dir.empty() ? InstalledBankBesideModule() : std::string();
    std::string error;
    {
      py::gil_scoped_release unlocked;
      engine_ = OpenEngine(dir, fallback, &error);
    }
    // Checked outside the unlocked scope because Raise needs the interpreter's lock. When this
    // throws, the destructor doesn't run, and engine_ is null, so nothing is left to close.
    if (!engine_) Raise(PyExc_OSError, error);
  }
  // Also correct after Close, which leaves engine_ null, a value quavelox_engine_close ignores.
  ~Engine() { quavelox_engine_close(engine_); }
  // A copy would hold the same engine pointer, and both destructors would close it.
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void Message(py::handle word) {
    // Converted before mutex_ is taken: an object's __index__ can run Python code that gives up
    // the interpreter's lock, and waiting to get it back with mutex_ held could deadlock with a
    // thread waiting for mutex_.
    const auto w = static_cast<uint32_t>(IntegerIn(word, "message", 0, UINT32_MAX));
    std::lock_guard<std::mutex> lock(mutex_);
    quavelox_engine_message(Open(), w);
  }
  void Channel(uint8_t status, py::handle channel, uint8_t data1, uint8_t data2 = 0) {
    const auto c = static_cast<uint8_t>(IntegerIn(channel, "channel", 0, 15));
    // The status must have its low four bits clear, as the channel is put there. Note-on 0x90 on
    // channel 0 with key 60 and velocity 127 gives 0x7F3C90.
    const uint32_t word =
        static_cast<uint32_t>(status | c) | (uint32_t{data1} << 8) | (uint32_t{data2} << 16);
    std::lock_guard<std::mutex> lock(mutex_);
    quavelox_engine_message(Open(), word);
  }
  // Splits the 14-bit value into two 7-bit data bytes, low part first. The centre, 8192, becomes 0
  // and 64, so on channel 0 the word is 0x4000E0; 16383 becomes 127 and 127.
  void Bend(py::handle channel, py::handle value) {
    const auto v = static_cast<uint32_t>(IntegerIn(value, "value", 0, 16383));
    Channel(0xE0, channel, static_cast<uint8_t>(v & 0x7F), static_cast<uint8_t>(v >> 7));
  }

  py::array_t<int16_t> Render(py::handle framesArgument) {
    const auto frames = static_cast<uint32_t>(IntegerIn(framesArgument, "frames", 0, UINT32_MAX));
    // The array is allocated and its pointer taken while the interpreter's lock is held; the
    // unlocked part then writes only to raw memory, two samples per frame.
    py::array_t<int16_t> out({static_cast<py::ssize_t>(frames), py::ssize_t{2}});
    int16_t* samples = out.mutable_data();
    bool closed;
    {
      // The order of these two lines matters. Locals are destroyed in reverse, so mutex_ is freed
      // before the interpreter's lock is taken back. Swapped, this thread could hold mutex_ while
      // waiting for a thread that holds the interpreter's lock and wants mutex_.
      py::gil_scoped_release unlocked;
      std::lock_guard<std::mutex> lock(mutex_);
      // Only noted here instead of calling Open(), so that the exception is thrown after both
      // scopes have ended.
      closed = engine_ == nullptr;
      if (!closed) quavelox_engine_render(engine_, samples, frames);
    }
    if (closed) Closed();
    return out;
  }

  void SetVolume(py::handle volume) {
    const float v = LevelIn(volume, "volume");
    std::lock_guard<std::mutex> lock(mutex_);
    quavelox_engine_set_volume(Open(), v);
  }
  void SetReverbGain(py::handle gain) {
    const float g = LevelIn(gain, "gain");
    std::lock_guard<std::mutex> lock(mutex_);
    quavelox_engine_set_reverb_gain(Open(), g);
  }
  void SetReverbTime(py::handle milliseconds) {
    // The engine reads the low 16 bits as signed, so 32767 is the largest value that arrives
    // unchanged; 32768 would become negative.
    const auto ms = static_cast<int32_t>(IntegerIn(milliseconds, "milliseconds", 0, 32767));
    std::lock_guard<std::mutex> lock(mutex_);
    quavelox_engine_set_reverb_time(Open(), ms);
  }
  void MuteVolume(bool muted) {
    std::lock_guard<std::mutex> lock(mutex_);
    quavelox_engine_mute_volume(Open(), muted ? 1 : 0);
  }
  void MuteReverb(bool muted) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Passes exactly 1 or 0, because the C interface names 1, not any non-zero value, as what
    // bypasses the echo.
    quavelox_engine_mute_reverb(Open(), muted ? 1 : 0);
  }

  // Waits for a render running on another thread to finish. A second call is harmless, as it
  // passes null, and a null engine_ is what marks the engine closed for the other methods.
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    quavelox_engine_close(engine_);
    engine_ = nullptr;
  }
  bool closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return engine_ == nullptr;
  }

 private:
  [[noreturn]] static void Closed() { throw py::value_error("the engine is closed"); }
  // Called with the lock held.
  quavelox_engine* Open() const {
    // When this throws, unwinding releases the caller's lock_guard, so a call on a closed engine
    // doesn't leave mutex_ locked.
    if (!engine_) Closed();
    return engine_;
  }

  // Guards engine_ and the calls made on it once the constructor has finished.
  std::mutex mutex_;
  quavelox_engine* engine_ = nullptr;
};

}  // namespace

PYBIND11_MODULE(quavelox, m) {
  m.doc() =
      "Quavelox wavetable MIDI synthesizer: render MIDI files to NumPy arrays, or drive an engine\n"
      "message by message. Audio is 22,050 Hz stereo int16, shaped (frames, 2).";
  m.attr("__version__") = QUAVELOX_VERSION;
  m.attr("RATE") = QUAVELOX_ENGINE_RATE;
  m.attr("BLOCK_FRAMES") = QUAVELOX_ENGINE_BLOCK_FRAMES;
  // NumPy's API and the int16 type are looked up once, into statics, by the first array made.
  // Made here, under the import's lock: made first on two threads at once, the lookup's import
  // lets go of the interpreter's lock while the other thread, holding it, waits for the lookup.
  StereoArray(std::make_unique<int16_t[]>(2), 1);

  // The None defaults let RenderSongFile tell an option that was left out from one that was given.
  m.def("render", &RenderSongFile, py::arg("path"), py::arg("bank") = py::none(),
        py::arg("volume") = py::none(), py::arg("reverb_gain") = py::none(),
        py::arg("reverb_ms") = py::none(),
        "render(path, bank=None, volume=None, reverb_gain=None, reverb_ms=None) -> ndarray\n\n"
        "Renders the Standard MIDI File at `path` as `quavelox render` does: the same samples\n"
        "as the data of its WAV file, as an int16 array of shape (frames, 2). `bank` is a\n"
        "directory holding DLSTable.DAT and DLSWave.dat (None: the default bank); volume and\n"
        "reverb_gain are 0.0-1.0 (defaults 1.0 and 0.0), reverb_ms 0-32767 (default 0).\n"
        "Raises FileNotFoundError, IsADirectoryError or OSError for a path that can't be read,\n"
        "ValueError for a file that is no playable MIDI file or a bad option, and OSError\n"
        "with the reason when the bank can't be loaded. Other threads run while it renders.");

  py::class_<Engine>(m, "Engine",
                     "Engine(bank=None)\n\n"
                     "An engine with its own copy of a bank, rendering on demand. Messages take\n"
                     "effect at the next boundary of BLOCK_FRAMES frames counted from its first\n"
                     "rendered frame. Channels are 0-15. OSError with the reason when the bank\n"
                     "can't be loaded.")
      .def(py::init<py::handle>(), py::arg("bank") = py::none())
      .def("message", &Engine::Message, py::arg("word"),
           "Sends one short channel message: status in bits 0-7, data bytes in bits 8-15 and "
           "16-23.")
      .def(
          "note_on",
          [](Engine& e, py::handle channel, py::handle key, py::handle velocity) {
            // Both data bytes are checked before Channel runs, and so before mutex_ is taken. C++
            // leaves their order open: if key and velocity are both out of range, the error may
            // name either.
            e.Channel(0x90, channel, DataByte(key, "key"), DataByte(velocity, "velocity"));
          },
          py::arg("channel"), py::arg("key"), py::arg("velocity"))
      .def(
          "note_off",
          [](Engine& e, py::handle channel, py::handle key, py::handle velocity) {
            e.Channel(0x80, channel, DataByte(key, "key"), DataByte(velocity, "velocity"));
          },
          py::arg("channel"), py::arg("key"), py::arg("velocity") = 0)
      .def(
          "control",
          [](Engine& e, py::handle channel, py::handle controller, py::handle value) {
            e.Channel(0xB0, channel, DataByte(controller, "controller"), DataByte(value, "value"));
          },
          py::arg("channel"), py::arg("controller"), py::arg("value"))
      .def(
          "program",
          [](Engine& e, py::handle channel, py::handle program) {
            // A program change has a single data byte, so data2 keeps its default of 0: program 5
            // on channel 2 is sent as 0x05C2.
            e.Channel(0xC0, channel, DataByte(program, "program"));
          },
          py::arg("channel"), py::arg("program"))
      .def("bend", &Engine::Bend, py::arg("channel"), py::arg("value"),
           "Pitch bend, 0-16383 with 8192 at the centre.")
      .def("render", &Engine::Render, py::arg("frames"),
           "Renders the next `frames` frames as an int16 array of shape (frames, 2). Other "
           "threads run while it renders.")
      .def("set_volume", &Engine::SetVolume, py::arg("volume"), "Master volume, 0.0-1.0.")
      .def("set_reverb_gain", &Engine::SetReverbGain, py::arg("gain"), "Reverb level, 0.0-1.0.")
      .def("set_reverb_time", &Engine::SetReverbTime, py::arg("milliseconds"),
           "Reverb delay, 0-32767 ms (0-90 have an effect; 91 and up all give the longest delay).")
      .def("mute_volume", &Engine::MuteVolume, py::arg("muted") = true)
      .def("mute_reverb", &Engine::MuteReverb, py::arg("muted") = true)
      .def("close", &Engine::Close, "Releases the engine; later calls raise ValueError.")
      .def_property_readonly("closed", &Engine::closed)
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Engine& e, py::handle, py::handle, py::handle) {
        // Runs however the with block ends. The false returned after it tells Python not to
        // swallow an exception raised inside the block.
        e.Close();
        return false;
      });
}
