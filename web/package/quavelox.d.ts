// Quavelox in the browser: the engine in WebAssembly (see README.md).

/** The engine's output rate: every render is interleaved stereo at 22,050 frames per second. */
export const RATE: 22050;

/** A failure the engine reports, with its one-line reason (the native tool's words). */
export class QuaveloxError extends Error {
  name: 'QuaveloxError';
}

/** MIDI file or bank bytes. */
export type Bytes = ArrayBuffer | ArrayBufferView;

/** A bank as its two files, DLSTable.DAT and DLSWave.dat. */
export interface Bank {
  table: Bytes;
  wave: Bytes;
}

/** The mixer settings of `quavelox render`: volume 0-1, echo gain 0-1, echo delay in ms. */
export interface MixerOptions {
  volume?: number;
  reverbGain?: number;
  reverbMs?: number;
}

export interface RenderOptions extends MixerOptions {
  /** The song's file name, which error messages carry as the tool's do (default "song.mid"). */
  name?: string;
}

export interface WavOptions extends RenderOptions {
  /** The WAV file's rate, 8,000-192,000 Hz; the default 22,050 is the engine's own. */
  rate?: number;
}

/** What the worklet reports about every 46 ms of song, and on pause, resume, seek and end. */
export interface PlayerState {
  position: number;
  playing: boolean;
  /** Per channel, the loudest note-on velocity (0-127) since the last report. */
  activity: number[];
}

export interface QuaveloxPlayer extends EventTarget {
  /** Loads the song and plays it from its start; resolves with its length in seconds. Rejects
   * with a QuaveloxError carrying the native reason for a file it refuses. */
  play(midi: Bytes, options?: { name?: string }): Promise<number>;
  pause(): void;
  resume(): void;
  seek(seconds: number): void;
  /** Seconds into the song. */
  readonly position: number;
  /** The song's length in seconds, up to its last event. */
  readonly duration: number;
  readonly playing: boolean;
  addEventListener(type: 'state' | 'end', listener: (event: Event & { detail: PlayerState }) => void): void;
}

/** The node `connect` makes: its messages go to the worklet's own engine. */
export interface QuaveloxNode extends AudioWorkletNode {
  readonly player: QuaveloxPlayer;
  message(word: number): void;
  noteOn(channel: number, key: number, velocity?: number): void;
  noteOff(channel: number, key: number): void;
  control(channel: number, controller: number, value: number): void;
  program(channel: number, program: number): void;
  setVolume(volume: number): void;
  setEcho(echo: { gain?: number; ms?: number }): void;
}

export interface Quavelox {
  readonly rate: 22050;
  /** One short MIDI message: status in bits 0-7, data bytes in bits 8-15 and 16-23. */
  message(word: number): void;
  /** Channels 0-15; keys, velocities, controllers, values and programs 0-127. */
  noteOn(channel: number, key: number, velocity?: number): void;
  noteOff(channel: number, key: number, velocity?: number): void;
  control(channel: number, controller: number, value: number): void;
  program(channel: number, program: number): void;
  /** 0-16383, 8192 the centre. */
  bend(channel: number, value: number): void;
  setVolume(volume: number): void;
  setEcho(echo: { gain?: number; ms?: number }): void;
  /** The engine's next frames, interleaved left/right. */
  render(frames: number): Int16Array;
  /** The whole song as `quavelox render` renders it, sample for sample. */
  renderMidi(midi: Bytes, options?: RenderOptions): Int16Array;
  /** The song as a WAV file; at 22,050 Hz the tool's file byte for byte. */
  renderMidiToWav(midi: Bytes, options?: WavOptions): Uint8Array;
  /** An AudioWorkletNode on an engine of its own with the same bank. */
  connect(context: BaseAudioContext, settings?: MixerOptions): Promise<QuaveloxNode>;
  close(): void;
}

/** A synthesizer on `bank`, or on the bundled default bank (fetched from bank/ beside this
 * module). Rejects with a QuaveloxError carrying the native reason for a bank that won't load. */
export function createQuavelox(options?: { bank?: Bank }): Promise<Quavelox>;

/** The bundled default bank's files. */
export function loadDefaultBank(): Promise<{ table: ArrayBuffer; wave: ArrayBuffer }>;

/** Interleaved 22,050 Hz stereo as a WAV file at `rate`. */
export function wavBytes(samples: Int16Array, rate?: number): Uint8Array;

/** Interleaved stereo converted from `from` Hz to `to` Hz (Kaiser-windowed sinc). */
export function resample(samples: Int16Array, from: number, to: number): Int16Array;
