// The phone-page harness: starts the portal host (a seeded store on a fresh
// data folder, a test-CA certificate) and Debian's Chromium trusting that CA
// through an NSS database of its own.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

function withDeadline(promise, ms, what) {
  let timer;
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
  });
  return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
}

export async function startPortal() {
  const host = process.env.TW_PORTAL_HOST;
  if (!host) throw new Error('TW_PORTAL_HOST names the portal host program');
  const child = spawn(host, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  // The host's log lines go to the same output; they are passed over.
  const expect = (prefix, ms) =>
    withDeadline(
      (async () => {
        for (;;) {
          const next = await lines.next();
          if (next.done) throw new Error(`portal host ended before ${prefix}`);
          if (next.value.startsWith(prefix)) return next.value;
        }
      })(),
      ms,
      `portal host ${prefix}`,
    );
  const [, port, token, dir] = (await expect('READY', 120000)).split(' ');
  return {
    origin: `https://127.0.0.1:${port}`,
    token,
    dir,
    caPem: path.join(dir, 'ca.pem'),
    qr: (name) => path.join(dir, 'qr', `${name}.png`),
    // Turns the portal off, as the shop's computer going away.
    async stopServing() {
      child.stdin.write('stop\n');
      await expect('STOPPED', 30000);
    },
    // Opens the desk's photo workspace on order 202603150001.
    async openWorkspace() {
      child.stdin.write('workspace\n');
      await expect('WORKSPACE', 30000);
    },
    // Starts the photo channel; its upload address for order 202603150001.
    async startChannel() {
      child.stdin.write('channel\n');
      return (await expect('CHANNEL ', 30000)).slice('CHANNEL '.length);
    },
    async close() {
      child.stdin.end();
      const { code, signal } = await withDeadline(exited, 60000, 'portal host exit');
      if (code !== 0) throw new Error(`portal host ended with ${code ?? signal}`);
    },
  };
}

export async function launchBrowser(caPem) {
  const home = mkdtempSync(path.join(tmpdir(), 'tw_chromium_'));
  const nss = path.join(home, '.pki', 'nssdb');
  mkdirSync(nss, { recursive: true });
  execFileSync('certutil', ['-N', '-d', `sql:${nss}`, '--empty-password']);
  execFileSync('certutil', ['-A', '-d', `sql:${nss}`, '-n', 'Tidewick Test CA', '-t', 'C,,', '-i', caPem]);
  const browser = await chromium.launch({
    executablePath: process.env.TW_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox'],
    env: { ...process.env, HOME: home },
  });
  // Every context reports what the pages' Content-Security-Policy blocked.
  browser.cspViolations = [];
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await newContext(options);
    context.cspViolations = await watchCsp(context, browser.cspViolations);
    return context;
  };
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    rmSync(home, { recursive: true, force: true });
  };
  return browser;
}

// Collects what a page reports as blocked by its Content-Security-Policy,
// as an event or on the browser's console, into the context's list and `all`.
async function watchCsp(context, all) {
  const seen = [];
  const note = (what) => {
    seen.push(what);
    all.push(what);
  };
  await context.exposeBinding('__twCspViolation', (_source, what) => note(what));
  // Init scripts are not subject to the page's policy.
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__twCspViolation(`${location.pathname}: ${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  context.on('console', (m) => {
    if (m.type() === 'error' && /Content Security Policy/i.test(m.text())) note(m.text());
  });
  return seen;
}

// A context signed in to the portal; `options` as for browser.newContext.
// One portal and one browser for the tests of a file, started before the
// first and closed after the last; read them from the returned object.
export function portalAndBrowser() {
  const s = {};
  before(async () => {
    s.portal = await startPortal();
    s.browser = await launchBrowser(s.portal.caPem);
  });
  after(async () => {
    const blocked = s.browser?.cspViolations ?? [];
    await s.browser?.close();
    await s.portal?.close();
    assert.deepEqual(blocked, [], 'nothing on the pages was blocked by their Content-Security-Policy');
  });
  return s;
}

export async function signedIn(browser, portal, options = {}) {
  const context = await browser.newContext({ baseURL: portal.origin, ...options });
  await context.addCookies([{ name: 'twk_session', value: portal.token, url: portal.origin }]);
  return context;
}

// Polls `fn` until it gives a truthy value.
export async function until(fn, ms = 15000, what = 'condition') {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`${what} not met within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
