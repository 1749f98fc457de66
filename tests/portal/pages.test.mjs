// The phone pages under the portal's Content-Security-Policy in Chromium: the
// policy on every answer, and each control that once ran an inline handler
// still doing its job. The harness fails the file on any blocked script.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { portalAndBrowser, signedIn, until } from './harness.mjs';

const s = portalAndBrowser();

const POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; " +
  "object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'self'";

// A 1 x 1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==',
  'base64',
);
const photos = (n) => Array.from({ length: n }, (_, i) => ({ name: `p${i}.png`, mimeType: 'image/png', buffer: PNG }));

// Picks files through the page's own camera button, as a phone would.
async function pick(page, button, files) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(button)]);
  await chooser.setFiles(files);
}

// The POSTs a page sends to `path`.
function posts(page, path) {
  const seen = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && new URL(r.url()).pathname === path) seen.push(r);
  });
  return seen;
}

function dialogs(page, answer) {
  const seen = [];
  page.on('dialog', (d) => {
    seen.push(d.message());
    return answer(d);
  });
  return seen;
}

test('every page and refusal carries the policy, and the pages run under it', async () => {
  const context = await signedIn(s.browser, s.portal);
  const page = await context.newPage();
  const pages = [
    '/', '/scanner', '/dashboard', '/pending', '/stock', '/customer?q=王', '/customer/new',
    '/customer/00001/edit', '/customer/00001/orders', '/pickup/202603150001', '/order/202603150001/edit',
    '/upload', '/photo_pick', '/photo/202603150001', '/inventory', '/neworder', '/report', '/topup?q=陳',
    '/topup/00001', '/o/202603150001', '/install',
  ];
  for (const path of pages) {
    const res = await page.goto(path);
    assert.equal(res.status(), 200, path);
    assert.equal(res.headers()['content-security-policy'], POLICY, path);
    await page.waitForLoadState('load');
  }
  assert.equal(await page.locator('script:not([src])').count(), 0, 'no inline script on the last page');

  const outside = await s.browser.newContext({ baseURL: s.portal.origin, ignoreHTTPSErrors: true });
  for (const [path, status] of [['/', 302], ['/api/no_data', 401], ['/js/neworder.js', 302], ['/js/pwa.js', 200]]) {
    const res = await outside.request.get(path, { maxRedirects: 0 });
    assert.equal(res.status(), status, path);
    assert.equal(res.headers()['content-security-policy'], POLICY, path);
  }
  const missing = await page.goto('/js/nothing.js');
  assert.equal(missing.status(), 404);
  assert.equal(missing.headers()['content-security-policy'], POLICY);
  await outside.close();
  assert.deepEqual(context.cspViolations, []);
  await context.close();
});

test('a tag chip of the customer form adds its tag once, quotes and all', async () => {
  const context = await signedIn(s.browser, s.portal);
  const page = await context.newPage();
  await page.goto('/customer/new');
  await page.click('.tag:has-text("常客")');
  await page.click('.tag:has-text("常客")');
  await page.click('.tag:has-text("VIP")');
  assert.equal(await page.inputValue('#f_tags'), '常客\'",VIP');
  await context.close();
});

test('deleting a customer or voiding a paid order asks first, in the shop\'s own words', async () => {
  const context = await signedIn(s.browser, s.portal);
  const page = await context.newPage();
  const deletes = posts(page, '/customer/00002/delete');
  let answer = (d) => d.dismiss();
  const asked = dialogs(page, (d) => answer(d));
  await page.goto('/customer?q=王');
  await page.click('button:has-text("刪除")');
  await until(() => asked.length === 1, 5000, 'question');
  assert.equal(asked[0], '確定刪除顧客「王\'"<i>x</i>」?');
  assert.equal(deletes.length, 0, 'a dismissed question sends nothing');

  const voids = posts(page, '/order/202603150002/delete');
  await page.goto('/pickup/202603150002');
  await page.click('button:has-text("作廢/刪除")');
  await until(() => asked.length === 2, 5000, 'second question');
  assert.equal(asked[1], '⚠️ 此單已以「現金」收款 $300，作廢不會退款，收款紀錄仍留在帳上。確定作廢?');
  assert.equal(voids.length, 0);

  answer = (d) => d.accept();
  await page.goto('/customer?q=王');
  await Promise.all([page.waitForURL('**/customer/00002/delete'), page.click('button:has-text("刪除")')]);
  assert.equal(deletes.length, 1);
  await page.goto('/customer?q=王');
  assert.match(await page.textContent('.wrap'), /查無符合的顧客/);
  await context.close();
});

