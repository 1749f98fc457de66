// The installable web app in Chromium: the service worker and the install guide.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { portalAndBrowser, signedIn, until } from './harness.mjs';

const SHELL = ['/install', '/icon-180.png', '/icon-192.png', '/icon-512.png', '/js/pwa.js', '/js/install.js'];
const IPHONE_SAFARI =
  'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) ' +
  'Version/17.0 Mobile/15E148 Safari/604.1';
const IPHONE_CHROME =
  'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) ' +
  'CriOS/120.0.6099.119 Mobile/15E148 Safari/604.1';
const CARDS = ['card-done', 'card-android', 'card-android-manual', 'card-ios', 'card-ios-other'];

const s = portalAndBrowser();

async function visibleCards(page) {
  const shown = [];
  for (const id of CARDS) if (await page.locator(`#${id}`).isVisible()) shown.push(id);
  return shown;
}

test('install page shows the card for each kind of phone', async () => {
  const cases = [
    { what: 'iPhone Safari', options: { userAgent: IPHONE_SAFARI }, cards: ['card-ios'] },
    { what: 'iPhone Chrome', options: { userAgent: IPHONE_CHROME }, cards: ['card-ios-other'] },
    {
      what: 'opened from the home screen',
      init: () => Object.defineProperty(navigator, 'standalone', { value: true }),
      cards: ['card-done'],
    },
  ];
  for (const c of cases) {
    const context = await s.browser.newContext({ baseURL: s.portal.origin, ...(c.options ?? {}) });
    const page = await context.newPage();
    if (c.init) await page.addInitScript(c.init);
    await page.goto('/install');
    assert.deepEqual(await visibleCards(page), c.cards, c.what);
    await context.close();
  }
});

test('android: an install offer shows the button, none within 1200 ms shows the menu steps', async () => {
  const context = await s.browser.newContext({ baseURL: s.portal.origin });
  const page = await context.newPage();
  // Page timers move only when the test moves them.
  await page.clock.install({ time: new Date('2026-03-15T10:00:00+08:00') });
  await page.clock.pauseAt(new Date('2026-03-15T10:00:01+08:00'));
  await page.goto('/install');
  await page.clock.runFor(1199);
  assert.deepEqual(await visibleCards(page), []);
  await page.clock.runFor(1);
  assert.deepEqual(await visibleCards(page), ['card-android-manual']);

  // A late offer still replaces the menu steps; accepting it shows the done card.
  await page.evaluate(() => {
    const e = new Event('beforeinstallprompt', { cancelable: true });
    e.prompt = () => { window.__prompted = (window.__prompted || 0) + 1; };
    e.userChoice = Promise.resolve({ outcome: 'accepted' });
    window.dispatchEvent(e);
    window.__suppressed = e.defaultPrevented;
  });
  assert.deepEqual(await visibleCards(page), ['card-android']);
  assert.equal(await page.evaluate(() => window.__suppressed), true);
  await page.click('#btn-install');
  await until(async () => (await visibleCards(page)).join() === 'card-done', 5000, 'done card');
  await page.click('#btn-install', { force: true }).catch(() => {});
  assert.equal(await page.evaluate(() => window.__prompted), 1, 'the offer is used once');
  await context.close();
});

test('service worker caches the shell, answers offline and never caches writes', async () => {
  const context = await signedIn(s.browser, s.portal);
  const page = await context.newPage();
  // An origin page without the head tags, to leave a cache of an older name behind.
  await page.goto('/api/check_order/202603150001');
  await page.evaluate(async () => {
    const old = await caches.open('twk-shell-v0');
    await old.put('/old', new Response('old'));
  });
  await page.goto('/dashboard');
  await page.evaluate(() => navigator.serviceWorker.ready);
  await until(() => page.evaluate(() => !!navigator.serviceWorker.controller), 15000, 'worker in control');
  const cached = await until(
    () =>
      page.evaluate(async () => {
        const names = await caches.keys();
        if (names.length !== 1) return null;
        const c = await caches.open(names[0]);
        const urls = (await c.keys()).map((r) => new URL(r.url).pathname).sort();
        return { names, urls };
      }),
    15000,
    'shell cached',
  );
  assert.deepEqual(cached.names, ['twk-shell-v1']);
  assert.deepEqual(cached.urls, [...SHELL].sort());

  await s.portal.stopServing();
  await page.goto('/pending');
  assert.equal(await page.title(), '連不上店裡的電腦');
  assert.match(await page.textContent('body'), /同一個 Wi-Fi/);
  // The shell still opens from the cache.
  const icon = await page.evaluate(async () => (await fetch('/icon-192.png')).status);
  assert.equal(icon, 200);
  const post = await page.evaluate(async () => {
    try {
      await fetch('/customer/new', { method: 'POST', body: 'name=x' });
      return 'answered';
    } catch (e) {
      return 'network error';
    }
  });
  assert.equal(post, 'network error');
  await context.close();
});
