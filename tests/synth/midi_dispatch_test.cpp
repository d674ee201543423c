// MIDI words through the exported MidiMessage: note start and release, controllers, program
// change and pitch bend, and the messages that must change nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "bank/sound_bank.h"
#include "engine/exported_engine.h"
#include "quavelox.h"
#include "support/voice_pool_snapshot.h"
#include "synth/channel_state.h"
#include "synth/voice_pool.h"
#include "synth_fixture.h"

namespace {
// The channel goes into the low four bits, so kNoteOn | 2 starts a note on channel 2 and a bare
// constant addresses channel 0.
constexpr uint8_t kNoteOn = 0x90, kNoteOff = 0x80, kControl = 0xB0, kProgram = 0xC0, kBend = 0xE0;

// Program 0: keys up to 59 from sample 100, 60..72 from sample 200 (root 60, fine tune +100
// on the first). Program 1: one Region from sample 300. Drum key 38: sample 400.
FixtureBank DispatchBank() {
  FixtureBank bank;
  bank.samples.assign(1000, 0);
  // A loop over samples 0 to 49 counted from the Region's start, both ends included, so it is 50
  // samples long.
  Region low = LoopedRegion(100, 0, 49, 48);
  low.keyHigh = 59;
  low.fineTune = 100;
  Region high = LoopedRegion(200, 0, 49, 60);
  high.keyHigh = 72;
  high.attackTicks = 5;
  high.attackStep = 2000.0f;
  high.decayTicks = 7;
  high.decayStep = -0.25f;
  high.releaseStep = -1.0f;
  high.lfoFlags = 3;
  high.lfoInterval = 2;
  high.lfoDelay = 4;
  high.lfoPitchStep = 9;
  high.lfoDepthStep = -3;
  Region other = OneShotRegion(300, 20, 60);
  other.program = 1;
  // programMap holds the index of a program's first Region in this array, so the order matters:
  // program 0 owns entries 0 and 1, program 1 starts at entry 2. Within a program the keyHigh
  // values rise, and a key takes the first Region that reaches it.
  bank.instruments = {low, high, other};
  bank.programMap[0] = 0;
  bank.programMap[1] = 2;
  Region drum = LoopedRegion(400, 0, 30, 38);
  drum.fineTune = 100;  // not used on the drum channel
  // Set so that the retrigger test can show a drum voice starting with its flags at 0 all the
  // same.
  drum.lfoFlags = 3;
  drum.lfoInterval = 1;
  bank.drums = {drum};
  bank.drumMap[38] = 0;
  return bank;
}

struct EngineSnapshot {
  VoicePool pool;
  ChannelState channels[kChannelCount];
};

EngineSnapshot Snapshot() {
  EngineSnapshot s;
  std::memset(&s, 0, sizeof s);  // padding too, so snapshots compare with memcmp
  SaveVoicePool(&s.pool);
  std::memcpy(s.channels, ExportedSynth().channels, sizeof ExportedSynth().channels);
  return s;
}

// Covers the channel states as well as the voices, so a test that writes a channel field directly
// must put it back before it compares.
bool SameAsNow(const EngineSnapshot& s) {
  EngineSnapshot now = Snapshot();
  return SameVoicePool(s.pool, now.pool) &&
         std::memcmp(s.channels, now.channels, sizeof s.channels) == 0;
}

// The default data2 suits program changes and releases. A note on sent without it has velocity 0
// and therefore releases.
void Send(uint8_t status, uint8_t data1, uint8_t data2 = 0) {
  MidiMessage(MidiWord(status, data1, data2));
}
}  // namespace

class Dispatch : public SynthTest {
 protected:
  // Table-driven tests call this again for each case, so that every case starts with no active
  // voice and finds its note in voice 0.
  void SetUp() override {
    SynthTest::SetUp();
    InstallBank(DispatchBank());
  }
};

