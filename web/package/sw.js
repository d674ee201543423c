// Keeps the player's files for visits without a network: each is fetched from the network when
// it answers (so a new build is taken at once) and from this cache when it does not.
const CACHE = 'quavelox-web-v1';
const FILES = [
  './', 'index.html', 'player.js', 'player.css', 'quavelox.js', 'quavelox-core.js',
  'quavelox-worklet.js', 'quavelox-engine.js', 'quavelox-engine.wasm', 'demo.mid',
  'bank/DLSTable.DAT', 'bank/DLSWave.dat',
];
const kept = new Set(FILES.map((f) => new URL(f, self.registration.scope).href));

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(self.clients.claim());
});

self.addEventListener('fetch', (event) => {
  const url = new URL(event.request.url);
  url.search = '';
  if (event.request.method !== 'GET' || !kept.has(url.href)) return;
  event.respondWith((async () => {
    const cache = await caches.open(CACHE);
    try {
      const response = await fetch(event.request);
      if (response.ok) await cache.put(url.href, response.clone());
      return response;
    } catch (e) {
      const cached = await cache.match(url.href);
      if (cached) return cached;
      throw e;
    }
  })());
});
