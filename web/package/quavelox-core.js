// One instance of the engine's WebAssembly module and the calls into it, shared by the page's
// side (quavelox.js) and the audio worklet (quavelox-worklet.js). Banks and songs reach the
// module as files of its own in-memory file system: the bank as /q/bank/DLSTable.DAT and
// DLSWave.dat, opened as "bank" from /q so that its errors read as the native ones do for a
// directory "bank", and songs under /q/s by the name the caller gives.
import createQuaveloxModule from './quavelox-engine.js';

export const RATE = 22050;
const ERROR_BYTES = 512;
const MAX_FRAMES = 2 ** 30;

export class QuaveloxError extends Error {
  constructor(message) {
    super(message);
    this.name = 'QuaveloxError';
  }
}

export function bytesOf(data, what) {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  throw new TypeError(`${what}: an ArrayBuffer or a typed array is needed`);
}

// A bare file name the native messages can carry: the last part of a path, never empty.
export function songName(name) {
  const base = String(name ?? '').split(/[/\\]/).pop().replace(/\0/g, '');
  return base === '' || base === '.' || base === '..' ? 'song.mid' : base;
}

export function checkFrames(frames) {
  if (!Number.isInteger(frames) || frames < 0 || frames > MAX_FRAMES) {
    throw new RangeError(`frames: a whole number from 0 to ${MAX_FRAMES} is needed, not ${frames}`);
  }
}

export class EngineCore {
  // `wasm` is a compiled WebAssembly.Module. Synchronous where the caller must have the engine
  // at once (an audio worklet's constructor); otherwise await EngineCore.create.
  static createSync(wasm) {
    const options = EngineCore.#options(wasm, true);
    createQuaveloxModule(options);
    if (!options._quavelox_engine_open || !options.FS) {
      throw new QuaveloxError('the engine module did not start');
    }
    return new EngineCore(options);
  }

  static async create(wasm) {
    return new EngineCore(await createQuaveloxModule(EngineCore.#options(wasm, false)));
  }

  static #options(wasm, sync) {
    return {
      instantiateWasm(imports, receive) {
        if (sync) {
          receive(new WebAssembly.Instance(wasm, imports));
        } else {
          WebAssembly.instantiate(wasm, imports).then((instance) => receive(instance));
        }
        return {};
      },
      // The module is handed in compiled: no file to find (and a worklet has no URL to find it).
      locateFile: (file) => file,
      print() {},
      printErr() {},
    };
  }

  constructor(m) {
    this.m = m;
    this.fs = m.FS;
    this.fs.mkdirTree('/q/bank');
    this.fs.mkdirTree('/q/s');
    this.scratch = 0;
    this.scratchBytes = 0;
  }

  // A block of the module's memory for a string or samples, kept for the next call.
  #block(bytes) {
    if (bytes > this.scratchBytes) {
      if (this.scratch) this.m._free(this.scratch);
      this.scratch = this.m._malloc(bytes);
      if (!this.scratch) throw new QuaveloxError('not enough memory for the samples');
      this.scratchBytes = bytes;
    }
    return this.scratch;
  }

