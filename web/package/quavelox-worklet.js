// The audio worklet of Quavelox: an engine of its own in the audio thread, pulled 128 frames at a
// time and converted from 22,050 Hz to the context's rate (linear interpolation between the
// engine's frames), with the file player in the module sending the song's messages at their
// 32-frame boundaries. Messages come through the port; nothing here allocates per quantum.
import { EngineCore, RATE } from './quavelox-core.js';

const QUANTUM = 128;
const RING = 4096;  // engine frames kept for interpolation; far more than a quantum needs
const REPORT_FRAMES = 2048;  // a state report about every 46 ms of song

class QuaveloxProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { wasm, table, wave, settings } = options.processorOptions;
    this.left = new Float32Array(RING);
    this.right = new Float32Array(RING);
    this.sourceEnd = 0;  // engine frames rendered
    this.outFrames = 0;  // output frames produced
    this.firstFrame = -1;  // the context frame of this node's first output frame
    this.sinceReport = 0;
    this.settings = { ...settings };
    this.playing = false;
    this.port.onmessage = ({ data }) => this.onMessage(data);
    try {
      this.core = EngineCore.createSync(wasm);
      this.core.setBank(table, wave);
      this.engine = this.core.openEngine();
      this.core.settings(this.engine, this.settings);
      this.player = this.core.player(this.engine);
      this.port.postMessage({ type: 'open' });
    } catch (e) {
      this.core = null;
      this.port.postMessage({ type: 'error', message: e.message });
    }
  }

  onMessage(data) {
    if (!this.core) return;
    try {
      switch (data.type) {
        case 'midi':
          this.core.message(this.engine, data.word);
          break;
        case 'settings':
          Object.assign(this.settings, data.settings);
          this.core.settings(this.engine, data.settings);
          break;
        case 'play': {
          const frames = this.core.loadPlayerSong(data.midi, data.name);
          this.player.setPlaying(true);
          this.playing = true;
          this.port.postMessage({ type: 'loaded', duration: frames / RATE, position: 0, playing: true });
          break;
        }
        case 'pause':
          this.player.setPlaying(false);
          this.playing = false;
          this.report();
          break;
        case 'resume':
          this.player.setPlaying(true);
          this.playing = !this.player.ended();
          this.report();
          break;
        case 'seek': {
          // A fresh engine at the new place: no note of the old one rings on.
          const wasEnded = this.player.ended();
          const fresh = this.core.openEngine();
          this.core.settings(fresh, this.settings);
          this.core.closeEngine(this.engine);
          this.engine = fresh;
          this.player = this.core.player(fresh);
          this.player.seek(fresh, data.seconds * RATE);
          this.playing = this.playing || wasEnded;
          this.report();
          break;
        }
        default:
          break;
      }
    } catch (e) {
      this.port.postMessage({ type: 'error', message: e.message });
    }
  }

  report() {
    const activity = new Array(16);
    for (let c = 0; c < 16; ++c) activity[c] = this.player.activity(c);
    this.port.postMessage({
      type: 'state',
      position: this.player.position() / RATE,
      playing: this.playing,
      activity,
      // Where song frame 0 played: engine frame `origin`, and this node's first output frame.
      origin: this.player.origin(),
      firstFrame: this.firstFrame,
    });
  }

  // Engine frames up to `end` (exclusive) into the ring.
  renderTo(end) {
    while (this.sourceEnd < end) {
      const n = Math.min(1024, end - this.sourceEnd);
      const base = this.core.renderPlayerBlock(this.engine, n);
      const heap = this.core.heap16();  // after the render: the memory may have grown
      for (let i = 0; i < n; ++i) {
        const at = (this.sourceEnd + i) % RING;
        this.left[at] = heap[base + 2 * i] / 32768;
        this.right[at] = heap[base + 2 * i + 1] / 32768;
      }
      this.sourceEnd += n;
    }
  }

  process(inputs, outputs) {
    const out = outputs[0];
    if (!this.core || !out || out.length === 0) return true;
    if (this.firstFrame < 0) this.firstFrame = currentFrame;
    const rate = sampleRate;
    const frames = out[0].length || QUANTUM;
    const lastNeeded = Math.floor(((this.outFrames + frames - 1) * RATE) / rate) + 2;
    const endedBefore = this.player.ended();
    this.renderTo(lastNeeded);
    const left = out[0];
    const right = out[1] ?? out[0];
    for (let j = 0; j < frames; ++j) {
      const t = (this.outFrames + j) * RATE;
      const i = Math.floor(t / rate);
      const f = (t - i * rate) / rate;
      const a = i % RING;
      const b = (i + 1) % RING;
      left[j] = this.left[a] + f * (this.left[b] - this.left[a]);
      right[j] = this.right[a] + f * (this.right[b] - this.right[a]);
    }
    this.outFrames += frames;
    this.sinceReport += frames;
    if (!endedBefore && this.player.ended()) {
      this.playing = false;
      this.report();
      this.port.postMessage({ type: 'end', position: this.player.position() / RATE, playing: false });
    } else if (this.sinceReport >= REPORT_FRAMES) {
      this.sinceReport = 0;
      this.report();
    }
    return true;
  }
}

registerProcessor('quavelox', QuaveloxProcessor);
