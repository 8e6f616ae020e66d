// Settings → Branding and Settings → Safe Exam Browser: a saved brand name,
// colour and logo on the login page and in the staff shell; a .seb download.

import { gunzipSync } from 'node:zlib';
import { readFileSync } from 'node:fs';
import { staffLogin, apiCall, phoneShot, PNG, RUN } from './people.e2e.mjs';
import { assertNotCovered } from './screen.mjs';

async function openTab(t, tab) {
  await t.page.goto(t.url(`/admin/settings?tab=${tab}`));
  await t.page.getByRole('heading', { level: 1, name: 'Pengaturan Aplikasi' }).waitFor();
}

const publicBranding = async (t) => (await fetch(t.url('/api/public/branding')).then((r) => r.json())).data;

// The public record as it stands, then the branding tab open as an admin.
async function openBranding(t) {
  const before = await publicBranding(t);
  await staffLogin(t);
  await openTab(t, 'branding');
  await t.page.getByTestId('branding-panel').waitFor();
  return before;
}

export default [
  {
    name: 'branding: a saved name, colour and logo show on the login page and in the staff shell',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      const before = await openBranding(t);
      const brand = `Sekolah ${RUN}`;
      await page.getByTestId('brand-name').fill(brand);
      await page.getByTestId('primary_color').fill('#b91c1c');
      // A colour that is not one stays in the preview as the stored one and blocks the save.
      await page.getByTestId('secondary_color').fill('ungu');
      await page.getByText('Warna sekunder harus berupa kode warna #rgb atau #rrggbb').waitFor();
      await page.getByTestId('secondary_color').fill('#7c3aed');
      await page.getByTestId('branding-logo').locator('input[type=file]').setInputFiles({ name: 'Logo Sekolah.PNG', mimeType: 'image/png', buffer: PNG });
      await page.getByTestId('branding-logo').getByText('Baru, belum disimpan').waitFor();
      await page.getByTestId('branding-logo_white').locator('input[type=file]').setInputFiles({ name: 'putih.png', mimeType: 'image/png', buffer: PNG });
      const preview = await page.getByTestId('color-preview').evaluate((el) => getComputedStyle(el).getPropertyValue('--primary').trim());
      assert.equal(preview, '#b91c1c', 'the preview follows the colour before the save');
      await t.shot('admin-branding-panel');
      await page.getByTestId('branding-save').click();
      await page.getByTestId('branding-saved').getByText('Pengaturan branding dan tema berhasil disimpan.').waitFor();

      const record = (await apiCall(t, 'GET', '/admin/master/branding')).body.data;
      assert.equal(record.brand_name, brand, 'stored name');
      assert.equal(record.primary_color, '#b91c1c', 'stored colour');
      assert.ok(/^\/uploads\/branding\/logo_\d+\.png$/.test(record.logo_url), `stored logo ${record.logo_url}`);

      // The shell follows at once: the name, the logo and the colour.
      const shellBrand = page.locator('.sidebar-brand');
      await shellBrand.getByText(brand).waitFor();
      assert.equal(await shellBrand.locator('img').getAttribute('src'), record.logo_url, 'logo in the shell');
      const primary = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--primary').trim());
      assert.equal(primary, '#b91c1c', 'primary colour applied');
      await phoneShot(t, 'admin-branding-panel-phone');

      // The login page of a new visit shows them too.
      await page.setViewportSize({ width: 1366, height: 768 });
      await page.getByTestId('user-menu').click();
      await page.getByTestId('logout').click();
      await t.waitForPath('/admin/login');
      await page.reload();
      const hero = page.locator('.login-hero');
      await hero.getByText(brand).waitFor();
      assert.ok(/^\/uploads\/branding\/logo_white_\d+\.png$/.test(record.logo_white_url), `stored white logo ${record.logo_white_url}`);
      assert.equal(await hero.locator('img.brand-logo').getAttribute('src'), record.logo_white_url, 'white logo on the login hero');
      assert.equal(await page.title(), `Masuk Staf · ${brand}`, 'page title');
      await t.shot('login-branded');

      // Back to what the other tests expect.
      await staffLogin(t);
      const restore = await apiCall(t, 'PUT', '/admin/master/settings', {
        app_brand_name: before.brand_name,
        cbt_primary_color: before.primary_color,
        cbt_secondary_color: before.secondary_color,
        app_logo_url: before.logo_url,
        app_logo_white_url: before.logo_white_url,
      });
      assert.equal(restore.status, 200, 'settings restored');
      const now = await publicBranding(t);
      assert.equal(now.brand_name, before.brand_name, 'public record restored');
    },
  },
  {
    name: 'branding: an uploaded logo alone shows on the desktop login page as on the phone',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      const before = await openBranding(t);
      // Only the main logo: no white one.
      await page.getByTestId('branding-logo').locator('input[type=file]').setInputFiles({ name: 'logo-sekolah.png', mimeType: 'image/png', buffer: PNG });
      await page.getByTestId('branding-save').click();
      await page.getByTestId('branding-saved').getByText('Pengaturan branding dan tema berhasil disimpan.').waitFor();
      await assertNotCovered(t, page.getByTestId('branding-save'), 'the save button');
      const record = (await apiCall(t, 'GET', '/admin/master/branding')).body.data;
      assert.ok(/^\/uploads\/branding\/logo_\d+\.png$/.test(record.logo_url), `stored logo ${record.logo_url}`);
      assert.equal(record.logo_white_url, before.logo_white_url, 'no white logo of the school');

      await page.getByTestId('user-menu').click();
      await page.getByTestId('logout').click();
      await t.waitForPath('/admin/login');
      await page.reload();
      const heroLogo = page.locator('.login-hero img.brand-logo');
      await heroLogo.waitFor();
      await page.waitForFunction(() => {
        const img = document.querySelector('.login-hero img.brand-logo');
        return img?.complete && img.naturalWidth > 0;
      });
      assert.equal(await heroLogo.getAttribute('src'), record.logo_url, 'the school logo on the desktop login');
      await t.shot('login-logo-desktop');
      await page.setViewportSize({ width: 390, height: 844 });
      const phoneLogo = page.locator('.login-brand-mobile img.brand-logo');
      await phoneLogo.waitFor();
      assert.equal(await phoneLogo.getAttribute('src'), record.logo_url, 'the school logo on the phone login');
      await t.shot('login-logo-phone');

      // Back to what the other tests expect.
      await page.setViewportSize({ width: 1366, height: 768 });
      await staffLogin(t);
      const restore = await apiCall(t, 'PUT', '/admin/master/settings', { app_logo_url: before.logo_url });
      assert.equal(restore.status, 200, 'settings restored');
    },
  },
  {
    name: 'branding: Safe Exam Browser file with the student login and a settings password',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      await openTab(t, 'seb');
      await page.getByTestId('seb-panel').waitFor();
      const start = page.getByTestId('seb-start-url');
      await page.waitForFunction(() => document.querySelector('[data-testid=seb-start-url]')?.value);
      assert.equal(await start.inputValue(), t.url('/student/login'), 'start address proposed');
      await page.getByTestId('seb-admin-password').fill('12345');
      await page.getByTestId('seb-quit-password').fill('keluar-ujian');
      await page.getByTestId('seb-download').click();
      await page.getByText('Password administrator SEB minimal 6 karakter').waitFor();
      await page.getByTestId('seb-admin-password').fill('123456');
      // The first page is a web page: other schemes are refused before anything is sent.
      await start.fill('javascript:alert(document.cookie)');
      await page.getByTestId('seb-download').click();
      await page.getByText('Alamat awal ujian harus berupa alamat web yang diawali http:// atau https://').waitFor();
      await start.fill(t.url('/student/login'));
      await t.shot('admin-settings-seb');
      const [download] = await Promise.all([page.waitForEvent('download'), page.getByTestId('seb-download').click()]);
      const name = download.suggestedFilename();
      assert.ok(/^SEB-.+-\d{8}\.seb$/.test(name), `file name ${name}`);
      // The outcome beside the button, which stays free for the next file.
      await page.getByTestId('seb-done').getByText(`File ${name} berhasil dibuat`).waitFor();
      await assertNotCovered(t, page.getByTestId('seb-download'), 'the download button');
      const xml = gunzipSync(readFileSync(await download.path())).toString('utf8');
      assert.ok(xml.includes(`<string>${t.url('/student/login')}</string>`), 'start address in the file');
      assert.ok(xml.includes('<string>seb://quit</string>'), 'quit link in the file');

      await page.getByTestId('seb-settings-password').fill('kunci-file');
      const [encrypted] = await Promise.all([page.waitForEvent('download'), page.getByTestId('seb-download').click()]);
      const inner = gunzipSync(readFileSync(await encrypted.path()));
      assert.equal(inner.subarray(0, 4).toString('latin1'), 'pswd', 'encrypted file');
      assert.equal(inner[4], 2, 'RNCryptor version');
      await page.setViewportSize({ width: 390, height: 844 });
      await page.waitForTimeout(350); // the navigation drawer slides away
      await page.getByTestId('seb-download').scrollIntoViewIfNeeded();
      await assertNotCovered(t, page.getByTestId('seb-download'), 'the download button on a phone');
      await t.shot('admin-settings-seb-done-phone', { fullPage: false });
    },
  },
];