  #string(text, at) {
    this.m.stringToUTF8(text, at, ERROR_BYTES);
    return at;
  }

  setBank(table, wave) {
    this.fs.writeFile('/q/bank/DLSTable.DAT', bytesOf(table, 'bank.table'));
    this.fs.writeFile('/q/bank/DLSWave.dat', bytesOf(wave, 'bank.wave'));
  }

  // A new engine on the bank; throws with the native reason when it can't be opened.
  openEngine() {
    this.fs.chdir('/q');
    const block = this.#block(2 * ERROR_BYTES);
    const dir = this.#string('bank', block);
    const error = block + ERROR_BYTES;
    const engine = this.m._quavelox_engine_open(dir, error, ERROR_BYTES);
    const reason = this.m.UTF8ToString(error);
    this.fs.chdir('/q/s');
    if (!engine) throw new QuaveloxError(reason);
    return engine;
  }

  closeEngine(engine) {
    this.m._quavelox_engine_close(engine);
  }

  message(engine, word) {
    this.m._quavelox_engine_message(engine, word >>> 0);
  }

  settings(engine, { volume, reverbGain, reverbMs, muteVolume, muteReverb } = {}) {
    if (volume !== undefined) this.m._quavelox_engine_set_volume(engine, volume);
    if (reverbGain !== undefined) this.m._quavelox_engine_set_reverb_gain(engine, reverbGain);
    if (reverbMs !== undefined) this.m._quavelox_engine_set_reverb_time(engine, reverbMs | 0);
    if (muteVolume !== undefined) this.m._quavelox_engine_mute_volume(engine, muteVolume ? 1 : 0);
    if (muteReverb !== undefined) this.m._quavelox_engine_mute_reverb(engine, muteReverb ? 1 : 0);
  }

  // The engine's next frames into a fresh Int16Array.
  render(engine, frames) {
    checkFrames(frames);
    const out = new Int16Array(2 * frames);
    let done = 0;
    const piece = 8192;
    while (done < frames) {
      const n = Math.min(piece, frames - done);
      const at = this.#block(4 * piece);
      this.m._quavelox_engine_render(engine, at, n);
      out.set(this.m.HEAP16.subarray(at >> 1, (at >> 1) + 2 * n), 2 * done);
      done += n;
    }
    return out;
  }

  // The worklet's quantum: `frames` (at most 8,192) through the player into the module's memory,
  // without allocating; returns where in heap16() they start.
  renderPlayerBlock(engine, frames) {
    const at = this.#block(4 * 8192);
    this.m._qw_player_render(engine, at, frames);
    return at >> 1;
  }

  heap16() {
    return this.m.HEAP16;
  }

  #writeSong(bytes, name) {
    const file = songName(name);
    this.fs.chdir('/q/s');
    this.fs.writeFile(file, bytesOf(bytes, 'midi'));
    return file;
  }

  #unlink(file) {
    try {
      this.fs.unlink(`/q/s/${file}`);
    } catch {
      // already gone
    }
  }

  // The whole song as `quavelox render` renders it; throws with the native reason.
  renderSong(bytes, { name, volume, reverbGain, reverbMs } = {}) {
    const file = this.#writeSong(bytes, name);
    const block = this.#block(2 * ERROR_BYTES);
    const path = this.#string(file, block);
    const bank = this.#string('/q/bank', block + ERROR_BYTES);
    const have = (volume !== undefined ? 1 : 0) | (reverbGain !== undefined ? 2 : 0) |
      (reverbMs !== undefined ? 4 : 0);
    const failed = this.m._qw_render_song(path, bank, have, volume ?? 0, reverbGain ?? 0,
      reverbMs ?? 0);
    this.#unlink(file);
    if (failed) {
      const reason = this.m.UTF8ToString(this.m._qw_song_error());
      this.m._qw_song_release();
      throw new QuaveloxError(reason);
    }
    const frames = this.m._qw_song_frames();
    const at = this.m._qw_song_samples() >> 1;
    const samples = this.m.HEAP16.slice(at, at + 2 * frames);
    this.m._qw_song_release();
    return samples;
  }

  loadPlayerSong(bytes, name) {
    const file = this.#writeSong(bytes, name);
    const path = this.#string(file, this.#block(ERROR_BYTES));
    const failed = this.m._qw_player_load(path);
    this.#unlink(file);
    if (failed) throw new QuaveloxError(this.m.UTF8ToString(this.m._qw_player_error()));
    return this.m._qw_player_length();
  }

  player(engine) {
    const m = this.m;
    return {
      setPlaying: (on) => m._qw_player_set_playing(engine, on ? 1 : 0),
      seek: (fresh, frame) => m._qw_player_seek(fresh, frame),
      position: () => m._qw_player_position(),
      origin: () => m._qw_player_origin(),
      ended: () => m._qw_player_ended() !== 0,
      activity: (channel) => m._qw_player_activity(channel),
    };
  }
}
