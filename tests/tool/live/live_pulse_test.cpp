// `quavelox live` with MIDI from a JACK server and sound to a private PulseAudio server: the
// note a JACK client sends is heard on the Pulse sink, at its pitch and for as long as it was held.
#include <gtest/gtest.h>

#include "support/capture_analysis.h"
#include "tool/live/jack_test_client.h"
#include "tool/live/live_session.h"
#include "tool/pulse_server.h"

namespace {

TEST(LivePulse, JackMidiInPlaysOnThePulseServer) {
  setenv("JACK_DEFAULT_SERVER", FixtureServer(48000).c_str(), 1);
  UntilUndisturbed([&](bool* spoiled) {
    LiveSession live;
    PulseServer server(live.dir);
    ASSERT_TRUE(server.ready()) << live.dir.Read("pulseaudio.log");
    const pid_t recorder =
        SpawnProcess({"parecord", "-d", "qsink.monitor", "--rate=22050", "--channels=2",
                      "--file-format=wav", live.dir.File("capture.wav")},
                     live.dir.File("parecord.log"), live.dir.File("parecord.log"));
    ASSERT_GT(recorder, 0);
    live.Start({"--midi-driver", "jack", "--audio-driver", "pulse", "--dump"});
    ASSERT_TRUE(live.WaitFor("MIDI in: quavelox:midi_in")) << live.Err();
    JackTestClient sender;
    std::string error;
    ASSERT_TRUE(sender.Open("sender", &error)) << error;
    ASSERT_TRUE(sender.Connect(sender.MidiOut(), "quavelox:midi_in"));
    sender.Send({0x90, 69, 100});
    ASSERT_TRUE(sender.WaitSent());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    sender.Send({0x80, 69, 0});
    ASSERT_TRUE(sender.WaitSent());
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(live.Stop(SIGINT), 0) << live.Err();
    *spoiled = DumpedBytes(live.Out()).size() < 2;
    // parecord drops what it still holds when stopped at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(recorder, SIGINT);
    WaitProcess(recorder);

    const std::vector<int16_t> capture = ReadLeftChannel(live.dir.File("capture.wav"));
    const std::vector<Stretch> sounding = SoundingStretches(capture, 300);
    ASSERT_EQ(sounding.size(), 1u) << capture.size() << " frames captured";
    const double seconds = static_cast<double>(sounding[0].count) / kCaptureRate;
    EXPECT_GT(seconds, 0.85);
    EXPECT_LT(seconds, 1.3);
    const double f =
        StrongestFrequency(capture, sounding[0].from + kCaptureRate / 10, kCaptureRate / 2);
    EXPECT_LT(std::fabs(Semitones(f, SineFrequency(69))), 0.15) << f << " Hz";
  });
}

}  // namespace
