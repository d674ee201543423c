// The player page: a synthesizer for renders and downloads, and an AudioWorklet node for
// playback and the keyboard. Everything it needs is fetched when the page loads, so it goes on
// working offline.
import { createQuavelox } from './quavelox.js';

const $ = (id) => document.getElementById(id);
const status = (text) => {
  $('status').textContent = text;
};

let synth;
let context;
let node;
let song = null;  // { bytes, name }
let demo;
const meters = [];
const levels = new Float32Array(16);

function formatTime(seconds) {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

function buildChannels() {
  for (let c = 0; c < 16; ++c) {
    const cell = document.createElement('div');
    cell.className = 'channel';
    const meter = document.createElement('div');
    meter.className = 'meter';
    const bar = document.createElement('div');
    meter.append(bar);
    cell.append(meter, String(c + 1));
    $('channels').append(cell);
    meters.push(bar);
  }
}

function mixer() {
  return {
    volume: $('volume').value / 100,
    reverbGain: $('echo').value / 100,
    reverbMs: Number($('echoms').value),
  };
}

async function start() {
  buildChannels();
  buildPiano();
  const [made, demoBytes] = await Promise.all([
    createQuavelox(),
    fetch('demo.mid').then((r) => r.arrayBuffer()),
  ]);
  synth = made;
  demo = demoBytes;
  // A context now, suspended until a click where the browser wants one, so that the worklet and
  // its engine are loaded while the page is.
  context = new AudioContext({ latencyHint: 'interactive' });
  node = await synth.connect(context, mixer());
  node.connect(context.destination);
  node.player.addEventListener('state', ({ detail }) => {
    detail.activity.forEach((v, c) => {
      levels[c] = Math.max(levels[c], v / 127);
    });
    $('play').textContent = detail.playing ? 'Pause' : 'Play';
  });
  node.player.addEventListener('end', () => {
    $('play').textContent = 'Play';
    status(`${song?.name ?? 'The song'} has ended`);
  });
  wire();
  window.quaveloxPlayer = { synth, node, context };  // for the console and the page's tests
  requestAnimationFrame(draw);
  document.body.dataset.state = 'ready';
  status('Ready: open a MIDI file, drop one here, or play the demo');
}

async function load(bytes, name) {
  await context.resume();
  try {
    const duration = await node.player.play(bytes, { name });
    song = { bytes, name };
    $('name').textContent = `${name}, ${formatTime(duration)}`;
    $('play').disabled = $('seek').disabled = $('download').disabled = false;
    $('play').textContent = 'Pause';
    status(`Playing ${name}`);
  } catch (e) {
    status(e.message);
  }
}

async function openFile(file) {
  if (file) await load(await file.arrayBuffer(), file.name);
}

function wire() {
  $('file').addEventListener('change', (e) => openFile(e.target.files[0]));
  $('demo').addEventListener('click', () => load(demo, 'demo.mid'));
  document.addEventListener('dragover', (e) => {
    e.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    document.body.classList.remove('dragging');
    openFile(e.dataTransfer.files[0]);
  });
  $('play').addEventListener('click', async () => {
    await context.resume();
    if (node.player.playing) node.player.pause();
    else node.player.resume();
  });
  $('seek').addEventListener('input', (e) => {
    node.player.seek((e.target.value / 1000) * node.player.duration);
  });
  const settings = () => {
    const m = mixer();
    $('echomsValue').textContent = `${m.reverbMs} ms`;
    node.setVolume(m.volume);
    node.setEcho({ gain: m.reverbGain, ms: m.reverbMs });
  };
  for (const id of ['volume', 'echo', 'echoms']) $(id).addEventListener('input', settings);
  $('download').addEventListener('click', download);
  $('program').addEventListener('change', () => {
    node.program(0, Math.min(127, Math.max(0, $('program').value - 1)));
  });
  wireKeys();
  wireMidi();
}

function download() {
  if (!song) return;
  const rate = Number($('rate').value);
  status(`Rendering ${song.name} at ${rate} Hz…`);
  // Let the status show before the render holds the page.
  setTimeout(() => {
    try {
      const wav = synth.renderMidiToWav(song.bytes, { name: song.name, rate, ...mixer() });
      const url = URL.createObjectURL(new Blob([wav], { type: 'audio/wav' }));
      const a = document.createElement('a');
      a.href = url;
      a.download = song.name.replace(/\.(mid|midi|kar)$/i, '') + '.wav';
      a.click();
      setTimeout(() => URL.revokeObjectURL(url), 10000);
      status(`${a.download}: ${(wav.length / 1e6).toFixed(1)} MB`);
    } catch (e) {
      status(e.message);
    }
  }, 20);
}

// Computer keys as one octave and a fourth from C, on channel 1.
const KEYS = 'awsedftgyhujkolp;';
let octave = 5;
const down = new Map();

function buildPiano() {
  for (let i = 0; i < KEYS.length; ++i) {
    const key = document.createElement('div');
    if ([1, 3, 6, 8, 10].includes(i % 12)) key.className = 'black';
    $('piano').append(key);
  }
}

function showKey(index, on) {
  $('piano').children[index]?.classList.toggle('down', on);
}

function wireKeys() {
  document.addEventListener('keydown', async (e) => {
    if (e.repeat || e.target.tagName === 'INPUT' || e.ctrlKey || e.metaKey || e.altKey) return;
    const k = e.key.toLowerCase();
    if (k === 'z' || k === 'x') {
      octave = Math.max(1, Math.min(9, octave + (k === 'z' ? -1 : 1)));
      status(`Keys from C${octave - 1}`);
      return;
    }
    const index = KEYS.indexOf(k);
    if (index < 0 || down.has(k)) return;
    await context.resume();
    const note = Math.min(127, 12 * octave + index);
    down.set(k, note);
    showKey(index, true);
    node.noteOn(0, note, 100);
    levels[0] = 1;
  });
  document.addEventListener('keyup', (e) => {
    const k = e.key.toLowerCase();
    if (!down.has(k)) return;
    node.noteOff(0, down.get(k));
    down.delete(k);
    showKey(KEYS.indexOf(k), false);
  });
}

async function wireMidi() {
  if (!navigator.requestMIDIAccess) return;
  try {
    const access = await navigator.requestMIDIAccess();
    const listen = () => {
      const names = [];
      for (const input of access.inputs.values()) {
        names.push(input.name);
        input.onmidimessage = ({ data }) => {
          // Channel messages only; the engine ignores the rest.
          if (data.length < 1 || data[0] < 0x80 || data[0] >= 0xf0) return;
          context.resume();
          node.message(data[0] | ((data[1] ?? 0) << 8) | ((data[2] ?? 0) << 16));
          if ((data[0] & 0xf0) === 0x90 && data[2] > 0) levels[data[0] & 15] = data[2] / 127;
        };
      }
      $('midiin').textContent = names.length ? `(MIDI in: ${names.join(', ')})` : '(no MIDI input connected)';
    };
    access.onstatechange = listen;
    listen();
  } catch {
    $('midiin').textContent = '(Web MIDI not allowed here)';
  }
}

function draw() {
  for (let c = 0; c < 16; ++c) {
    meters[c].style.height = `${Math.round(levels[c] * 100)}%`;
    levels[c] *= 0.92;
  }
  if (node?.player.duration > 0) {
    const p = node.player.position;
    const d = node.player.duration;
    if (document.activeElement !== $('seek')) $('seek').value = String(Math.round((p / d) * 1000));
    $('time').textContent = `${formatTime(p)} / ${formatTime(d)}`;
  }
  requestAnimationFrame(draw);
}

// The files kept for visits without a network (only where the page is served, not opened as a
// file).
if ('serviceWorker' in navigator && location.protocol.startsWith('http')) {
  navigator.serviceWorker.register('sw.js').catch(() => {});
}

start().catch((e) => {
  document.body.dataset.state = 'failed';
  status(`The player could not start: ${e.message}`);
});
