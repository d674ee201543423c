// The page side of bench.mjs: each synthesizer renders the same song offline at 22,050 Hz (the
// engine's own rate) with its reverb and chorus off, and plays it in a real AudioContext where
// a tap worklet tells when its first sample above -80 dBFS arrives, timed from the moment the
// song is handed to the player.
import { createQuavelox } from '/quavelox.js';
import { BasicMIDI, SoundBankLoader, SpessaSynthProcessor, SpessaSynthSequencer } from 'spessasynth_core';
import { Sequencer, WorkletSynthesizer } from 'spessasynth_lib';

const RATE = 22050;
const bytes = async (url) => (await fetch(url)).arrayBuffer();

const tapSource = `
registerProcessor('tap', class extends AudioWorkletProcessor {
  constructor() {
    super();
    this.armed = false;
    this.done = false;
    this.port.onmessage = () => { this.armed = true; };
  }
  process(inputs) {
    const x = inputs[0][0];
    if (this.armed && !this.done && x) {
      for (let i = 0; i < x.length; ++i) {
        if (Math.abs(x[i]) > 1e-4) {
          this.done = true;
          this.port.postMessage(currentFrame + i);
          break;
        }
      }
    }
    return true;
  }
});`;
const tapUrl = URL.createObjectURL(new Blob([tapSource], { type: 'text/javascript' }));

// A context with a tap on its way out; resolves { context, tap, arm, heard }: once armed, the
// tap's first sample above -80 dBFS resolves `heard` with performance.now() when it is told.
async function tappedContext() {
  const context = new AudioContext({ latencyHint: 'interactive' });
  await context.resume();
  await context.audioWorklet.addModule(tapUrl);
  const tap = new AudioWorkletNode(context, 'tap', { numberOfInputs: 1, numberOfOutputs: 1 });
  tap.connect(context.destination);
  const heard = new Promise((resolve) => {
    tap.port.onmessage = () => resolve(performance.now());
  });
  const arm = () => tap.port.postMessage('arm');
  return { context, tap, arm, heard };
}

export const quavelox = {
  async load() {
    this.synth = await createQuavelox();
  },
  renderOffline(midi) {
    return this.synth.renderMidi(midi).length / 2;
  },
  async firstSound(midi) {
    const { context, tap, arm, heard } = await tappedContext();
    const node = await this.synth.connect(context);
    node.connect(tap);
    arm();
    const start = performance.now();
    await node.player.play(midi);
    const delay = (await heard) - start;
    await context.close();
    return delay;
  },
};

export const jsSynthesizer = {
  async load(sf2) {
    await JSSynth.waitForReady();
    this.sf2 = sf2;
  },
  async renderOffline(midi) {
    const synth = new JSSynth.Synthesizer();
    synth.init(RATE, { reverbActive: false, chorusActive: false });
    await synth.loadSFont(this.sf2.slice(0));
    await synth.addSMFDataToPlayer(midi);
    await synth.playPlayer();
    const left = new Float32Array(8192);
    const right = new Float32Array(8192);
    let frames = 0;
    while (synth.isPlayerPlaying()) {
      synth.render([left, right]);
      frames += left.length;
    }
    synth.close();
    return frames;
  },
  async firstSound(midi) {
    const { context, tap, arm, heard } = await tappedContext();
    await context.audioWorklet.addModule('/peers/js-synthesizer/externals/libfluidsynth-2.4.6.js');
    await context.audioWorklet.addModule('/peers/js-synthesizer/dist/js-synthesizer.worklet.min.js');
    const synth = new JSSynth.AudioWorkletNodeSynthesizer();
    synth.init(context.sampleRate, { reverbActive: false, chorusActive: false });
    const node = synth.createAudioNode(context);
    node.connect(tap);
    await synth.loadSFont(this.sf2.slice(0));
    // Timed from the song's hand-over, as for the others, whose play takes the song.
    arm();
    const start = performance.now();
    await synth.addSMFDataToPlayer(midi);
    await synth.playPlayer();
    const delay = (await heard) - start;
    synth.close();
    await context.close();
    return delay;
  },
};

export const spessasynth = {
  async load(sf2) {
    this.sf2 = sf2;
  },
  async renderOffline(midi) {
    const synth = new SpessaSynthProcessor(RATE, { effectsEnabled: false, eventsEnabled: false });
    synth.soundBankManager.addSoundBank(SoundBankLoader.fromArrayBuffer(this.sf2.slice(0)), 'main');
    await synth.processorInitialized;
    const sequencer = new SpessaSynthSequencer(synth);
    sequencer.loopCount = 0;
    sequencer.loadNewSongList([BasicMIDI.fromArrayBuffer(midi)]);
    sequencer.play();
    const left = new Float32Array(128);
    const right = new Float32Array(128);
    let frames = 0;
    while (!sequencer.isFinished) {
      sequencer.processTick();
      left.fill(0);
      right.fill(0);
      synth.process(left, right);
      frames += 128;
    }
    return frames;
  },
  async firstSound(midi) {
    const { context, tap, arm, heard } = await tappedContext();
    await context.audioWorklet.addModule('/peers/spessasynth_lib/dist/spessasynth_processor.min.js');
    const synth = new WorkletSynthesizer(context);
    synth.connect(tap);
    await synth.soundBankManager.addSoundBank(this.sf2.slice(0), 'main');
    await synth.isReady;
    synth.setSystemParameter('effectsEnabled', false);
    const sequencer = new Sequencer(synth);
    sequencer.loopCount = 0;
    arm();
    const start = performance.now();
    sequencer.loadNewSongList([{ binary: midi }]);
    sequencer.play();
    const delay = (await heard) - start;
    await context.close();
    return delay;
  },
};

window.bench = { quavelox, jsSynthesizer, spessasynth, bytes };
window.benchReady = true;
