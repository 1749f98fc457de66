self.addEventListener('install', (e) => {
  self.skipWaiting();
  e.waitUntil(caches.open(CACHE).then((c) => c.addAll(SHELL)).catch(() => {}));
});
self.addEventListener('activate', (e) => {
  e.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((k) => k !== CACHE).map((k) => caches.delete(k))))
    .then(() => self.clients.claim()));
});
// Only the shell is cached: orders and money always come from the shop's computer.
self.addEventListener('fetch', (e) => {
  const req = e.request;
  if (req.method !== 'GET') return;
  const url = new URL(req.url);
  if (url.origin === self.location.origin && SHELL.includes(url.pathname)) {
    e.respondWith(caches.match(req, {ignoreSearch: true}).then((hit) => hit || fetch(req)));
    return;
  }
  e.respondWith(fetch(req).catch(() => new Response(OFFLINE, {
    headers: {'Content-Type': 'text/html; charset=utf-8'}})));
});