TEST_F(Dispatch, NoteOnFillsTheVoice) {
  Send(kNoteOn | 2, 64, 100);
  ASSERT_EQ(ActiveVoiceCount(ExportedEngine()), 1);
  const Voice& v = ExportedVoices().voices[0];
  EXPECT_EQ(v.channel, 2);
  EXPECT_EQ(v.key, 64);
  EXPECT_EQ(v.velocity, 100);
  EXPECT_EQ(v.state, kVoiceSounding);
  EXPECT_EQ(v.priority, 254);
  EXPECT_EQ(v.baseStep, 1290);  // 1024 * 2^(4/12)
  EXPECT_EQ(ExportedVoices().voices[0].step, 1290);
  // Positions count samples in units of 1/1024, so a step of 1024 plays at the recorded pitch.
  EXPECT_EQ(v.position, 200u * 1024);
  // Absolute, not relative to the Region: start 200 plus loop end 49. The length counts both ends,
  // 49 - 0 + 1 = 50.
  EXPECT_EQ(v.loopEnd, 249u * 1024);
  EXPECT_EQ(v.loopLength, 50u * 1024);
  EXPECT_EQ(v.looped, 1);
  EXPECT_EQ(v.gainLeft, 55);
  EXPECT_EQ(v.gainRight, 56);
  EXPECT_EQ(v.envStage, kStageAttack);
  EXPECT_EQ(v.envLevel, 1);
  EXPECT_EQ(v.envTicks, 5);
  EXPECT_EQ(v.envStep, 2000.0f);
  EXPECT_EQ(v.decayTicks, 7);
  EXPECT_EQ(v.lfoFlags, 3);
  // Eight times the interval of 2. The modulation first reverses after this many ticks.
  EXPECT_EQ(v.lfoPeriod, 16);
  EXPECT_EQ(v.lfoInterval, 2);
  EXPECT_EQ(v.lfoDelay, 4);
  EXPECT_EQ(v.lfoPitchStep, 9);
  EXPECT_EQ(v.lfoDepthStep, -3);
  EXPECT_EQ(v.lfoPercent, 100);
  EXPECT_EQ(ExportedVoices().voices[0].lfoCounter, 0);
  EXPECT_EQ(ExportedVoices().voices[0].lfoFirstHalf, 1);
}

