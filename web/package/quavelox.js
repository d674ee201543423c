// Quavelox in the browser: the engine in WebAssembly, with the default General MIDI bank loaded
// on demand. See README.md for the API.
import { EngineCore, QuaveloxError, RATE, bytesOf, checkFrames } from './quavelox-core.js';

export { QuaveloxError, RATE };

const here = new URL('.', import.meta.url);
let compiled = null;
let defaultBank = null;

async function fetchBytes(url) {
  const response = await fetch(url);
  if (!response.ok) throw new QuaveloxError(`${url}: ${response.status} ${response.statusText}`);
  return response.arrayBuffer();
}

// The compiled module, once per page; the worklet gets it too.
function compileEngine() {
  compiled ??= fetchBytes(new URL('quavelox-engine.wasm', here)).then((b) => WebAssembly.compile(b));
  compiled.catch(() => {
    compiled = null;
  });
  return compiled;
}

// The bundled bank's two files, fetched when first asked for.
export function loadDefaultBank() {
  defaultBank ??= Promise.all([
    fetchBytes(new URL('bank/DLSTable.DAT', here)),
    fetchBytes(new URL('bank/DLSWave.dat', here)),
  ]).then(([table, wave]) => ({ table, wave }));
  defaultBank.catch(() => {
    defaultBank = null;
  });
  return defaultBank;
}

function checkData(name, value, low, high) {
  if (!Number.isInteger(value) || value < low || value > high) {
    throw new RangeError(`${name}: a whole number from ${low} to ${high} is needed, not ${value}`);
  }
}

function channelWord(status, channel, a = 0, b = 0) {
  checkData('channel', channel, 0, 15);
  checkData('data', a, 0, 127);
  checkData('data', b, 0, 127);
  return (status | channel) | (a << 8) | (b << 16);
}

