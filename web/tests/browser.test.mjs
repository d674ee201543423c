// The WebAssembly package in a real headless chromium: the player page, the song render against
// the native tool's, the audio worklet into an OfflineAudioContext, and the native errors for bad
// songs and banks. QUAVELOX_TOOL names the native `quavelox` (the build's by default).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { distDir, nativeRender, openPage, serve, sourceDir, startChromium } from './harness.mjs';

const tool = process.env.QUAVELOX_TOOL ?? path.join(sourceDir, 'build/bin/quavelox');
const fixtures = fs.mkdtempSync(path.join(os.tmpdir(), 'quavelox-browser-'));
let chromium;
let server;

before(async () => {
  assert.ok(fs.existsSync(path.join(distDir, 'quavelox.js')), `${distDir}: no package (make web)`);
  fs.copyFileSync(path.join(sourceDir, 'examples/demo.mid'), path.join(fixtures, 'demo.mid'));
  execFileSync('/usr/bin/python3', [path.join(sourceDir, 'examples/make_dense_mid.py'),
    path.join(fixtures, 'dense.mid')]);
  chromium = await startChromium();
  if (chromium.skip) {
    // The one case that is not a failure: ctest counts exit 77 as skipped.
    console.log(`browser tests skipped: ${chromium.skip}`);
    process.exit(77);
  }
  server = await serve({ '/': distDir, '/fixtures/': fixtures });
});

after(async () => {
  await chromium?.close?.();
  await server?.close();
  fs.rmSync(fixtures, { recursive: true, force: true });
});

// A page of the package, with the API imported as `window.q`.
async function apiPage() {
  const opened = await openPage(chromium.browser, `${server.url}index.html`);
  await opened.page.evaluate(async () => {
    window.q = await import('./quavelox.js');
  });
  return opened;
}

