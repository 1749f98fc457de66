// The wash-label scanner in Chromium: QR pictures given through its file input.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { portalAndBrowser, signedIn, until } from './harness.mjs';

const s = portalAndBrowser();

// A scanner page on the jsQR path (no built-in detector), counting order checks.
async function scannerPage(context) {
  const page = await context.newPage();
  await page.addInitScript(() => { delete window.BarcodeDetector; });
  // Page timers move only when the test moves them.
  await page.clock.install({ time: new Date('2026-03-15T10:00:00+08:00') });
  await page.clock.pauseAt(new Date('2026-03-15T10:00:01+08:00'));
  const checks = [];
  page.on('request', (r) => {
    if (r.url().includes('/api/check_order/')) checks.push(new URL(r.url()).pathname);
  });
  await page.goto('/scanner');
  return { page, checks };
}

async function scan(page, picture) {
  await page.setInputFiles('#file', picture);
  return until(async () => {
    const text = await page.textContent('#status');
    return text.includes('解析中') || text.includes('正在向主機') ? null : text;
  }, 15000, 'scan result');
}

test('an existing order number opens its pickup after the check', async () => {
  const context = await signedIn(s.browser, s.portal);
  const { page, checks } = await scannerPage(context);
  assert.equal(await scan(page, s.portal.qr('order')), '✅ 驗證成功！正在開啟取件作業...');
  assert.deepEqual(checks, ['/api/check_order/202603150001']);
  assert.equal(new URL(page.url()).pathname, '/scanner');
  await page.clock.runFor(800);
  await page.waitForURL('**/pickup/202603150001');
  await context.close();
});

test('labels that are not ours are refused, unknown numbers reported', async () => {
  const context = await signedIn(s.browser, s.portal);
  const { page, checks } = await scannerPage(context);
  const cases = [
    ['invoice', '❌ 非本系統洗標 (掃描內容: AB1234567890123...)', []],
    ['nine', '❌ 非本系統洗標 (掃描內容: 123456789...)', []],
    ['fifteen', '❌ 非本系統洗標 (掃描內容: 123456789012345...)', []],
    ['unknown', '❌ 系統查無此單號 (202603159999)！', ['/api/check_order/202603159999']],
  ];
  for (const [picture, status, asked] of cases) {
    checks.length = 0;
    assert.equal(await scan(page, s.portal.qr(picture)), status, picture);
    assert.deepEqual(checks, asked, picture);
    assert.equal(await page.isEnabled('#scan'), true, `${picture}: the button is back`);
  }
  await context.close();
});

test('without the local decoder and a built-in detector the phone is told so', async () => {
  const context = await signedIn(s.browser, s.portal);
  // The shop's computer answering as it does when the decoder file is missing.
  await context.route('**/vendor/jsQR.min.js', (route) =>
    route.fulfill({ status: 404, contentType: 'application/javascript; charset=utf-8', body: '// 未安裝離線解碼元件' }),
  );
  const outside = [];
  context.on('request', (r) => {
    if (!r.url().startsWith(s.portal.origin)) outside.push(r.url());
  });
  const { page } = await scannerPage(context);
  assert.equal(
    await scan(page, s.portal.qr('order')),
    '❌ 掃描元件載入失敗：這支手機沒有內建解碼、店內電腦也沒有解碼檔，請通知維修人員',
  );
  assert.deepEqual(outside, [], 'no script is fetched from outside the portal');
  await context.close();
});