// A 22,050 Hz stereo song as a WAV file at `rate`: the tool's 44-byte header and the frames
// little-endian; other rates are converted (windowed sinc).
export function wavBytes(samples, rate = RATE) {
  checkData('rate', rate, 8000, 192000);
  const data = rate === RATE ? samples : resample(samples, RATE, rate);
  const bytes = new Uint8Array(44 + 2 * data.length);
  const view = new DataView(bytes.buffer);
  const put = (at, text) => [...text].forEach((c, i) => view.setUint8(at + i, c.charCodeAt(0)));
  put(0, 'RIFF');
  view.setUint32(4, 36 + 2 * data.length, true);
  put(8, 'WAVEfmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);  // PCM
  view.setUint16(22, 2, true);
  view.setUint32(24, rate, true);
  view.setUint32(28, rate * 4, true);
  view.setUint16(32, 4, true);
  view.setUint16(34, 16, true);
  put(36, 'data');
  view.setUint32(40, 2 * data.length, true);
  for (let i = 0; i < data.length; ++i) view.setInt16(44 + 2 * i, data[i], true);
  return bytes;
}

// Interleaved stereo from `from` Hz to `to` Hz: a Kaiser-windowed sinc, 16 zero crossings a
// side, its cut-off below the lower of the two Nyquist rates.
export function resample(samples, from, to) {
  const frames = samples.length / 2;
  const outFrames = Math.floor((frames * to) / from);
  const out = new Int16Array(2 * outFrames);
  const cutoff = 0.97 * Math.min(1, to / from);
  const zeros = 16;
  const half = Math.ceil(zeros / cutoff);
  const phases = 512;
  const taps = 2 * half;
  const kernel = new Float32Array(phases * taps);
  const beta = 8.6;
  const bessel = (x) => {
    let sum = 1;
    let term = 1;
    for (let k = 1; k < 30; ++k) {
      term *= (x / (2 * k)) ** 2;
      sum += term;
    }
    return sum;
  };
  const norm = bessel(beta);
  for (let p = 0; p < phases; ++p) {
    const frac = p / phases;
    for (let t = 0; t < taps; ++t) {
      const x = t - half + 1 - frac;  // distance from the output point, in input frames
      const r = x / half;
      const window = Math.abs(r) >= 1 ? 0 : bessel(beta * Math.sqrt(1 - r * r)) / norm;
      const arg = Math.PI * cutoff * x;
      kernel[p * taps + t] = cutoff * (arg === 0 ? 1 : Math.sin(arg) / arg) * window;
    }
  }
  for (let j = 0; j < outFrames; ++j) {
    const position = (j * from) / to;
    const base = Math.floor(position);
    const p = Math.min(phases - 1, Math.round((position - base) * phases));
    const k = p * taps;
    let left = 0;
    let right = 0;
    for (let t = 0; t < taps; ++t) {
      const i = base + t - half + 1;
      if (i < 0 || i >= frames) continue;
      const w = kernel[k + t];
      left += w * samples[2 * i];
      right += w * samples[2 * i + 1];
    }
    out[2 * j] = Math.max(-32768, Math.min(32767, Math.round(left)));
    out[2 * j + 1] = Math.max(-32768, Math.min(32767, Math.round(right)));
  }
  return out;
}

class Quavelox {
  #core;
  #engine;
  #bank;
  #wasm;

  constructor(core, engine, bank, wasm) {
    this.#core = core;
    this.#engine = engine;
    this.#bank = bank;
    this.#wasm = wasm;
  }

  get rate() {
    return RATE;
  }

  #live() {
    if (!this.#engine) throw new QuaveloxError('the synthesizer is closed');
    return this.#engine;
  }

  message(word) {
    if (!Number.isInteger(word) || word < 0 || word > 0xffffff) {
      throw new RangeError(`message: a MIDI word from 0 to 0xFFFFFF is needed, not ${word}`);
    }
    this.#core.message(this.#live(), word);
  }

  noteOn(channel, key, velocity = 100) {
    this.message(channelWord(0x90, channel, key, velocity));
  }

  noteOff(channel, key, velocity = 0) {
    this.message(channelWord(0x80, channel, key, velocity));
  }

  control(channel, controller, value) {
    this.message(channelWord(0xb0, channel, controller, value));
  }

  program(channel, program) {
    this.message(channelWord(0xc0, channel, program));
  }

  // `value` from 0 to 16383, 8192 the centre.
  bend(channel, value) {
    checkData('bend', value, 0, 16383);
    this.message(channelWord(0xe0, channel, value & 0x7f, value >> 7));
  }

  setVolume(volume) {
    this.#core.settings(this.#live(), { volume });
  }

  setEcho({ gain, ms } = {}) {
    this.#core.settings(this.#live(), { reverbGain: gain, reverbMs: ms });
  }

  // The next `frames` frames: interleaved left/right, 22,050 Hz.
  render(frames) {
    checkFrames(frames);
    return this.#core.render(this.#live(), frames);
  }

  // The whole song, sample for sample what `quavelox render` writes for it with this bank.
  // Options: name (in error messages, as the tool names the file), volume, reverbGain, reverbMs.
  renderMidi(midi, options = {}) {
    this.#live();
    return this.#core.renderSong(midi, options);
  }

  // The song as a WAV file (Uint8Array); `rate` defaults to the engine's 22,050 Hz, whose file
  // is the tool's byte for byte.
  renderMidiToWav(midi, options = {}) {
    return wavBytes(this.renderMidi(midi, options), options.rate ?? RATE);
  }

  // An AudioWorkletNode that renders in the audio thread on an engine of its own (the same
  // bank), with a file player: node.player.play(midi), pause(), resume(), seek(seconds),
  // position, duration, and 'end' events. Resolves once the worklet's engine is open.
  async connect(audioContext, settings = {}) {
    this.#live();
    const url = new URL('quavelox-worklet.js', here);
    await audioContext.audioWorklet.addModule(url);
    const node = new AudioWorkletNode(audioContext, 'quavelox', {
      numberOfInputs: 0,
      numberOfOutputs: 1,
      outputChannelCount: [2],
      processorOptions: { wasm: this.#wasm, table: this.#bank.table, wave: this.#bank.wave, settings },
    });
    return attachPlayer(node);
  }

  close() {
    if (this.#engine) this.#core.closeEngine(this.#engine);
    this.#engine = 0;
  }
}

// The node's calls, sent through its port, and its player.
function attachPlayer(node) {
  const player = new EventTarget();
  let state = { position: 0, duration: 0, playing: false, at: 0 };
  let waiting = null;
  let ready;
  const opened = new Promise((resolve, reject) => {
    ready = { resolve, reject };
  });
  const context = node.context;
  node.port.onmessage = ({ data }) => {
    if (data.type === 'open') ready.resolve();
    else if (data.type === 'error' && !waiting) ready.reject(new QuaveloxError(data.message));
    if (data.type === 'state' || data.type === 'loaded' || data.type === 'end') {
      state = { ...state, ...data, at: context.currentTime };
    }
    if (data.type === 'loaded' && waiting) {
      waiting.resolve(data.duration);
      waiting = null;
    } else if (data.type === 'error' && waiting) {
      waiting.reject(new QuaveloxError(data.message));
      waiting = null;
    }
    if (data.type === 'state') player.dispatchEvent(Object.assign(new Event('state'), { detail: data }));
    if (data.type === 'end') player.dispatchEvent(Object.assign(new Event('end'), { detail: data }));
  };
  const send = (data, transfer) => node.port.postMessage(data, transfer ?? []);
  // Getters as getters: Object.assign would copy their values once.
  Object.defineProperties(player, Object.getOwnPropertyDescriptors({
    // Loads the song and plays it from its start; resolves with its duration in seconds once the
    // worklet has it, rejects with the native reason for a file it refuses.
    play(midi, { name } = {}) {
      const bytes = bytesOf(midi, 'midi').slice();
      waiting?.reject(new QuaveloxError('another song was asked for'));
      return new Promise((resolve, reject) => {
        waiting = { resolve, reject };
        send({ type: 'play', midi: bytes, name }, [bytes.buffer]);
      });
    },
    pause: () => send({ type: 'pause' }),
    resume: () => send({ type: 'resume' }),
    seek: (seconds) => send({ type: 'seek', seconds: Math.max(0, Number(seconds) || 0) }),
    get duration() {
      return state.duration;
    },
    // Seconds into the song, from the worklet's last report and the time since.
    get position() {
      const since = state.playing ? Math.max(0, context.currentTime - state.at) : 0;
      return Math.min(state.duration, state.position + since);
    },
    get playing() {
      return state.playing;
    },
  }));
  Object.assign(node, {
    player,
    ready: opened,
    message: (word) => send({ type: 'midi', word }),
    noteOn: (channel, key, velocity = 100) => send({ type: 'midi', word: channelWord(0x90, channel, key, velocity) }),
    noteOff: (channel, key) => send({ type: 'midi', word: channelWord(0x80, channel, key, 0) }),
    control: (channel, controller, value) => send({ type: 'midi', word: channelWord(0xb0, channel, controller, value) }),
    program: (channel, program) => send({ type: 'midi', word: channelWord(0xc0, channel, program) }),
    setVolume: (volume) => send({ type: 'settings', settings: { volume } }),
    setEcho: ({ gain, ms } = {}) => send({ type: 'settings', settings: { reverbGain: gain, reverbMs: ms } }),
  });
  return opened.then(() => node);
}

// A synthesizer on the bank `{ table, wave }` (ArrayBuffers of DLSTable.DAT and DLSWave.dat),
// or on the bundled default bank when none is given. Rejects with the native reason for a bank
// that can't be loaded.
export async function createQuavelox({ bank } = {}) {
  const [wasm, files] = await Promise.all([compileEngine(), bank ? bank : loadDefaultBank()]);
  if (!files || files.table === undefined || files.wave === undefined) {
    throw new TypeError('bank: { table, wave } is needed');
  }
  const table = bytesOf(files.table, 'bank.table');
  const wave = bytesOf(files.wave, 'bank.wave');
  const core = await EngineCore.create(wasm);
  core.setBank(table, wave);
  const engine = core.openEngine();
  return new Quavelox(core, engine, { table, wave }, wasm);
}
