// NoteOn and NoteOff.
#include "synth/note_control.h"

#include "bank/region.h"
#include "synth/pitch_tables.h"
#include "synth/synth_state.h"
#include "units.h"

namespace {
// The drum map's entry for a key that has no drum sound.
constexpr int16_t kNoSound = -1;
constexpr uint8_t kFirstPercent = 100;

// Begins at the first stage that has any ticks. Without an attack the voice starts at full level,
// 0 dB; with neither attack nor decay it goes straight to sustain, where a step of 0 keeps the
// level.
void StartEnvelope(Voice& v) {
  if (v.attackTicks != 0) {
    v.envStage = kStageAttack;
    v.envLevel = 1;
    v.envTicks = static_cast<int16_t>(v.attackTicks);
    v.envStep = v.attackStep;
  } else if (v.decayTicks != 0) {
    v.envStage = kStageDecay;
    v.envLevel = kEnvelopeUnityLevel;
    v.envDb = 0.0f;
    v.envTicks = static_cast<int16_t>(v.decayTicks);
    v.envStep = v.decayStep;
  } else {
    v.envStage = kStageSustain;
    v.envLevel = kEnvelopeUnityLevel;
    v.envDb = 0.0f;
    v.envTicks = kOpenEndedStageTicks;
    v.envStep = 0.0f;
  }
}
}  // namespace

// Drums go from key to record directly. Other channels start at the program's mapped record and
// walk forward to the first whose upper key reaches the note, so a program's records must be
// adjacent and in rising key order.
bool FindNoteRegion(uint8_t channel, uint8_t program, uint8_t key, const BankTable& table,
                    Region* region) {
  if (!BankMapsLoaded(table)) return false;
  if (channel == kDrumChannel) {
    int16_t r = DrumMapEntry(table, key);
    if (r == kNoSound || r < 0 || r >= table.drumCount) return false;
    *region = DecodeRegion(DrumRecord(table, r));
    return true;
  }
  int32_t i = ProgramMapEntry(table, program);
  if (i < 0 || i >= table.instrumentCount) return false;
  const uint8_t* record = InstrumentRecord(table, i);
  // With upper keys 59 and 127, key 60 passes the first record and stops at the second.
  while (key > RecordKeyHigh(record) && RecordProgram(record) == program) {
    if (++i >= table.instrumentCount) return false;  // ran off the array: no Region
    record = InstrumentRecord(table, i);
  }
  // A key above the program's last range ends the walk on another program's record, which must not
  // sound.
  if (RecordProgram(record) != program) return false;
  *region = DecodeRegion(record);
  return true;
}

bool RegionPlayable(const Region& region, uint8_t channel, uint8_t key,
                    const BankSamples& samples) {
  int distance = static_cast<int>(key) - region.rootKey;
  if (distance < kSemitoneLowest || distance > kSemitoneHighest) return false;
  // NoteOn ignores a drum's fine tune, so its value cannot rule the Region out.
  if (channel != kDrumChannel &&
      (region.fineTune < kFineTuneLowest || region.fineTune > kFineTuneHighest)) {
    return false;
  }
  if (!samples.sampleMemory) return false;
  // The sound's last sample (the loop's, for a looped one) must lie in the file; the guard
  // tail then covers the interpolation's read of the sample after it.
  uint64_t lastSample = static_cast<uint64_t>(region.sampleStart) + region.loopEnd;
  if (lastSample >= samples.sampleCount) return false;
  // Equal ends are a valid loop of one sample; a start past the end would make NoteOn's loop
  // length wrap.
  if (region.looped && region.loopStart > region.loopEnd) return false;
  return true;
}

void NoteOn(Synth& synth, uint8_t channel, uint8_t key, uint8_t velocity, const SoundBank& bank) {
  if (velocity == 0) {
    NoteOff(synth, channel, key);
    return;
  }
  if (channel >= kChannelCount) return;
  Region region;
  // Both checks come before AllocateVoice, so a note that cannot play takes no voice.
  if (!FindNoteRegion(channel, synth.channels[channel].program, key, bank.table, &region) ||
      !RegionPlayable(region, channel, key, bank.samples)) {
    return;
  }

  const bool drum = channel == kDrumChannel;
  Voice& v = synth.pool.voices[AllocateVoice(synth.pool, channel, key)];
  v.channel = channel;
  v.key = key;
  v.velocity = velocity;
  v.state = kVoiceSounding;
  v.priority = kStartPriority;

  v.attackTicks = region.attackTicks;
  v.attackStep = region.attackStep;
  v.decayTicks = region.decayTicks;
  v.decayStep = region.decayStep;
  v.releaseStep = region.releaseStep;
  v.looped = region.looped;
  StartEnvelope(v);

  v.gainLeft = ChannelGain(synth.channels, channel, 0, velocity);
  v.gainRight = ChannelGain(synth.channels, channel, 1, velocity);

  uint16_t semitone = SemitoneStep(static_cast<int>(key) - region.rootKey);
  // Both factors are in 1/1024, so the shift removes one scale: one semitone up and 50 cents give
  // 1085 * 1054 >> 10 = 1116.
  v.baseStep = drum
                   ? semitone
                   : static_cast<uint16_t>(
                         (static_cast<uint32_t>(semitone) * FineTuneFactor(region.fineTune)) >> 10);
  v.step = v.baseStep;

  v.position = PositionOfSample(region.sampleStart);
  v.loopEnd = PositionOfSample(static_cast<uint64_t>(region.sampleStart) + region.loopEnd);
  // Both loop ends belong to the loop, hence the + 1: 100 to 199 is 100 samples.
  v.loopLength = PositionOfSample(static_cast<uint64_t>(region.loopEnd) - region.loopStart + 1);

  if (drum) {
    // Zero flags make StepModulationRun leave the voice alone, so the other modulation fields need
    // no values.
    v.lfoFlags = 0;
  } else {
    v.lfoFlags = region.lfoFlags;
    v.lfoDelay = region.lfoDelay;
    if (v.lfoFlags != 0) {
      v.lfoCounter = 0;
      // The first reversal falls due after eight intervals, at tick 80 for an interval of 10;
      // StepModulationRun then doubles the period once and clears lfoFirstHalf.
      v.lfoPeriod = static_cast<int16_t>(region.lfoInterval * 8);
      v.lfoInterval = region.lfoInterval;
      v.lfoFirstHalf = 1;
      if (v.lfoFlags & kLfoPitch) v.lfoPitchStep = region.lfoPitchStep;
      if (v.lfoFlags & kLfoAmplitude) {
        v.lfoPercent = kFirstPercent;
        v.lfoDepthStep = region.lfoDepthStep;
      }
    }
  }
  v.active = 1;  // last, once the voice is complete
}

void NoteOff(Synth& synth, uint8_t channel, uint8_t key) {
  if (channel >= kChannelCount) return;
  uint8_t v = FindVoice(synth.pool, channel, key);
  // No voice is found when, for example, NoteOn turned the note down.
  if (v == kNoVoice) return;
  if (synth.channels[channel].sustain != 0) {
    synth.pool.voices[v].state = kVoiceHeld;
  } else {
    ReleaseVoice(synth.pool.voices[v]);
  }
}