test('a pickup refused because the order moved says it is not done and leads back to the order', async () => {
  const context = await signedIn(s.browser, s.portal);
  const page = await context.newPage();
  await page.goto('/pickup/202603150001');
  // The order as the page showed it no longer stands: the desk changed it meanwhile.
  await page.locator('input[name="seen"]').evaluate((e) => {
    e.value = `${e.value}|moved`;
  });
  await Promise.all([page.waitForEvent('load'), page.click('button:has-text("確認取件")')]);
  assert.equal(await page.title(), '取件未完成');
  assert.equal(await page.textContent('h1'), '取件未完成');
  assert.equal(await page.textContent('.wrap .red'), '處理失敗,請重試(未變更)');
  assert.doesNotMatch(await page.textContent('body'), /取件完成/);
  await Promise.all([page.waitForEvent('load'), page.click('a:has-text("返回取件頁 ▸")')]);
  assert.equal(new URL(page.url()).pathname, '/pickup/202603150001');
  assert.equal(await page.textContent('h1'), '確認取件');
  assert.equal(await page.locator('button:has-text("確認取件")').count(), 1);
  assert.deepEqual(context.cspViolations, []);
  await context.close();
});

test('the top-up bonus follows the amount typed', async () => {
  const context = await signedIn(s.browser, s.portal);
  const page = await context.newPage();
  await page.goto('/topup/00001');
  for (const [real, bonus] of [['2500', '200'], ['999', '0'], ['', '0']]) {
    await page.fill('#real', real);
    assert.equal(await page.inputValue('#bonus'), bonus, real);
  }
  await context.close();
});

test('the photo page takes 31 picks through its camera button and sends them in two requests', async () => {
  const context = await signedIn(s.browser, s.portal);
  const page = await context.newPage();
  const sent = posts(page, '/photo/202603150001');
  const alerts = dialogs(page, (d) => d.accept());
  await page.goto('/photo/202603150001');
  await pick(page, '#shot', photos(31));
  assert.equal(await page.locator('#thumbs .th').count(), 31);
  assert.equal(await page.textContent('#up'), '上傳 31 張');
  await page.click('#up');
  await until(() => alerts.length > 0, 15000, 'upload alert');
  assert.equal(alerts[0], '✅ 已上傳 31 張');
  assert.equal(sent.length, 2);
  await until(
    async () => (await page.locator('.muted', { hasText: '已存 31 張' }).count()) === 1,
    15000,
    'reloaded page',
  );
  await context.close();
});

test('the workspace upload takes its picks through its camera button and sends 31 in two requests', async () => {
  await s.portal.openWorkspace();
  const context = await signedIn(s.browser, s.portal);
  const page = await context.newPage();
  const sent = posts(page, '/upload');
  await page.clock.install();
  await page.goto('/upload');
  await pick(page, '#shot', photos(31));
  assert.equal(await page.textContent('#up'), '2. 確認上傳 (31張)');
  await page.locator('#thumbs .th .x').first().click();
  assert.equal(await page.textContent('#up'), '2. 確認上傳 (30張)');
  await pick(page, '#shot', photos(1));
  await page.click('#up');
  await until(async () => (await page.textContent('#msg')) !== '', 15000, 'upload answer');
  assert.equal(await page.textContent('#msg'), '✅ 上傳成功！請看電腦畫面。');
  assert.equal(sent.length, 2);
  await page.clock.runFor(2000);
  await page.waitForURL((u) => new URL(u).pathname === '/');
  await context.close();
});

test('the photo channel page runs its one script under its hash and sends 31 in two requests', async () => {
  const url = await s.portal.startChannel();
  const context = await s.browser.newContext();
  const page = await context.newPage();
  const sent = posts(page, new URL(url).pathname);
  const res = await page.goto(url);
  assert.match(res.headers()['content-security-policy'], /^default-src 'self'; script-src 'sha256-[A-Za-z0-9+/]+=*'; /);
  assert.match(res.headers()['content-security-policy'], /object-src 'none'; base-uri 'none'; frame-ancestors 'none'/);
  assert.equal(await page.textContent('#send'), '請先拍照');
  await pick(page, '#shot', photos(31));
  assert.equal(await page.textContent('#send'), '上傳 31 張');
  await page.click('#send');
  await until(async () => (await page.textContent('#msg')) !== '', 15000, 'upload answer');
  assert.equal(await page.textContent('#msg'), '✅ 已送出 31 張到電腦,可以繼續拍下一件。');
  assert.equal(sent.length, 2);
  assert.equal(await page.textContent('#send'), '請先拍照');
  await context.close();
});
