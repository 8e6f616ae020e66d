// Draws the product logo and writes the image files of public/:
//   logo.png (469×469), favicon.png (same image), logo_white.png (white
//   version for dark backgrounds) and favicon.ico (PNG images of 16, 32, 48
//   and 64 pixels in an icon container).
// Rendering uses the system's Chromium through playwright-core.
// Run: node scripts/make-icons.mjs   (outputs are committed)

import { chromium } from 'playwright-core';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const publicDir = path.resolve(here, '../public');
const SIZE = 469;

// A "Q" made of a ring whose tail is a check mark: a test, answered.
function logoSvg({ white = false } = {}) {
  const tick = 'M238 292 L292 346 L396 222';
  const bg = white
    ? ''
    : `<linearGradient id="g" gradientUnits="userSpaceOnUse" x1="0" y1="0" x2="469" y2="469">
          <stop offset="0" stop-color="#4f46e5"/>
          <stop offset="1" stop-color="#0284c7"/>
        </linearGradient>
        <linearGradient id="shine" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stop-color="#ffffff" stop-opacity="0.16"/>
          <stop offset="0.55" stop-color="#ffffff" stop-opacity="0"/>
        </linearGradient>`;
  const square = white
    ? ''
    : `<rect x="8" y="8" width="453" height="453" rx="112" fill="url(#g)"/>
       <rect x="8" y="8" width="453" height="453" rx="112" fill="url(#shine)"/>`;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${SIZE}" height="${SIZE}" viewBox="0 0 469 469">
    <defs>
      ${bg}
      <mask id="cut" maskUnits="userSpaceOnUse" x="0" y="0" width="469" height="469">
        <rect width="469" height="469" fill="#fff"/>
        <path d="${tick}" fill="none" stroke="#000" stroke-width="86" stroke-linecap="round" stroke-linejoin="round"/>
      </mask>
    </defs>
    ${square}
    <circle cx="222" cy="218" r="118" fill="none" stroke="#ffffff" stroke-width="46" mask="url(#cut)"/>
    <path d="${tick}" fill="none" stroke="${white ? '#ffffff' : '#a5f3fc'}" stroke-width="46" stroke-linecap="round" stroke-linejoin="round"/>
  </svg>`;
}

async function render(page, svg, size) {
  await page.setViewportSize({ width: size, height: size });
  await page.setContent(
    `<html><body style="margin:0;background:transparent">${svg.replace(`width="${SIZE}" height="${SIZE}"`, `width="${size}" height="${size}"`)}</body></html>`,
  );
  return page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width: size, height: size } });
}

/** An icon container whose images are PNG data (read by every current browser). */
function ico(images) {
  const header = Buffer.alloc(6);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(images.length, 4);
  const entries = [];
  let offset = 6 + 16 * images.length;
  for (const { size, png } of images) {
    const e = Buffer.alloc(16);
    e.writeUInt8(size >= 256 ? 0 : size, 0);
    e.writeUInt8(size >= 256 ? 0 : size, 1);
    e.writeUInt8(0, 2);
    e.writeUInt8(0, 3);
    e.writeUInt16LE(1, 4);
    e.writeUInt16LE(32, 6);
    e.writeUInt32LE(png.length, 8);
    e.writeUInt32LE(offset, 12);
    offset += png.length;
    entries.push(e);
  }
  return Buffer.concat([header, ...entries, ...images.map((i) => i.png)]);
}

const profile = await mkdtemp(path.join(tmpdir(), 'zv-icons-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  const page = await context.newPage();
  const logo = await render(page, logoSvg(), SIZE);
  const white = await render(page, logoSvg({ white: true }), SIZE);
  const small = [];
  for (const size of [16, 32, 48, 64]) small.push({ size, png: await render(page, logoSvg(), size) });
  await writeFile(path.join(publicDir, 'logo.png'), logo);
  await writeFile(path.join(publicDir, 'favicon.png'), logo);
  await writeFile(path.join(publicDir, 'logo_white.png'), white);
  await writeFile(path.join(publicDir, 'favicon.ico'), ico(small));
  console.log('written: logo.png, favicon.png, logo_white.png, favicon.ico');
} finally {
  await context.close();
  await rm(profile, { recursive: true, force: true });
}
