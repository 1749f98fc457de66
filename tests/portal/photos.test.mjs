// The photo page, the photo channel's page and the stock count in Chromium.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { portalAndBrowser, signedIn, until } from './harness.mjs';

const s = portalAndBrowser();

// A 1 x 1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==',
  'base64',
);
const photo = (name) => ({ name, mimeType: 'image/png', buffer: PNG });

test('picks accumulate, a thumbnail drops by its ×, and the rest go up', async () => {
  const context = await signedIn(s.browser, s.portal);
  const page = await context.newPage();
  await page.goto('/photo/202603150001');
  assert.equal(await page.textContent('#up'), '請先選擇照片');
  assert.equal(await page.isDisabled('#up'), true);

  await page.setInputFiles('#pick', [photo('a.png'), photo('b.png')]);
  await page.setInputFiles('#pick', [photo('c.png')]);
  assert.equal(await page.locator('#thumbs .th').count(), 3);
  assert.equal(await page.textContent('#up'), '上傳 3 張');
  await page.locator('#thumbs .th .x').nth(1).click();
  assert.equal(await page.locator('#thumbs .th').count(), 2);
  assert.equal(await page.textContent('#up'), '上傳 2 張');

  const alerts = [];
  page.on('dialog', (d) => {
    alerts.push(d.message());
    d.accept();
  });
  await page.click('#up');
  await until(() => alerts.length > 0, 15000, 'upload alert');
  assert.equal(alerts[0], '✅ 已上傳 2 張');
  await page.waitForLoadState('load');
  await until(
    async () => (await page.locator('.muted', { hasText: '已存 2 張' }).count()) === 1,
    15000,
    'reloaded page',
  );
  await context.close();
});

test('the photo channel page says in red when the computer stored fewer than were sent', async () => {
  const url = await s.portal.startChannel();
  const context = await s.browser.newContext();
  const page = await context.newPage();
  await page.goto(url);
  await page.setInputFiles('#pick', [
    photo('a.png'),
    { name: 'b.png', mimeType: 'image/png', buffer: Buffer.from('not a picture') },
    photo('c.png'),
  ]);
  assert.equal(await page.textContent('#send'), '上傳 3 張');
  await page.click('#send');
  await until(async () => (await page.textContent('#msg')) !== '', 15000, 'upload answer');
  assert.equal(await page.textContent('#msg'), '⚠️ 已存入 2 / 3 張,請重拍未存入的');
  assert.equal(await page.$eval('#msg', (m) => getComputedStyle(m).color), 'rgb(211, 47, 47)');
  await context.close();
});

test('the count stepper never goes below 0', async () => {
  const context = await signedIn(s.browser, s.portal);
  const page = await context.newPage();
  await page.goto('/inventory');
  const card = page.locator('.card.row').first();
  const field = card.locator('input');
  const start = Number(await field.inputValue());
  for (let i = 0; i <= start + 2; ++i) await card.locator('button', { hasText: '-' }).click();
  assert.equal(await field.inputValue(), '0');
  await card.locator('button', { hasText: '+' }).click();
  assert.equal(await field.inputValue(), '1');
  await field.fill('-7');
  await field.blur();
  assert.equal(await field.inputValue(), '0');
  await field.fill('');
  await field.blur();
  assert.equal(await field.inputValue(), '0');

  await page.click('#go');
  await until(async () => (await page.textContent('#go')).includes('完成'), 15000, 'count answer');
  assert.equal(await page.textContent('#go'), '✅ 完成！返回首頁...');
  await context.close();
});
