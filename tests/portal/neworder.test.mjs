// The phone's new-order page in Chromium, against a seeded portal.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { portalAndBrowser, signedIn, until } from './harness.mjs';

const s = portalAndBrowser();
const JPEG = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 4, 0x78, 0x78, 0xff, 0xc0, 0, 0x11, 8, 0, 16, 0, 16, ...Array(12).fill(0)]);

// The page open, a number reserved and the catalogue drawn; `calls` lists the API paths asked.
async function openPage(options = {}) {
  const context = await signedIn(s.browser, s.portal, { timezoneId: 'Asia/Taipei', ...options });
  const page = await context.newPage();
  const calls = [];
  page.on('request', (r) => calls.push(new URL(r.url()).pathname));
  const dialogs = [];
  page.on('dialog', (d) => {
    dialogs.push(d.message());
    d.accept();
  });
  await page.goto('/neworder');
  await until(async () => /^\d{12}$/.test(await page.textContent('#oid')), 15000, 'reserved number');
  await page.waitForSelector('#tiles .tile');
  return { context, page, calls, dialogs };
}

async function chooseCustomer(page, q) {
  await page.fill('#q', q);
  await page.click('#hits .hit');
  await until(async () => (await page.textContent('#cust')).includes('✅'), 5000, 'customer chosen');
}

const tile = (page, name) => page.click(`#tiles .tile:has-text("${name}")`);
const groups = (page) => page.locator('#list .grp');
const total = (page) => page.textContent('#total');

async function photoOf(page, pieceButton) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), pieceButton.click()]);
  await chooser.setFiles({ name: 'a.jpg', mimeType: 'image/jpeg', buffer: JPEG });
}

test('a whole order with two pieces, a colour and a piece photo', async () => {
  const { context, page } = await openPage();
  const oid = await page.textContent('#oid');
  await chooseCustomer(page, '陳');
  await tile(page, '襯衫');
  await tile(page, '西裝');
  await page.click('#sheet .chip:has-text("乾洗")');
  assert.equal(await groups(page).count(), 2);
  // Expand the shirt, give it a colour and a photo.
  await page.click('#list .grp >> nth=0 >> [data-act=toggle]');
  await page.click('#list .piece .lbl');
  await page.click('#sheet [data-color-i]:has-text("深藍")');
  await page.click('#sheet #done');
  await until(async () => (await page.textContent('#list')).includes('深藍'), 5000, 'colour shown');
  await photoOf(page, page.locator('#list .piece [data-act=cam]'));
  await until(async () => (await page.textContent('#list')).includes('📷 1/1'), 10000, 'photo counted');
  await until(async () => (await total(page)) === '總額: $500', 10000, 'quote');
  await page.click('#submit');
  await page.waitForSelector('#done');
  const done = await page.textContent('.wrap');
  assert.ok(done.includes('訂單已建立') && done.includes(oid), done);
  await page.click('a:has-text("查看收據明細")');
  const receipt = await page.textContent('body');
  assert.ok(receipt.includes('襯衫') && receipt.includes('深藍') && receipt.includes('西裝'), receipt);
  await context.close();
});

test('two runs of one item stay two groups and a colour edit of the first leaves the second', async () => {
  const { context, page } = await openPage();
  await tile(page, '襯衫');
  await tile(page, '西裝');
  await page.click('#sheet .chip:has-text("水洗")');
  await tile(page, '襯衫');
  assert.equal(await groups(page).count(), 3);
  await page.click('#list .grp >> nth=0 >> [data-act=gedit]');
  assert.ok((await page.textContent('#sheet')).includes('襯衫 ×1：整組顏色 / 花色'));
  await page.click('#sheet [data-color-i]:has-text("紅色")');
  await page.click('#sheet #done');
  assert.equal(await groups(page).nth(0).locator('.sw').textContent(), '紅色');
  assert.equal(await groups(page).nth(2).locator('.sw').textContent(), '標色');
  await context.close();
});

test('removing a piece with photos deletes them; one without makes no call', async () => {
  const { context, page, calls } = await openPage();
  await tile(page, '襯衫');
  await page.click('#list .grp >> nth=0 >> [data-act=plus]');
  await page.click('#list .grp >> nth=0 >> [data-act=toggle]');
  await photoOf(page, page.locator('#list .piece >> nth=0 >> [data-act=cam]'));
  await until(async () => (await page.textContent('#list')).includes('📷 1/2'), 10000, 'photo counted');
  // The removal asks for a new quote; a delete call would have gone out before it.
  const quotes = calls.filter((c) => c === '/api/no_quote').length;
  await page.click('#list .piece >> nth=1 >> [data-act=pdel]');
  await until(() => calls.filter((c) => c === '/api/no_quote').length > quotes, 5000, 'quote after removal');
  assert.equal(calls.filter((c) => c === '/api/no_piece_photo_del').length, 0);
  await page.click('#list .piece >> nth=0 >> [data-act=pdel]');
  await until(() => calls.includes('/api/no_piece_photo_del'), 5000, 'delete call');
  await context.close();
});

