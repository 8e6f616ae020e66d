// Screens of the staff area at desktop (1280 px) and phone (390 px) widths:
// the photo in the top bar and on the dashboard, settings and privileges in
// people's words, errors that go once the field is changed, Escape after a
// failed save, and the page a staff user sees without the privilege for it.

import { deflateSync } from 'node:zlib';
import { staffLogin, staffLoginAs, apiCall, dialog, toastSays, RUN } from './people.e2e.mjs';
import { afterSql } from './settings.mjs';
import { execFileSync } from 'node:child_process';

const DESKTOP = { width: 1280, height: 800 };
const PHONE = { width: 390, height: 844 };

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

/** A PNG of w × h pixels: the top half one colour, the bottom half another. */
export function png(w, h, top = [2, 132, 199], bottom = [234, 88, 12]) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(w, 0);
  header.writeUInt32BE(h, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // truecolour
  const rows = [];
  for (let y = 0; y < h; y++) {
    const [r, g, b] = y < h / 2 ? top : bottom;
    const row = Buffer.alloc(1 + w * 3);
    for (let x = 0; x < w; x++) row.set([r, g, b], 1 + x * 3);
    rows.push(row);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

function psql(sql) {
  execFileSync('psql', ['-q', '-v', 'ON_ERROR_STOP=1', '-d', process.env.ZV_E2E_DB, '-c', sql], { stdio: 'pipe' });
  afterSql(sql);
}

async function box(locator) {
  const b = await locator.boundingBox();
  if (!b) throw new Error('element has no box');
  return b;
}

/** The rendered picture fills a round frame without being squeezed. */
async function assertRoundPhoto(t, frame, what) {
  const { assert } = t;
  const f = await box(frame);
  const img = frame.locator('img');
  const i = await box(img);
  assert.ok(Math.abs(f.width - f.height) < 0.6, `${what}: frame is square (${f.width} × ${f.height})`);
  assert.ok(Math.abs(i.width - i.height) < 0.6, `${what}: picture box is square (${i.width} × ${i.height})`);
  assert.ok(Math.abs(i.width - f.width) < 1.1, `${what}: picture fills its frame (${i.width} of ${f.width})`);
  const fit = await img.evaluate((el) => getComputedStyle(el).objectFit);
  assert.equal(fit, 'cover', `${what}: picture is cropped, not stretched`);
}

const loginAs = staffLoginAs;

export default [
  {
    name: 'a portrait photo stays round in the top bar and greets on the dashboard, desktop and phone',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await page.setViewportSize(DESKTOP);
      await staffLogin(t);
      await page.getByTestId('user-menu').click();
      await page.getByTestId('open-profile').click();
      await page.getByTestId('profile-avatar').setInputFiles({ name: 'potret.png', mimeType: 'image/png', buffer: png(120, 240) });
      await page.getByTestId('user-menu').locator('img').waitFor();
      await toastSays(t, 'Foto profil berhasil diperbarui');
      const dialogAvatar = page.getByTestId('profile-dialog').locator('.avatar');
      await dialogAvatar.locator('img').evaluate((i) => i.decode());
      await assertRoundPhoto(t, dialogAvatar, 'profile dialog');
      await page.keyboard.press('Escape');
      await dialog(t).waitFor({ state: 'detached' });

      const topAvatar = page.getByTestId('user-menu').locator('.avatar');
      await topAvatar.locator('img').waitFor();
      const greeting = page.getByTestId('staff-welcome').locator('.welcome-avatar');
      await greeting.locator('img').waitFor();
      await page.evaluate(() => Promise.all([...document.images].map((i) => i.decode().catch(() => {}))));
      await assertRoundPhoto(t, topAvatar, 'top bar, desktop');
      const src = await greeting.locator('img').getAttribute('src');
      assert.ok(/\/uploads\//.test(src || ''), `the greeting shows the uploaded photo (${src})`);
      const g = await box(greeting);
      const gi = await box(greeting.locator('img'));
      assert.ok(Math.abs(gi.width - gi.height) < 0.6 && Math.abs(gi.width - g.width) < 1.1, 'greeting photo fills its square frame');
      await t.shot('screens-avatar-desktop');

      await page.setViewportSize(PHONE);
      await page.waitForTimeout(350);
      await assertRoundPhoto(t, topAvatar, 'top bar, phone');
      await t.shot('screens-avatar-phone');
      await page
        .getByTestId('user-menu')
        .locator('.avatar')
        .screenshot({ path: new URL('./screenshots/screens-avatar-topbar-phone.png', import.meta.url).pathname });
    },
  },
  {
    name: 'settings and privileges show names, keys only as tooltips; the privilege headings stay in view',
    needs: ['admin', 'db'],
    async run(t) {
      const { page, assert } = t;
      // A setting stored without a label of its own.
      psql(
        `INSERT INTO app_settings (key, value, type, "group", label, created_at, updated_at)
         VALUES ('cbt_enable_token', '1', 'boolean', 'security', '', now(), now()) ON CONFLICT DO NOTHING`,
      );
      await page.setViewportSize(DESKTOP);
      await staffLogin(t);
      await page.goto(t.url('/admin/settings'));
      await page.getByRole('heading', { level: 1, name: 'Pengaturan Aplikasi' }).waitFor();
      for (const tab of await page.getByRole('tab').all()) {
        await tab.click();
        for (const row of await page.locator('.setting[data-key]').all()) {
          const key = await row.getAttribute('data-key');
          const shown = await row.locator('.setting-head').innerText();
          assert.ok(!shown.includes(key), `the key ${key} is not shown: ${JSON.stringify(shown)}`);
          assert.ok(shown.trim().length > 0, `${key} has a name`);
          assert.equal(await row.locator('.setting-label').getAttribute('title'), key, `${key} as a tooltip`);
        }
      }
      await page.getByRole('tab', { name: /Keamanan/ }).click();
      await page.locator('[data-key=cbt_enable_token] .setting-label', { hasText: 'Aktifkan token' }).waitFor();
      await t.shot('screens-settings-desktop');
      await page.setViewportSize(PHONE);
      await page.waitForTimeout(350);
      await t.shot('screens-settings-phone');

      for (const size of [DESKTOP, { width: 1280, height: 600 }, PHONE]) {
        await page.setViewportSize(size);
        await page.goto(t.url('/admin/privilege'));
        const grid = page.getByTestId('privilege-grid');
        await grid.waitFor();
        for (const cell of await grid.locator('tbody th.key-cell').all()) {
          const key = await cell.getAttribute('title');
          const shown = await cell.innerText();
          assert.ok(key && !shown.includes(key), `privilege ${key} shown by name: ${JSON.stringify(shown)}`);
        }
        // Scroll the grid: the role headings stay at the top of its frame.
        const scroller = page.locator('.grid-scroll');
        await scroller.scrollIntoViewIfNeeded();
        await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
        await scroller.evaluate((el) => (el.scrollTop = 500));
        const frame = await box(scroller);
        const head = page.locator('.grid thead th.col-role').first();
        const h = await box(head);
        assert.ok(Math.abs(h.y - frame.y) < 1.5, `role heading at the top of the grid after scrolling (${h.y} vs ${frame.y}) at ${size.width}×${size.height}`);
        assert.ok(frame.y >= 0 && frame.y + h.height <= size.height, 'the heading is inside the window');
        const hit = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest('th')?.className || '', {
          x: h.x + h.width / 2,
          y: h.y + h.height / 2,
        });
        assert.ok(hit.includes('col-role'), `the heading is what one sees there (${hit})`);
        await t.shot(`screens-privilege-scrolled-${size.width}x${size.height}`, { fullPage: false });
        const wide = await scroller.evaluate((el) => el.scrollWidth - el.clientWidth);
        assert.ok(wide <= 1, `every role column fits the width (${wide} px more)`);
      }
    },
  },
  {
    name: 'errors go once the field changes; Escape closes a dialog after a failed save; a refused logo banner goes',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      for (const size of [DESKTOP, PHONE]) {
        await page.setViewportSize(size);
        await page.goto(t.url('/admin/subjects'));
        await page.getByRole('heading', { level: 1, name: 'Mata Pelajaran' }).waitFor();
        const code = `ESC${RUN}${size.width}`;
        const made = await apiCall(t, 'POST', '/admin/master/subjects', { code, name: `Mapel Esc ${RUN}`, category: 'Wajib' });
        assert.ok(made.status < 300, `subject made: ${JSON.stringify(made.body)}`);

        await page.getByRole('button', { name: 'Tambah Mapel' }).click();
        const codeField = dialog(t).getByLabel(/^Kode\*?$/);
        const nameField = dialog(t).getByLabel('Nama Mata Pelajaran');
        // The screen's own check.
        await dialog(t).getByRole('button', { name: 'Simpan' }).click();
        const nameError = dialog(t).locator('.field-error', { hasText: /wajib/i });
        await nameError.first().waitFor();
        const before = await dialog(t).locator('.field-error').count();
        await nameField.pressSequentially('Dup');
        assert.equal(await dialog(t).locator('.field-error', { hasText: /nama/i }).count(), 0, "the name's error went while typing");
        assert.equal(await dialog(t).locator('.field-error').count(), before - 1, "the other field's error stays");

        // The server's refusal, after a save with the mouse.
        await codeField.fill(code);
        await dialog(t).getByRole('button', { name: 'Simpan' }).click();
        const refusal = dialog(t).getByText('Kode unik ini sudah digunakan oleh data lain');
        await refusal.waitFor();
        await t.shot(`screens-refused-${size.width}`);
        await codeField.press('End');
        await codeField.pressSequentially('X');
        await refusal.waitFor({ state: 'detached' });

        // Save again (refused again), then Escape without touching anything.
        await codeField.fill(code);
        await dialog(t).getByRole('button', { name: 'Simpan' }).click();
        await refusal.waitFor();
        await page.keyboard.press('Escape');
        await dialog(t).waitFor({ state: 'detached', timeout: 3000 });
      }

      // The school logo: a file that is no picture is refused by the server; a real one clears the banner.
      await page.setViewportSize(DESKTOP);
      await page.goto(t.url('/admin/institution'));
      await page.getByRole('heading', { level: 1, name: 'Profil Institusi' }).waitFor();
      const logo = page.getByLabel('Pilih Logo Sekolah');
      await logo.setInputFiles({ name: 'logo.png', mimeType: 'image/png', buffer: Buffer.from('bukan gambar sama sekali') });
      await page.getByTestId('institution-save').click();
      const banner = page.getByTestId('form-error');
      await banner.waitFor();
      assert.ok((await banner.innerText()).includes('Format file tidak didukung'), 'the refusal is shown');
      await t.shot('screens-logo-refused-desktop');
      await page.setViewportSize(PHONE);
      await page.waitForTimeout(350);
      await t.shot('screens-logo-refused-phone');
      await logo.setInputFiles({ name: 'logo.png', mimeType: 'image/png', buffer: png(64, 64) });
      await banner.waitFor({ state: 'detached' });
      await t.shot('screens-logo-chosen-phone');
    },
  },
  {
    name: 'a teacher who opens a page without the privilege is told why, desktop and phone',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      const email = `guru.akses.${RUN.toLowerCase()}@sekolah.local`;
      const password = 'guru-akses-2';
      const made = await apiCall(t, 'POST', '/admin/users', { name: `Guru Akses ${RUN}`, email, role: 'guru', password });
      assert.equal(made.status, 201, `teacher created: ${JSON.stringify(made.body)}`);
      await loginAs(t, email, password);

      for (const size of [DESKTOP, PHONE]) {
        await page.setViewportSize(size);
        await page.goto(t.url('/admin/settings'));
        const notice = page.getByTestId('no-access');
        await notice.waitFor();
        assert.ok((await notice.innerText()).includes('Anda tidak memiliki hak akses ke halaman ini.'), 'the reason is given');
        assert.equal(t.path(), '/admin/settings', 'the address stays');
        assert.equal(await page.getByRole('heading', { name: 'Pengaturan Aplikasi' }).count(), 0, 'the page itself is not shown');
        await page.waitForTimeout(300);
        await t.shot(`screens-no-access-${size.width}`);
        // From the navigation of the app, too.
        await page.goto(t.url('/admin/dashboard'));
        await page.getByTestId('staff-welcome').waitFor();
        await page.evaluate(() => window.history.pushState({}, '', '/admin/users'));
        await page.evaluate(() => window.dispatchEvent(new PopStateEvent('popstate')));
        await notice.waitFor();
        await notice.getByRole('link', { name: /Dasbor/ }).click();
        await t.waitForPath('/admin/dashboard');
      }

      // The teacher's own photo greets on the dashboard, after a reload too.
      await page.getByTestId('user-menu').click();
      await page.getByTestId('open-profile').click();
      await page.getByTestId('profile-avatar').setInputFiles({ name: 'guru.png', mimeType: 'image/png', buffer: png(90, 160) });
      await page.getByTestId('user-menu').locator('img').waitFor();
      await toastSays(t, 'Foto profil berhasil diperbarui');
      await page.keyboard.press('Escape');
      await page.reload();
      const greeting = page.getByTestId('staff-welcome').locator('.welcome-avatar img');
      await greeting.waitFor();
      await assertRoundPhoto(t, page.getByTestId('user-menu').locator('.avatar'), 'teacher top bar, phone');
      await t.shot('screens-teacher-photo-phone', { fullPage: false });
    },
  },
];
