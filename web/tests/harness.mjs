// What the browser tests share: the package and fixture files served on a local port by a server
// of the test's own, and Debian's chromium, headless, started and stopped by the test through
// puppeteer-core (which never downloads a browser).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const here = path.dirname(new URL(import.meta.url).pathname);
export const sourceDir = path.resolve(here, '../..');
export const distDir = process.env.QUAVELOX_WEB_DIST ?? path.join(sourceDir, 'dist/quavelox-web');

const types = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.wasm': 'application/wasm',
  '.json': 'application/json',
};

// Serves `roots` ({ '/': dir, '/fixtures/': dir }) on 127.0.0.1; resolves with the base URL and
// a close function.
export async function serve(roots) {
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://localhost');
    const prefix = Object.keys(roots).filter((p) => url.pathname.startsWith(p))
      .sort((a, b) => b.length - a.length)[0];
    const relative = decodeURIComponent(url.pathname.slice(prefix.length)) || 'index.html';
    const file = path.join(roots[prefix], relative);
    if (!file.startsWith(roots[prefix]) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}

// The chromium on PATH, or CHROMIUM; null when there is none.
export function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  return null;
}

// Headless chromium with a fresh profile, its background connections off (this machine's
// network is closed); --no-sandbox only as root, where chromium won't start without it.
// Resolves with { browser, close } or with { skip: reason } when chromium cannot start.
export async function startChromium() {
  const executablePath = findChromium();
  if (!executablePath) return { skip: 'no chromium on PATH (scripts/setup-web installs it)' };
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'quavelox-chromium-'));
  const args = [
    '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  let browser;
  try {
    browser = await puppeteer.launch({ executablePath, headless: true, args, userDataDir: profile });
  } catch (e) {
    fs.rmSync(profile, { recursive: true, force: true });
    return { skip: `chromium could not start: ${String(e.message).split('\n')[0]}` };
  }
  return {
    browser,
    close: async () => {
      await browser.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A page on `url` that records console errors and uncaught exceptions.
export async function openPage(browser, url) {
  const page = await browser.newPage();
  const errors = [];
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(url, { waitUntil: 'load' });
  return { page, errors };
}

// The native tool's render of `song` (a WAV file's bytes), and its stderr for a failing one.
export function nativeRender(tool, song, outDir, extra = []) {
  const out = path.join(outDir, `${path.basename(song)}.wav`);
  try {
    execFileSync(tool, ['render', song, '-o', out, '-q', ...extra], { cwd: outDir, stdio: 'pipe' });
    return { wav: out };
  } catch (e) {
    return { stderr: e.stderr.toString() };
  }
}
