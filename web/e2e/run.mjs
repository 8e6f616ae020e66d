// Browser tests against the real server: node e2e/run.mjs [name filter]
//
// Environment:
//   ZV_BASE_URL          address of a running server, e.g. http://127.0.0.1:8080 (required)
//   ZV_ADMIN_EMAIL       staff account to log in with
//   ZV_ADMIN_PASSWORD
//   ZV_STUDENT_CODE      student account to log in with
//   ZV_STUDENT_PASSWORD
//   CHROMIUM_PATH        browser binary (default /usr/bin/chromium)
//   ZV_E2E_DB            the server's database, for tests that write fixtures with psql
//                        (PGHOST/PGPORT/PGUSER as for the server)
//
// One browser serves the run; each test gets a fresh context of its own
// (cookies, storage and cache of its own, as a new profile has), which opens
// in a fraction of the time a new browser takes. Screenshots go to
// e2e/screenshots/.
// The last line is "N passed, N failed" (", N skipped" when a test lacks its
// account); the exit code is non-zero when a test failed.

import { chromium } from 'playwright-core';
import { CHROMIUM } from './chromium.mjs';
import { mkdir, readdir } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const shotsDir = path.join(here, 'screenshots');
const TEST_TIMEOUT_MS = 120_000; // the editor tests type a good deal

const env = {
  base: (process.env.ZV_BASE_URL || '').replace(/\/+$/, ''),
  adminEmail: process.env.ZV_ADMIN_EMAIL || '',
  adminPassword: process.env.ZV_ADMIN_PASSWORD || '',
  studentCode: process.env.ZV_STUDENT_CODE || '',
  studentPassword: process.env.ZV_STUDENT_PASSWORD || '',
};

if (!env.base) {
  console.error('ZV_BASE_URL is not set (address of a running server, e.g. http://127.0.0.1:8080)');
  console.log('0 passed, 1 failed');
  process.exit(1);
}

const accounts = {
  admin: Boolean(env.adminEmail && env.adminPassword),
  student: Boolean(env.studentCode && env.studentPassword),
  db: Boolean(process.env.ZV_E2E_DB), // tests that write fixtures with psql
};

export class AssertionError extends Error {}
// Thrown by t.skip(reason): the test cannot run on this server (for instance a
// route that has not landed yet) and counts as skipped.
export class SkipTest extends Error {}

function fmt(v) {
  return typeof v === 'string' ? JSON.stringify(v) : JSON.stringify(v, null, 0);
}

const assert = {
  ok(value, message) {
    if (!value) throw new AssertionError(message || `expected a true value, got ${fmt(value)}`);
  },
  equal(actual, expected, message) {
    if (actual !== expected) throw new AssertionError(`${message ? `${message}: ` : ''}expected ${fmt(expected)}, got ${fmt(actual)}`);
  },
};

let browser = null;

// A context of the run's browser; the browser starts again if it went away.
async function freshContext() {
  if (!browser?.isConnected()) {
    browser = await chromium.launch(CHROMIUM);
  }
  return browser.newContext({ viewport: { width: 1366, height: 768 }, locale: 'id-ID' });
}

// Every toast a page of the context shows is recorded as it appears, so a
// test checks what a toast said after it has gone (a slow machine may take
// longer to reach the check than the toast stays).
async function recordToasts(context) {
  const said = [];
  await context.exposeBinding('__zvToastShown', (_source, text) => said.push(String(text)));
  await context.addInitScript(() => {
    const report = (node) => {
      if (node.nodeType !== 1) return;
      const texts = node.matches('.toast-text') ? [node] : node.querySelectorAll('.toast-text');
      for (const el of texts) window.__zvToastShown(el.textContent.trim());
    };
    new MutationObserver((changes) => changes.forEach((c) => c.addedNodes.forEach(report))).observe(document, { childList: true, subtree: true });
  });
  return said;
}

async function runTest(test, name) {
  const context = await freshContext();
  const consoleErrors = [];
  try {
    const toasts = await recordToasts(context);
    const page = context.pages()[0] || (await context.newPage());
    page.setDefaultTimeout(15_000);
    page.on('pageerror', (e) => consoleErrors.push(String(e)));
    const t = {
      page,
      context,
      env,
      assert,
      url: (p) => env.base + p,
      path: () => new URL(page.url()).pathname,
      storage: () => page.evaluate(() => Object.fromEntries(Object.entries(localStorage))),
      // A screenshot of the test's page, or of another (a second student's phone: { page }).
      shot: async (name, { page: of = page, ...options } = {}) => {
        await of.screenshot({ path: path.join(shotsDir, `${name}.png`), fullPage: true, ...options });
      },
      waitForPath: (p) => page.waitForURL((u) => new URL(u).pathname === p),
      // The texts of the toasts shown so far and not taken yet, in order.
      toasts: () => [...toasts],
      // Takes the first toast shown whose text holds `text` (null: none yet),
      // so that a second check of the same words needs a second toast.
      takeToast: (text) => {
        const i = toasts.findIndex((said) => said.includes(text));
        return i < 0 ? null : toasts.splice(i, 1)[0];
      },
      skip: (reason) => {
        throw new SkipTest(reason);
      },
    };
    let timer;
    try {
      await Promise.race([
        test.run(t),
        new Promise((_, reject) => {
          timer = setTimeout(() => reject(new Error(`timed out after ${TEST_TIMEOUT_MS / 1000} s`)), TEST_TIMEOUT_MS);
        }),
      ]).finally(() => clearTimeout(timer));
    } catch (e) {
      if (e instanceof SkipTest) throw e;
      // What the page showed when the test failed.
      const file = `failed-${name.replace(/[^a-z0-9]+/gi, '-').slice(0, 80)}.png`;
      await page.screenshot({ path: path.join(shotsDir, file), fullPage: true }).catch(() => {});
      throw e;
    }
    if (consoleErrors.length) throw new AssertionError(`uncaught page errors: ${consoleErrors.join('; ')}`);
  } finally {
    await context.close().catch(() => {});
  }
}

const filter = process.argv[2] || '';
await mkdir(shotsDir, { recursive: true });
const files = (await readdir(here)).filter((f) => f.endsWith('.e2e.mjs')).sort();

let passed = 0;
let failed = 0;
let skipped = 0;
for (const file of files) {
  const { default: tests } = await import(pathToFileURL(path.join(here, file)).href);
  for (const test of tests) {
    const name = `${file.replace('.e2e.mjs', '')}: ${test.name}`;
    if (filter && !name.includes(filter)) continue;
    const missing = (test.needs || []).filter((a) => !accounts[a]);
    if (missing.length) {
      skipped++;
      console.log(`skip  ${name} (no ${missing.join(', ')} account in the environment)`);
      continue;
    }
    const started = Date.now();
    try {
      await runTest(test, name);
      passed++;
      console.log(`ok    ${name} (${Date.now() - started} ms)`);
    } catch (e) {
      if (e instanceof SkipTest) {
        skipped++;
        console.log(`skip  ${name} (${e.message})`);
        continue;
      }
      failed++;
      console.log(
        `FAIL  ${name}\n      ${String(e?.stack || e)
          .split('\n')
          .slice(0, 6)
          .join('\n      ')}`,
      );
    }
  }
}

await browser?.close().catch(() => {});
console.log(`${passed} passed, ${failed} failed${skipped ? `, ${skipped} skipped` : ''}`);
process.exit(failed > 0 ? 1 : 0);