TEST_F(Dispatch, RegionLookupAndPitch) {
  // A step of 0 means the pitch is not checked for that case. For key 59 the eleven semitones
  // above root 48 give 1933, and the fine tune of +100, one more semitone, brings it to 1933 *
  // 1085 >> 10 = 2048, a full octave.
  struct Case {
    const char* name;
    uint8_t channel, program, key;
    bool sounds;
    uint64_t position;
    uint16_t step;
  };
  const Case cases[] = {
      {"below the first range plays the first Region", 0, 0, 20, true, 100 * 1024, 0},
      {"root with fine tune +100", 0, 0, 48, true, 100 * 1024, 1085},
      {"top of the first range", 0, 0, 59, true, 100 * 1024, (1933 * 1085) >> 10},
      {"root of the second Region", 0, 0, 60, true, 200 * 1024, 1024},
      {"octave up", 0, 0, 72, true, 200 * 1024, 2048},
      {"above the program's highest keyHigh", 0, 0, 73, false, 0, 0},
      {"another program", 0, 1, 72, true, 300 * 1024, 2048},
      {"walk runs off the array", 0, 1, 127, true, 300 * 1024, 0},
      {"program without sound", 0, 5, 60, false, 0, 0},
      {"drum key ignores fine tune", kDrumChannel, 0, 38, true, 400 * 1024, 1024},
      {"drum key without sound", kDrumChannel, 0, 39, false, 0, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    // Written straight into the channel, so this test does not depend on program change messages.
    ExportedSynth().channels[c.channel].program = c.program;
    Send(kNoteOn | c.channel, c.key, 100);
    ASSERT_EQ(ActiveVoiceCount(ExportedEngine()), c.sounds ? 1 : 0) << c.name;
    if (!c.sounds) continue;
    EXPECT_EQ(ExportedVoices().voices[0].position, c.position) << c.name;
    if (c.step != 0) {
      EXPECT_EQ(ExportedVoices().voices[0].baseStep, c.step) << c.name;
    }
  }
}

// The bank has three instrument Regions and one drum Region, so instrument index 3 and drum index
// 1 are each the first invalid value, and -2 is below the range.
TEST_F(Dispatch, MapEntriesOutsideTheirArraysMeanNoSound) {
  FixtureBank bank = DispatchBank();
  bank.programMap[3] = 3;  // one past the last instrument Region
  bank.programMap[4] = -2;
  bank.drumMap[40] = 1;
  InstallBank(bank);
  const EngineSnapshot before = Snapshot();
  ExportedSynth().channels[0].program = 3;
  Send(kNoteOn, 60, 100);
  ExportedSynth().channels[0].program = 4;
  Send(kNoteOn, 60, 100);
  Send(kNoteOn | kDrumChannel, 40, 100);
  // The snapshot was taken with program 0 and includes the channels, so the comparison would fail
  // without this.
  ExportedSynth().channels[0].program = 0;
  EXPECT_TRUE(SameAsNow(before));
}

// A stage with no ticks is skipped at note start. Attack begins at level 1, while decay and
// sustain begin at 16384, which is 0 dB. Sustain gets the largest 16-bit tick count.
TEST_F(Dispatch, EnvelopeStartsInTheFirstStageWithTime) {
  struct Case {
    int32_t attack, decay;
    uint8_t stage;
    int16_t level, ticks;
  };
  const Case cases[] = {
      {6, 9, kStageAttack, 1, 6},
      {0x10003, 9, kStageAttack, 1, 3},  // the low 16 bits count the stage
      {0, 9, kStageDecay, 16384, 9},
      {0, 0, kStageSustain, 16384, 32767},
  };
  for (const Case& c : cases) {
    SetUp();
    FixtureBank bank = DispatchBank();
    // Entry 1 is the Region that key 60 plays.
    bank.instruments[1].attackTicks = c.attack;
    bank.instruments[1].decayTicks = c.decay;
    InstallBank(bank);
    ExportedVoices().voices[0].envDb = -3.0f;  // left by an earlier note
    Send(kNoteOn, 60, 100);
    EXPECT_EQ(ExportedVoices().voices[0].envStage, c.stage) << c.attack;
    EXPECT_EQ(ExportedVoices().voices[0].envLevel, c.level) << c.attack;
    EXPECT_EQ(ExportedVoices().voices[0].envTicks, c.ticks) << c.attack;
    // Starting in attack leaves envDb as it was, since the level then moves linearly. The later
    // stages compute the level from envDb, so starting in one of them clears it.
    EXPECT_EQ(ExportedVoices().voices[0].envDb, c.stage == kStageAttack ? -3.0f : 0.0f) << c.attack;
  }
}

TEST_F(Dispatch, NoteOffReleasesAndVelocityZeroIsANoteOff) {
  Send(kNoteOn, 60, 100);
  Send(kNoteOn, 62, 100);
  Send(kNoteOff, 60, 64);
  // Velocity 0 must release the voice already playing key 62 and not start a third one.
  Send(kNoteOn, 62, 0);
  EXPECT_EQ(ExportedVoices().voices[0].state, kVoiceReleased);
  EXPECT_EQ(ExportedVoices().voices[1].state, kVoiceReleased);
  EXPECT_EQ(ExportedVoices().voices[0].priority, 244);
  // A key whose only voice is already released finds nothing.
  const EngineSnapshot before = Snapshot();
  Send(kNoteOff, 60);
  EXPECT_TRUE(SameAsNow(before));
}

// On a melodic channel a repeated key releases its old voice, which keeps its slot, so the new
// note lands in the next one. Drum strikes of one key overlap instead, and each note off releases
// a single voice, here the lower slot first.
TEST_F(Dispatch, RetriggerOnMelodicChannelsSecondVoiceOnDrums) {
  Send(kNoteOn, 60, 100);
  Send(kNoteOn, 60, 90);
  EXPECT_EQ(ExportedVoices().voices[0].state, kVoiceReleased);
  EXPECT_EQ(ExportedVoices().voices[1].state, kVoiceSounding);
  EXPECT_EQ(ExportedVoices().voices[1].velocity, 90);

  Send(kNoteOn | kDrumChannel, 38, 100);
  Send(kNoteOn | kDrumChannel, 38, 100);
  EXPECT_EQ(ExportedVoices().voices[2].state, kVoiceSounding);
  EXPECT_EQ(ExportedVoices().voices[3].state, kVoiceSounding);
  EXPECT_EQ(ExportedVoices().voices[2].lfoFlags, 0);  // drum notes are never modulated
  Send(kNoteOff | kDrumChannel, 38);
  EXPECT_EQ(ExportedVoices().voices[2].state, kVoiceReleased);
  EXPECT_EQ(ExportedVoices().voices[3].state, kVoiceSounding);
  Send(kNoteOff | kDrumChannel, 38);
  EXPECT_EQ(ExportedVoices().voices[3].state, kVoiceReleased);
}

TEST_F(Dispatch, SustainPedalHoldsAndReleasesOnlyItsChannel) {
  Send(kControl | 0, 64, 1);  // any non-zero value puts the pedal down
  Send(kControl | 1, 64, 127);
  // Channel 0 gets voice 0 and channel 1 gets voice 1. Using the same key on both shows that
  // holding and releasing go by channel as well as by key.
  Send(kNoteOn | 0, 60, 100);
  Send(kNoteOn | 1, 60, 100);
  Send(kNoteOff | 0, 60);
  Send(kNoteOff | 1, 60);
  EXPECT_EQ(ExportedVoices().voices[0].state, kVoiceHeld);
  EXPECT_EQ(ExportedVoices().voices[1].state, kVoiceHeld);
  Send(kNoteOff | 0, 60);  // a held voice stays held while the pedal is down
  EXPECT_EQ(ExportedVoices().voices[0].state, kVoiceHeld);
  // A held key struck again is retriggered: the held voice is released.
  Send(kNoteOn | 0, 60, 100);
  EXPECT_EQ(ExportedVoices().voices[0].state, kVoiceReleased);
  // The new strike sits in voice 2. The pedal is still down, so this holds the voice instead of
  // releasing it.
  Send(kNoteOff | 0, 60);
  EXPECT_EQ(ExportedVoices().voices[2].state, kVoiceHeld);
  // Pedal up releases the held voices of channel 0 at once, while voice 1 on channel 1 waits for
  // its own pedal.
  Send(kControl | 0, 64, 0);
  EXPECT_EQ(ExportedSynth().channels[0].sustain, 0);
  EXPECT_EQ(ExportedVoices().voices[2].state, kVoiceReleased);
  EXPECT_EQ(ExportedVoices().voices[1].state, kVoiceHeld);
}

TEST_F(Dispatch, ResetControllersKeepsExpressionProgramAndHeldVoices) {
  // None of these values equals the one a reset gives, 127 for volume and 64 for pan, so a
  // controller that was not reset would show.
  Send(kControl | 4, 7, 30);
  Send(kControl | 4, 10, 5);
  Send(kControl | 4, 11, 40);
  Send(kProgram | 4, 1);
  Send(kControl | 4, 64, 100);
  Send(kNoteOn | 4, 60, 100);
  Send(kNoteOff | 4, 60);
  ASSERT_EQ(ExportedVoices().voices[0].state, kVoiceHeld);
  // This clears the pedal flag without releasing what the pedal holds, unlike controller 64 with
  // value 0. The held voice needs another note off.
  Send(kControl | 4, 121, 0);
  const ChannelState& c = ExportedSynth().channels[4];
  EXPECT_EQ(c.volume, 127);
  EXPECT_EQ(c.pan, 64);
  EXPECT_EQ(c.sustain, 0);
  EXPECT_EQ(c.expression, 40);
  EXPECT_EQ(c.program, 1);
  EXPECT_EQ(ExportedVoices().voices[0].state, kVoiceHeld);
  Send(kNoteOff | 4, 60);  // the pedal is up now
  EXPECT_EQ(ExportedVoices().voices[0].state, kVoiceReleased);
}

TEST_F(Dispatch, ControllersReachOnlyLaterNotes) {
  Send(kNoteOn, 60, 127);
  Send(kControl, 10, 0);
  Send(kProgram, 1);
  // The sounding voice keeps its centre gains and its place in program 0, though pan and program
  // have changed since it started.
  EXPECT_EQ(ExportedVoices().voices[0].gainLeft, 60);
  EXPECT_EQ(ExportedVoices().voices[0].gainRight, 61);
  EXPECT_EQ(ExportedVoices().voices[0].position, 200u * 1024);
  Send(kNoteOn, 61, 127);
  // Pan 0 puts the whole note on the left, and the new program moves the start to sample 300.
  EXPECT_EQ(ExportedVoices().voices[1].gainLeft, 124);
  EXPECT_EQ(ExportedVoices().voices[1].gainRight, 0);
  EXPECT_EQ(ExportedVoices().voices[1].position, 300u * 1024);
}

// A bend sets step to factor * baseStep >> 10. The lowest bend has factor 912, which is 1024 *
// 2^(-2/12), two semitones down. The highest has 1147, just short of two semitones up. A voice
// with base 2048 therefore goes to 2294 or 1824.
TEST_F(Dispatch, PitchBendRetunesEveryVoiceOfTheChannelUntilTheNextNote) {
  Send(kNoteOn | 3, 72, 100);  // base 2048
  Send(kNoteOn | 3, 60, 100);  // base 1024
  Send(kNoteOff | 3, 60);      // released voices are bent too
  Send(kNoteOn | 5, 60, 100);  // another channel
  Send(kBend | 3, 0x00, 127);
  EXPECT_EQ(ExportedVoices().voices[0].step, 1147 * 2048 >> 10);
  EXPECT_EQ(ExportedVoices().voices[1].step, 1147);
  EXPECT_EQ(ExportedVoices().voices[2].step, 1024);
  Send(kBend | 3, 0x7F, 127);  // the LSB has no effect
  EXPECT_EQ(ExportedVoices().voices[1].step, 1147);
  Send(kNoteOn | 3, 62, 100);  // starts unbent
  // The channel's last bend was far up, yet a new note starts at its plain pitch until another
  // bend message arrives.
  EXPECT_EQ(ExportedVoices().voices[3].step, ExportedVoices().voices[3].baseStep);
  ExportedVoices().voices[0].step = 5000;  // a modulation offset is dropped by the next bend
  Send(kBend | 3, 0x00, 0);
  // Computed from baseStep, giving 1824. Scaling the current step of 5000 would give 4453.
  EXPECT_EQ(ExportedVoices().voices[0].step, 912 * 2048 >> 10);
  EXPECT_EQ(ExportedVoices().voices[3].step, (912 * ExportedVoices().voices[3].baseStep) >> 10);
}

TEST_F(Dispatch, MessagesThatChangeNothing) {
  // A sounding key 60 and a pressed pedal on channel 1 give the words below something to disturb.
  // Notes off and pedal changes would go unnoticed in an idle engine.
  Send(kNoteOn, 60, 100);
  Send(kControl | 1, 64, 1);
  const EngineSnapshot before = Snapshot();
  const uint32_t words[] = {
      MidiWord(0xA0, 60, 10),      // key pressure
      MidiWord(0xD0, 90),          // channel pressure
      MidiWord(0xF0, 60, 100),     // system
      MidiWord(0xFF, 0, 0),        // reset: a system message too
      MidiWord(0x3C, 100, 0),      // no status byte (running status is not supported)
      MidiWord(0x00, 0, 0),        //
      MidiWord(kControl, 0, 5),    // bank select and other controllers
      MidiWord(kControl, 123, 0),  // all notes off has no effect
      // Data bytes with the top bit set are malformed and dropped.
      MidiWord(kNoteOn, 0x80 | 60, 100),
      MidiWord(kNoteOn, 61, 0x80),
      MidiWord(kNoteOff, 0x80 | 60, 0),
      MidiWord(kControl, 7, 200),
      MidiWord(kControl | 1, 64, 0x80),
      MidiWord(kControl, 0x80 | 7, 1),
      MidiWord(kProgram, 0x81),
      MidiWord(kBend, 0, 0x80),
  };
  // All words are compared with the one snapshot, so a change also shows if it builds up over
  // several messages.
  for (uint32_t word : words) {
    MidiMessage(word);
    EXPECT_TRUE(SameAsNow(before)) << std::hex << word;
  }
  // Bits 24-31 are ignored, and a program change carries no second data byte.
  MidiMessage(MidiWord(kProgram, 1, 0xFF) | 0xAB000000u);
  EXPECT_EQ(ExportedSynth().channels[0].program, 1);
}

TEST_F(Dispatch, UnplayableRegionsPlayNoNote) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*edit)(Region&);
    bool sounds;
  };
  // The file has 1000 samples and the Region ends 49 after its start, so start 950 reaches sample
  // 999 and 951 goes one too far. With key 72 played, root 0 gives a distance of 72 and root 173
  // gives -101, each one outside its limit.
  const Case cases[] = {
      {"last sample is the file's last", [](Region& r) { r.sampleStart = 950; }, true},
      {"sound ends past the file", [](Region& r) { r.sampleStart = 951; }, false},
      {"sample start past the file", [](Region& r) { r.sampleStart = 5000; }, false},
      {"huge loop end", [](Region& r) { r.loopEnd = 0xFFFFFFFFu; }, false},
      {"loop start after loop end", [](Region& r) { r.loopStart = 50; }, false},
      {"one-shot ignores its loop start",
       [](Region& r) {
         r.looped = 0;
         r.loopStart = 50;
       },
       true},
      {"key distance above +71", [](Region& r) { r.rootKey = 0; }, false},
      {"key distance below -100", [](Region& r) { r.rootKey = 173; }, false},
      {"fine tune above +100", [](Region& r) { r.fineTune = 101; }, false},
      {"fine tune below -100", [](Region& r) { r.fineTune = -101; }, false},
  };
  for (const Case& c : cases) {
    SetUp();
    FixtureBank bank = DispatchBank();
    // Entry 1 reaches up to key 72, the key sent below, so the edited Region is the one looked up.
    c.edit(bank.instruments[1]);
    InstallBank(bank);
    Send(kNoteOn, 72, 100);
    EXPECT_EQ(ActiveVoiceCount(ExportedEngine()), c.sounds ? 1 : 0) << c.name;
  }
}

TEST_F(Dispatch, NoteWithoutBankPlaysNothing) {
  // Both lookups are tried without a bank, the melodic one by program and the drum one by key.
  ReleaseBank();
  Send(kNoteOn, 60, 100);
  Send(kNoteOn | kDrumChannel, 38, 100);
  EXPECT_EQ(ActiveVoiceCount(ExportedEngine()), 0);
}