describe('quavelox in chromium', () => {
  test('the player page plays the demo and downloads its WAV without console errors', async () => {
    const { page, errors } = await openPage(chromium.browser, `${server.url}index.html`);
    await page.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 60000 });
    assert.equal(await page.$$eval('.channel', (list) => list.length), 16);
    await page.click('#demo');
    // Real-time playback: the position moves on and the channels light up.
    await page.waitForFunction(() => /^0:0[1-9] \/ 0:3\d$/.test(document.getElementById('time').textContent),
      { timeout: 20000 });
    const lit = await page.$$eval('.meter div', (bars) => bars.filter((b) => parseFloat(b.style.height) > 0).length);
    assert.ok(lit >= 2, `${lit} channels showed activity`);
    assert.equal(await page.$eval('#play', (b) => b.textContent), 'Pause');
    await page.click('#play');
    await page.waitForFunction(() => document.getElementById('play').textContent === 'Play');
    await page.select('#rate', '44100');
    await page.click('#download');
    await page.waitForFunction(() => /MB$/.test(document.getElementById('status').textContent), { timeout: 30000 });
    const status = await page.$eval('#status', (e) => e.textContent);
    // 33 s of 44,100 Hz 16-bit stereo.
    const mb = Number(status.match(/([\d.]+) MB/)[1]);
    assert.ok(Math.abs(mb - (33 * 44100 * 4) / 1e6) < 0.3, status);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('the player page loads again and plays with its server gone', async () => {
    // A server of its own, which the test then stops.
    const own = await serve({ '/': distDir });
    const context = await chromium.browser.createBrowserContext();
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(`${own.url}index.html`);
    await page.waitForFunction(() => document.body.dataset.state === 'ready', { timeout: 60000 });
    await page.evaluate(async () => {
      await navigator.serviceWorker.ready;
      const cache = await caches.open('quavelox-web-v1');
      while ((await cache.keys()).length < 12) await new Promise((r) => setTimeout(r, 50));
    });
    await own.close();
    await page.reload();
    await page.waitForFunction(() => document.body.dataset.state !== 'loading', { timeout: 60000 });
    assert.equal(await page.evaluate(() => document.body.dataset.state), 'ready');
    await page.click('#demo');
    await page.waitForFunction(() => /^0:0[1-9]/.test(document.getElementById('time').textContent),
      { timeout: 20000 });
    assert.deepEqual(errors, []);
    await context.close();
  });

  for (const song of ['demo.mid', 'dense.mid']) {
    test(`renderMidiToWav of ${song} is the native render's WAV file byte for byte`, async () => {
        const native = nativeRender(tool, path.join(fixtures, song), fixtures);
      assert.ok(native.wav, native.stderr);
      const { page, errors } = await apiPage();
      const result = await page.evaluate(async (name) => {
        const synth = await window.q.createQuavelox();
        const midi = await (await fetch(`./fixtures/${name}`)).arrayBuffer();
        const expected = new Uint8Array(await (await fetch(`./fixtures/${name}.wav`)).arrayBuffer());
        const samples = synth.renderMidi(midi);
        const wav = synth.renderMidiToWav(midi);
        let firstDifference = -1;
        const length = Math.max(wav.length, expected.length);
        for (let i = 0; i < length && firstDifference < 0; ++i) {
          if (wav[i] !== expected[i]) firstDifference = i;
        }
        const data = new Int16Array(expected.buffer.slice(44));
        const samplesEqual = samples.length === data.length && samples.every((s, i) => s === data[i]);
        return { firstDifference, wavBytes: wav.length, expectedBytes: expected.length, samplesEqual };
      }, song);
      assert.equal(result.wavBytes, result.expectedBytes);
      assert.equal(result.firstDifference, -1, `first differing byte at ${result.firstDifference}`);
      assert.ok(result.samplesEqual, 'renderMidi differs from the WAV file\'s frames');
      assert.ok(result.expectedBytes > 44 + 4 * 22050, 'the native render holds at least a second');
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  test('live messages render the same however the frames are split, and bad values are refused', async () => {
    const { page, errors } = await apiPage();
    const result = await page.evaluate(async () => {
      const play = (synth, pieces) => {
        synth.program(0, 0);
        synth.noteOn(0, 60, 100);
        synth.control(0, 7, 90);
        const out = [];
        for (const n of pieces) out.push(...synth.render(n));
        synth.bend(0, 12000);
        synth.noteOff(0, 60);
        for (const n of pieces) out.push(...synth.render(n));
        return out;
      };
      const whole = play(await window.q.createQuavelox(), [20000]);
      // Pieces across the 8,192-frame copies out of the module's memory and off the 32-frame grid.
      const split = play(await window.q.createQuavelox(), [1, 8191, 8193, 3615]);
      const peak = whole.reduce((p, s) => Math.max(p, Math.abs(s)), 0);
      const synth = await window.q.createQuavelox();
      const refused = [];
      for (const call of [() => synth.noteOn(16, 60, 100), () => synth.noteOn(0, 128, 1),
        () => synth.bend(0, 16384), () => synth.render(-1), () => synth.render(1.5),
        () => synth.message(0x1000000), () => synth.renderMidi('not bytes')]) {
        try {
          call();
          refused.push('accepted');
        } catch (e) {
          refused.push(e.name);
        }
      }
      synth.close();
      try {
        synth.render(1);
        refused.push('rendered after close');
      } catch (e) {
        refused.push(e.message);
      }
      const wav48 = (await window.q.createQuavelox()).renderMidiToWav(
        await (await fetch('./fixtures/demo.mid')).arrayBuffer(), { rate: 48000 });
      const view = new DataView(wav48.buffer);
      const native = new Int16Array((await (await fetch('./fixtures/demo.mid.wav')).arrayBuffer()).slice(44));
      const rms = (x) => Math.sqrt(x.reduce((a, v) => a + v * v, 0) / x.length);
      const converted = new Int16Array(wav48.buffer.slice(44));
      return {
        equal: whole.length === split.length && whole.every((v, i) => v === split[i]),
        peak,
        refused,
        rate: view.getUint32(24, true),
        bytesPerSecond: view.getUint32(28, true),
        frames48: view.getUint32(40, true) / 4,
        frames22: native.length / 2,
        rmsRatio: rms(converted) / rms(native),
      };
    });
    assert.ok(result.equal, 'split renders differ');
    assert.ok(result.peak > 1000, `peak ${result.peak}`);
    assert.deepEqual(result.refused, ['RangeError', 'RangeError', 'RangeError', 'RangeError',
      'RangeError', 'RangeError', 'TypeError', 'the synthesizer is closed']);
    assert.equal(result.rate, 48000);
    assert.equal(result.bytesPerSecond, 4 * 48000);
    assert.equal(result.frames48, Math.floor((result.frames22 * 48000) / 22050));
    assert.ok(Math.abs(result.rmsRatio - 1) < 0.02, `level changed by the conversion: ${result.rmsRatio}`);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('the worklet plays the demo into an OfflineAudioContext as the native render, frame for frame', async () => {
    const native = nativeRender(tool, path.join(fixtures, 'demo.mid'), fixtures);
    assert.ok(native.wav, native.stderr);
    const { page, errors } = await apiPage();
    // At 44,100 Hz each even output frame falls on an engine frame, which linear interpolation
    // hands on unchanged, and each odd one halfway to the next.
    const result = await page.evaluate(async () => {
      const synth = await window.q.createQuavelox();
      const midi = await (await fetch('./fixtures/demo.mid')).arrayBuffer();
      const expected = new Int16Array((await (await fetch('./fixtures/demo.mid.wav')).arrayBuffer()).slice(44));
      const frames = expected.length / 2;
      const context = new OfflineAudioContext(2, 2 * frames + 44100, 44100);
      const node = await synth.connect(context);
      node.connect(context.destination);
      const states = [];
      let ended = false;
      node.player.addEventListener('state', (e) => states.push(e.detail));
      node.player.addEventListener('end', () => {
        ended = true;
      });
      context.suspend(128 / 44100);
      const rendering = context.startRendering();
      await new Promise((resolve) => {
        context.onstatechange = () => context.state === 'suspended' && resolve();
      });
      const duration = await node.player.play(midi, { name: 'demo.mid' });
      await context.resume();
      const buffer = await rendering;
      await new Promise((resolve) => setTimeout(resolve, 200));  // the last port messages
      const last = states[states.length - 1];
      const start = last.firstFrame + 2 * last.origin;
      const left = buffer.getChannelData(0);
      const right = buffer.getChannelData(1);
      let mismatches = 0;
      let firstMismatch = -1;
      // Halfway values are exact in 32-bit floats too: sums of two 16-bit samples, halved.
      const half = (k, c) => (expected[2 * k + c] + (k + 1 < frames ? expected[2 * k + 2 + c] : 0)) / 2;
      for (let k = 0; k < frames; ++k) {
        const l = left[start + 2 * k] * 32768;
        const r = right[start + 2 * k] * 32768;
        const lHalf = left[start + 2 * k + 1] * 32768;
        const rHalf = right[start + 2 * k + 1] * 32768;
        if (l !== expected[2 * k] || r !== expected[2 * k + 1] || lHalf !== half(k, 0) ||
            rHalf !== half(k, 1)) {
          if (firstMismatch < 0) firstMismatch = k;
          ++mismatches;
        }
      }
      // The frame before the song's first lies halfway to it, so it may already sound.
      let before = 0;
      for (let i = 0; i < start - 1; ++i) before = Math.max(before, Math.abs(left[i]), Math.abs(right[i]));
      return { mismatches, firstMismatch, frames, duration, ended, before, origin: last.origin };
    });
    assert.equal(result.mismatches, 0, `first differing frame ${result.firstMismatch} of ${result.frames}`);
    assert.equal(result.before, 0, 'silence before the song');
    assert.ok(result.ended, 'the player told of the end');
    assert.ok(Math.abs(result.duration - 33) < 2, `duration ${result.duration}`);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('the player pauses, resumes, seeks and tells of the end', async () => {
    const { page, errors } = await apiPage();
    const steps = await page.evaluate(async () => {
      const synth = await window.q.createQuavelox();
      const midi = await (await fetch('./fixtures/demo.mid')).arrayBuffer();
      const rate = 44100;
      const context = new OfflineAudioContext(2, 14 * rate, rate);
      const node = await synth.connect(context);
      node.connect(context.destination);
      let ended = 0;
      node.player.addEventListener('end', () => ++ended);
      const nextState = () => new Promise((resolve) => {
        node.player.addEventListener('state', () => resolve(), { once: true });
      });
      const seen = [];
      // At each time the context stops, the command, then what the player says once it has it.
      const script = [
        [0.01, async () => node.player.play(midi)],
        [2, async () => node.player.pause()],
        [4, async () => node.player.resume()],
        [5, async () => node.player.seek(30)],
        [6, async () => {}],
      ];
      for (const [time] of script) context.suspend(Math.round(time * rate / 128) * 128 / rate);
      const rendering = context.startRendering();
      for (const [time, command] of script) {
        await new Promise((resolve) => {
          context.onstatechange = () => context.state === 'suspended' && resolve();
        });
        const state = nextState();
        await command();
        if (time !== 0.01 && time !== 6) await state;
        seen.push({ time, position: node.player.position, playing: node.player.playing, ended });
        context.resume();
      }
      const buffer = await rendering;
      await new Promise((resolve) => setTimeout(resolve, 200));
      const left = buffer.getChannelData(0);
      const peak = (from, to) => {
        let p = 0;
        for (let i = Math.floor(from * rate); i < to * rate; ++i) p = Math.max(p, Math.abs(left[i]));
        return p;
      };
      return { seen, ended, duration: node.player.duration, pausedPeak: peak(3.5, 4), playingPeak: peak(1, 2) };
    });
    const at = Object.fromEntries(steps.seen.map((s) => [s.time, s]));
    const near = (a, b, what) => assert.ok(Math.abs(a - b) < 0.1, `${what}: ${a}, not ${b}`);
    near(at[2].position, 2, 'paused at');
    assert.equal(at[2].playing, false);
    near(at[4].position, at[2].position, 'position while paused');
    assert.equal(at[4].playing, true);
    near(at[5].position, 30, 'after the seek');
    near(at[6].position, 31, 'a second after the seek');
    assert.ok(steps.playingPeak > 0.01, `playing peak ${steps.playingPeak}`);
    assert.ok(steps.pausedPeak < steps.playingPeak / 100, `paused peak ${steps.pausedPeak}`);
    assert.equal(steps.ended, 1, 'one end event');
    assert.ok(steps.duration > 30 && steps.duration < 34, `duration ${steps.duration}`);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('notes sound at their pitch through the worklet at 48,000 Hz', async () => {
    const { page, errors } = await apiPage();
    // One sustained note per key on the flute (program 74), its period the first lag whose
    // autocorrelation comes within 10% of the highest (so a strong octave below fools it not).
    const pitches = await page.evaluate(async () => {
      const synth = await window.q.createQuavelox();
      const found = [];
      for (const key of [57, 69, 81]) {
        const rate = 48000;
        const context = new OfflineAudioContext(2, rate, rate);
        const node = await synth.connect(context);
        node.connect(context.destination);
        context.suspend(128 / rate);
        const rendering = context.startRendering();
        await new Promise((resolve) => {
          context.onstatechange = () => context.state === 'suspended' && resolve();
        });
        node.program(0, 73);
        node.noteOn(0, key, 110);
        await new Promise((resolve) => setTimeout(resolve, 50));
        await context.resume();
        const x = (await rendering).getChannelData(0).subarray(rate / 4);
        const at = (lag) => {
          let sum = 0;
          for (let i = 0; i + lag < x.length; ++i) sum += x[i] * x[i + lag];
          return sum;
        };
        const sums = [];
        for (let lag = 0; lag < 400; ++lag) sums.push(lag < 20 ? 0 : at(lag));
        const best = Math.max(...sums);
        let bestLag = 20;
        while (!(sums[bestLag] >= 0.9 * best && sums[bestLag] >= sums[bestLag + 1])) ++bestLag;
        // Parabolic refinement around that lag.
        const [a, b, c] = [at(bestLag - 1), at(bestLag), at(bestLag + 1)];
        const lag = bestLag + (a - c) / (2 * (a - 2 * b + c));
        found.push({ key, hz: rate / lag, energy: best });
      }
      return found;
    });
    for (const { key, hz, energy } of pitches) {
      const expected = 440 * 2 ** ((key - 69) / 12);
      assert.ok(energy > 0, `key ${key} made no sound`);
      assert.ok(Math.abs(1200 * Math.log2(hz / expected)) < 15, `key ${key}: ${hz} Hz, not ${expected}`);
    }
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('bad MIDI files give the native errors, in renderMidi and in the player', async () => {
    const header = (format, tracks, division) => Buffer.from([0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6,
      0, format, tracks >> 8, tracks & 0xff, division >> 8, division & 0xff]);
    const cases = {
      'text.mid': Buffer.from('not a song at all\n'),
      'short.mid': Buffer.from('MThd\0\0'),
      'nodivision.mid': header(1, 1, 0),
      'tracks.mid': header(1, 300, 96),
    };
    const { page, errors } = await apiPage();
    for (const [name, bytes] of Object.entries(cases)) {
      fs.writeFileSync(path.join(fixtures, name), bytes);
      const native = nativeRender(tool, path.join(fixtures, name), fixtures);
      assert.ok(native.stderr, `${name}: the native render refused nothing`);
      const expected = native.stderr.trim().split('\n')[0].replace(/^quavelox: /, '')
        .replace(`${fixtures}/`, '');
      const got = await page.evaluate(async (file) => {
        const synth = await window.q.createQuavelox();
        const midi = await (await fetch(`./fixtures/${file}`)).arrayBuffer();
        const out = {};
        try {
          synth.renderMidi(midi, { name: file });
          out.render = 'no error';
        } catch (e) {
          out.render = `${e.name}: ${e.message}`;
        }
        const context = new OfflineAudioContext(2, 128, 44100);
        const node = await synth.connect(context);
        try {
          await node.player.play(midi, { name: file });
          out.play = 'no error';
        } catch (e) {
          out.play = `${e.name}: ${e.message}`;
        }
        return out;
      }, name);
      assert.equal(got.render, `QuaveloxError: ${expected}`, name);
      assert.equal(got.play, `QuaveloxError: ${expected}`, name);
    }
    assert.deepEqual(errors, []);
    await page.close();
  });

  test('bad banks give the native errors', async () => {
    const good = path.join(distDir, 'bank');
    const table = fs.readFileSync(path.join(good, 'DLSTable.DAT'));
    const wave = fs.readFileSync(path.join(good, 'DLSWave.dat'));
    const cases = {
      empty: [Buffer.alloc(0), Buffer.alloc(0)],
      'short table': [table.subarray(0, 100), wave],
      'garbage table': [Buffer.alloc(table.length, 0xa5), wave],
      'no samples': [table, Buffer.alloc(0)],
    };
    const { page, errors } = await apiPage();
    for (const [label, [t1, w1]] of Object.entries(cases)) {
      const dir = fs.mkdtempSync(path.join(fixtures, 'bank-'));
      fs.mkdirSync(path.join(dir, 'bank'));
      fs.writeFileSync(path.join(dir, 'bank/DLSTable.DAT'), t1);
      fs.writeFileSync(path.join(dir, 'bank/DLSWave.dat'), w1);
      const native = nativeRender(tool, path.join(fixtures, 'demo.mid'), dir, ['--bank', 'bank']);
      assert.ok(native.stderr, `${label}: the native render took the bank`);
      // The tool adds where it looked for the bank; a page hands the bank over, so the reason
      // alone is compared.
      const expected = native.stderr.trim().split('\n')[0].replace(/^quavelox: /, '')
        .replace(/; looked in .*$/, '');
      const rel = path.relative(fixtures, dir);
      const got = await page.evaluate(async (where) => {
        const [table, wave] = await Promise.all(['DLSTable.DAT', 'DLSWave.dat']
          .map(async (f) => (await fetch(`./fixtures/${where}/bank/${f}`)).arrayBuffer()));
        try {
          await window.q.createQuavelox({ bank: { table, wave } });
          return 'no error';
        } catch (e) {
          return `${e.name}: ${e.message}`;
        }
      }, rel);
      assert.equal(got, `QuaveloxError: ${expected}`, label);
    }
    assert.deepEqual(errors, []);
    await page.close();
  });
});