test('an aborted quote shows the estimate and the next change asks again', async () => {
  const { context, page } = await openPage();
  await page.route('**/api/no_quote', (route) => route.abort());
  await tile(page, '襯衫');
  await until(async () => (await total(page)) === '總額(估): $100', 5000, 'estimate');
  await page.unroute('**/api/no_quote');
  await tile(page, '襯衫');
  await until(async () => (await total(page)) === '總額: $200', 5000, 'quote again');
  await context.close();
});

test('a refused submit keeps the list, the customer and the number', async () => {
  const { context, page, dialogs } = await openPage();
  const oid = await page.textContent('#oid');
  await chooseCustomer(page, '陳');
  await tile(page, '襯衫');
  await tile(page, '襯衫');
  await page.check('input[name=pay][value=sv]');
  await page.click('#submit');
  await until(() => dialogs.length > 0, 10000, 'refusal');
  assert.equal(dialogs[0], '儲值餘額不足 (餘額 $50，需 $200)');
  await until(async () => !(await page.isDisabled('#submit')), 5000, 'button back');
  assert.equal(await page.textContent('#submit'), '🧺 建立訂單');
  assert.equal(await page.textContent('#oid'), oid);
  assert.ok((await page.textContent('#cust')).includes('陳大文'));
  assert.equal(await groups(page).count(), 1);
  await context.close();
});

test('opened at 01:00 with three turnaround days, the pickup date is three days ahead', async () => {
  const context = await signedIn(s.browser, s.portal, { timezoneId: 'Asia/Taipei' });
  const page = await context.newPage();
  await page.clock.setFixedTime(new Date('2026-03-20T01:00:00+08:00'));
  await page.goto('/neworder');
  await until(async () => (await page.inputValue('#edate')) !== '', 15000, 'expected date');
  assert.equal(await page.inputValue('#edate'), '2026-03-23');
  await context.close();
});

test('a submit whose answer was lost is sent again with its form\'s id and shows the one order saved', async () => {
  // The test reads the portal's answer itself, outside the browser's trust store.
  const { context, page, dialogs } = await openPage({ ignoreHTTPSErrors: true });
  await chooseCustomer(page, '陳');
  await tile(page, '襯衫');
  const bodies = [];
  let saved = null;
  await page.route('**/api/no_submit', async (route) => {
    bodies.push(route.request().postDataJSON());
    if (saved) return route.continue();
    // The order is saved, but its answer never reaches the phone.
    saved = await (await route.fetch()).json();
    return route.abort();
  });
  await page.click('#submit');
  await until(() => dialogs.length > 0, 10000, 'failure shown');
  assert.equal(dialogs[0], '建單失敗');
  assert.equal(saved.ok, true);
  await until(async () => !(await page.isDisabled('#submit')), 5000, 'button back');
  await page.click('#submit');
  await page.waitForSelector('#done');
  assert.ok((await page.textContent('.wrap')).includes(saved.oid));
  assert.equal(bodies.length, 2);
  assert.match(bodies[0].request_id, /^[0-9a-f]{32}$/);
  assert.equal(bodies[1].request_id, bodies[0].request_id);

  // A new form is a new order.
  await page.click('a:has-text("再開一單")');
  await until(async () => /^\d{12}$/.test(await page.textContent('#oid')), 15000, 'reserved number');
  await page.waitForSelector('#tiles .tile');
  await chooseCustomer(page, '陳');
  await tile(page, '襯衫');
  await page.click('#submit');
  await page.waitForSelector('#done');
  assert.ok(!(await page.textContent('.wrap')).includes(saved.oid));
  assert.notEqual(bodies[2].request_id, bodies[0].request_id);
  await context.close();
});

test('a piece photo refused because another phone\'s order took the number goes under a new one', async () => {
  const { context, page, calls, dialogs } = await openPage();
  const oid = await page.textContent('#oid');
  await chooseCustomer(page, '陳');
  await tile(page, '襯衫');
  // Another phone, given the same number, submits first.
  const other = await page.evaluate(async (n) => {
    const r = await fetch('/api/no_submit', {
      method: 'POST', credentials: 'same-origin', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ cust_id: '00001', items: [{ name: '西裝', price: 300, uid: '0123456789' }], oid: n }),
    });
    return r.json();
  }, oid);
  assert.equal(other.oid, oid);
  await page.click('#list .grp >> nth=0 >> [data-act=toggle]');
  await photoOf(page, page.locator('#list .piece [data-act=cam]'));
  await until(async () => (await page.textContent('#list')).includes('📷 1/1'), 10000, 'photo counted');
  assert.equal(calls.filter((c) => c === '/api/no_reserve_oid').length, 2);
  const fresh = await page.textContent('#oid');
  assert.notEqual(fresh, oid);
  assert.deepEqual(dialogs, []);
  await page.click('#submit');
  await page.waitForSelector('#done');
  assert.ok((await page.textContent('.wrap')).includes(fresh));
  await context.close();
});
