// Speed and size of the WebAssembly engine against js-synthesizer (FluidSynth in WebAssembly) and
// spessasynth (JavaScript), in the same headless chromium, on the demo and the dense song:
// offline render time (median of --runs, after one warm-up) and the first sound's delay after
// play in a real AudioContext. The peers play Debian's TimGM6mb SoundFont, which the default bank
// is imported from.
//   node web/bench/bench.mjs [--runs N]     (after make web and npm ci in web/)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

import { distDir, serve, sourceDir, startChromium } from '../tests/harness.mjs';

const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 5;
const font = process.env.QUAVELOX_SF2 ?? '/usr/share/sounds/sf2/TimGM6mb.sf2';
const songs = fs.mkdtempSync(path.join(os.tmpdir(), 'quavelox-bench-'));
fs.copyFileSync(path.join(sourceDir, 'examples/demo.mid'), path.join(songs, 'demo.mid'));
execFileSync('/usr/bin/python3', [path.join(sourceDir, 'examples/make_dense_mid.py'), path.join(songs, 'dense.mid')]);
fs.copyFileSync(font, path.join(songs, 'font.sf2'));

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const gz = (files) => zlib.gzipSync(Buffer.concat(files.map((f) => fs.readFileSync(path.join(distDir, f)))),
  { level: 9 }).length;
const engineFiles = ['quavelox-engine.wasm', 'quavelox-engine.js', 'quavelox-core.js', 'quavelox.js',
  'quavelox-worklet.js'];
const peers = path.join(sourceDir, 'web/node_modules');
const peerSize = {
  'js-synthesizer': zlib.gzipSync(Buffer.concat(['js-synthesizer/externals/libfluidsynth-2.4.6.js',
    'js-synthesizer/dist/js-synthesizer.min.js', 'js-synthesizer/dist/js-synthesizer.worklet.min.js']
    .map((f) => fs.readFileSync(path.join(peers, f)))), { level: 9 }).length,
  spessasynth: zlib.gzipSync(Buffer.concat(['spessasynth_core/dist/index.js', 'spessasynth_lib/dist/index.js',
    'spessasynth_lib/dist/spessasynth_processor.min.js'].map((f) => fs.readFileSync(path.join(peers, f)))),
  { level: 9 }).length,
};

const chromium = await startChromium();
if (chromium.skip) {
  console.log(`bench: ${chromium.skip}`);
  process.exit(1);
}
const server = await serve({ '/': distDir, '/peers/': peers, '/songs/': songs,
  '/bench/': path.join(sourceDir, 'web/bench') });
const page = await chromium.browser.newPage();
page.on('pageerror', (e) => console.error(`page: ${e}`));
await page.goto(`${server.url}bench/bench.html`);
await page.waitForFunction(() => window.benchReady === true);
console.log(`chromium ${await chromium.browser.version()}, ${runs} runs each, median`);

const results = {};
for (const synth of ['quavelox', 'jsSynthesizer', 'spessasynth']) {
  const out = await page.evaluate(async (name, n) => {
    const b = window.bench[name];
    const sf2 = await window.bench.bytes('/songs/font.sf2');
    const t0 = performance.now();
    await b.load(sf2);
    const load = performance.now() - t0;
    const result = { load };
    for (const song of ['demo', 'dense']) {
      const midi = await window.bench.bytes(`/songs/${song}.mid`);
      await b.renderOffline(midi);  // warm-up
      const times = [];
      let frames = 0;
      for (let i = 0; i < n; ++i) {
        const s = performance.now();
        frames = await b.renderOffline(midi);
        times.push(performance.now() - s);
      }
      result[song] = { times, frames };
    }
    const midi = await window.bench.bytes('/songs/demo.mid');
    result.firstSound = [];
    for (let i = 0; i < n; ++i) result.firstSound.push(await b.firstSound(midi));
    return result;
  }, synth, runs);
  results[synth] = out;
  const line = (song) => `${song} ${median(out[song].times).toFixed(1)} ms for ` +
    `${(out[song].frames / 22050).toFixed(1)} s (${(out[song].frames / 22050 / (median(out[song].times) / 1000)).toFixed(0)}x real time)`;
  console.log(`${synth.padEnd(14)} load ${out.load.toFixed(1)} ms; ${line('demo')}; ${line('dense')}; ` +
    `first sound after play ${median(out.firstSound).toFixed(1)} ms ` +
    `(${out.firstSound.map((x) => x.toFixed(1)).join(', ')})`);
}
for (const peer of ['jsSynthesizer', 'spessasynth']) {
  for (const song of ['demo', 'dense']) {
    const ratio = median(results[peer][song].times) / median(results.quavelox[song].times);
    console.log(`quavelox vs ${peer} on ${song}: ${ratio.toFixed(1)}x faster offline`);
  }
}
console.log(`size, gzip -9: quavelox engine .wasm+.js ${gz(engineFiles)} bytes ` +
  `(bank aside: ${gz(['bank/DLSTable.DAT'])} + ${gz(['bank/DLSWave.dat'])} bytes); ` +
  `js-synthesizer ${peerSize['js-synthesizer']} bytes; spessasynth ${peerSize.spessasynth} bytes`);
await page.close();
await chromium.close();
await server.close();
fs.rmSync(songs, { recursive: true, force: true });
