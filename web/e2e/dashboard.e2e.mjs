// The staff dashboard (cards, charts, the server card that updates itself)
// for an administrator and a teacher, and the server panel of the settings
// (with the answers of the fake update endpoint a test writes into
// ZV_UPDATE_ANSWER).

import { rmSync, writeFileSync } from 'node:fs';
import { staffLogin, staffLoginAs, apiCall, RUN } from './people.e2e.mjs';

const PHONE = { width: 390, height: 844 };

// The screen at phone width: a screenshot, and the page must not scroll sideways.
async function phoneShot(t, name) {
  await t.page.setViewportSize(PHONE);
  await t.page.waitForTimeout(350); // the navigation drawer slides away
  await t.shot(name);
  const { scroll, width } = await t.page.evaluate(() => ({ scroll: document.scrollingElement.scrollWidth, width: window.innerWidth }));
  t.assert.ok(scroll <= width, `${name}: the page scrolls sideways (${scroll} > ${width})`);
}

const INDONESIAN_MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'Mei', 'Jun', 'Jul', 'Agu', 'Sep', 'Okt', 'Nov', 'Des'];

async function serverUptime(page) {
  return (await page.getByTestId('server-uptime').innerText()).trim();
}

export default [
  {
    name: 'dashboard: an administrator sees the cards, the charts and a server card that updates',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      await page.getByTestId('dashboard-overview').waitFor();
      for (const key of ['total_students', 'active_participants', 'total_banks', 'active_schedules', 'total_score']) {
        await page.getByTestId(`stat-${key}`).waitFor();
      }
      // The figures are a copy at most a few seconds old, read again behind
      // the readers: the card and the route agree once they read one copy.
      let shown = false;
      for (let i = 0; i < 10 && !shown; i++) {
        if (i > 0) {
          await page.waitForTimeout(1000);
          await page.reload();
        }
        const stats = await apiCall(t, 'GET', '/admin/dashboard/stats');
        const value = page.getByTestId('stat-total_students').locator('.stat-value');
        await value.waitFor();
        shown = (await value.innerText()).trim() === String(stats.body.data.stats.total_students);
      }
      assert.ok(shown, 'student count shown');
      for (const chart of ['chart-exams', 'chart-participants', 'chart-questions']) {
        const label = await page.getByTestId(chart).getAttribute('aria-label');
        assert.equal(label.split(',').length, 7, `${chart}: seven days`);
        // Days in Indonesian: "10 Des", never "10 Dec".
        const days = [...label.matchAll(/(\d{2}) ([A-Za-z]{3}) \d+/g)].map((m) => m[2]);
        assert.equal(days.length, 7, `${chart}: seven day labels in "${label}"`);
        assert.ok(
          days.every((m) => INDONESIAN_MONTHS.includes(m)),
          `${chart}: Indonesian months in "${label}"`,
        );
      }
      await page.getByTestId('score-stats').getByText('Sangat Baik').waitFor();
      await page.getByTestId('server-card').waitFor();
      const before = await page.getByTestId('server-history').getAttribute('aria-label');
      // The card polls every 4 seconds: a new sample changes its summary.
      await page.waitForFunction((old) => document.querySelector('[data-testid=server-history]')?.getAttribute('aria-label') !== old, before, {
        timeout: 20000,
      });
      const uptime = await serverUptime(page);
      assert.ok(/^\d+ (hr \d+ j|j \d+ m|m \d+ d)$/.test(uptime), `uptime shown: "${uptime}"`);
      await t.shot('admin-dashboard');
      await phoneShot(t, 'admin-dashboard-phone');
    },
  },
  {
    name: 'dashboard: the server card claims the latest release only after an answered update check',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      const badge = page.getByTestId('update-badge');
      // This run's fake update endpoint names the running release: once its
      // answer is in (a few seconds after the server started), the card says so.
      let checked = false;
      for (let i = 0; i < 60 && !checked; i++) {
        if (i > 0) await page.waitForTimeout(250);
        const stats = await apiCall(t, 'GET', '/admin/dashboard/stats');
        checked = stats.body.data?.system_info?.update?.checked === true;
      }
      assert.ok(checked, 'the update check was answered');
      await page.reload();
      await badge.getByText('Versi terbaru terpasang').waitFor();

      // A check that failed, as the server reports it: the status is unknown, and why.
      await page.route('**/api/admin/dashboard/stats', async (route) => {
        const response = await route.fetch();
        const body = await response.json();
        body.data.system_info.update = {
          has_update: false,
          latest_version: '',
          checked: false,
          error_text: 'Gagal menghubungi server pusat. Pastikan koneksi internet aktif.',
        };
        await route.fulfill({ response, json: body });
      });
      await page.reload();
      await badge.getByText('Status pembaruan tidak diketahui.').waitFor();
      assert.equal(
        (await page.getByTestId('update-detail').innerText()).trim(),
        'Pemeriksaan pembaruan gagal: Gagal menghubungi server pusat. Pastikan koneksi internet aktif.',
      );
      assert.ok(!(await badge.innerText()).includes('Versi terbaru terpasang'), 'no claim after a failed check');
      await page.getByTestId('server-card').scrollIntoViewIfNeeded();
      await t.shot('admin-dashboard-update-unknown', { fullPage: false });
      await phoneShot(t, 'admin-dashboard-update-unknown-phone');
    },
  },
  {
    name: 'dashboard: a teacher sees his own part',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      const email = `guru.dasbor.${RUN.toLowerCase()}@sekolah.local`;
      const made = await apiCall(t, 'POST', '/admin/users', { name: `Guru Dasbor ${RUN}`, email, role: 'guru', password: 'guru-rahasia-3' });
      assert.equal(made.status, 201, 'teacher created');
      await staffLoginAs(t, email, 'guru-rahasia-3');
      await page.getByTestId('dashboard-overview').waitFor();
      assert.equal((await page.getByTestId('stat-total_banks').locator('.stat-value').innerText()).trim(), '0', 'no banks of his own');
      await page.getByTestId('active-exams').getByText('Tidak ada ujian yang berlangsung hari ini.').waitFor();
      await page.getByTestId('server-card').waitFor();
      await t.shot('guru-dashboard');
    },
  },
  {
    name: 'settings: the server panel checks for updates, shows the crash log and tests the network',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      await page.goto(t.url('/admin/settings'));
      await page.getByRole('tab', { name: /Server/ }).click();
      await page.getByTestId('update-status').waitFor();
      // This run's fake update endpoint names the running release.
      await page.getByTestId('update-result').getByText('Aplikasi sudah versi terbaru').waitFor({ timeout: 20000 });
      await page.getByTestId('update-status').getByText('Rilis uji').waitFor();
      // A package is refused in words: a wrong kind of file, and (no release key
      // installed here) any package at all.
      await page.getByTestId('update-file').setInputFiles({ name: 'paket.rar', mimeType: 'application/octet-stream', buffer: Buffer.from('x') });
      await page.getByTestId('update-manual').click();
      await page.getByTestId('update-run-error').getByText('Format file tidak didukung').waitFor();
      await page.getByTestId('update-file').setInputFiles({ name: 'paket.tar.gz', mimeType: 'application/gzip', buffer: Buffer.from('x') });
      await page.getByTestId('update-manual').click();
      await page.getByTestId('update-run-error').getByText('kunci publik rilis belum dipasang').waitFor();
      await page.getByTestId('crash-log-text').getByText('Belum ada catatan crash').waitFor();
      // The log's file name, not where the server keeps it.
      assert.equal(
        (await page.getByTestId('crash-log-file').innerText()).trim(),
        'Berkas: storage/logs/crash.log di folder kerja server',
        'crash log named by its path',
      );
      await page.getByTestId('net-run').click();
      await page.waitForFunction(() => !document.querySelector('[data-testid=net-upload]')?.innerText.startsWith('–'), null, {
        timeout: 30000,
      });
      assert.ok(/\d/.test(await page.getByTestId('net-ping').innerText()), 'ping measured');
      assert.ok(/\d/.test(await page.getByTestId('net-download').innerText()), 'download measured');
      await t.shot('admin-settings-server');
      await phoneShot(t, 'admin-settings-server-phone');
    },
  },
  {
    name: 'settings: an update answer without a version, without an address to download it or with only a Windows package offers no update button and says why',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      const answerFile = process.env.ZV_UPDATE_ANSWER;
      assert.ok(answerFile, 'ZV_UPDATE_ANSWER names the fake update endpoint answer');
      await staffLogin(t);
      await page.goto(t.url('/admin/settings'));
      await page.getByRole('tab', { name: /Server/ }).click();
      await page.getByTestId('update-result').getByText('Aplikasi sudah versi terbaru').waitFor({ timeout: 20000 });
      // Each answer of the endpoint, as the live check reads it.
      const cases = [
        {
          answer: { data: { update_available: true, download_url_linux: 'http://127.0.0.1:9/paket.tar.gz' } },
          result: 'Versi baru tersedia, tanpa nomor versi.',
          note: 'Tanpa nomor versi, pembaruan otomatis tidak ditawarkan',
          button: false,
          shot: 'admin-settings-update-unnamed',
        },
        {
          answer: { data: { version: 'v9.0.0', changelog: 'Rilis besar' } },
          result: 'Versi baru tersedia: v9.0.0',
          note: 'tidak memberi alamat unduhan untuk versi ini, jadi pembaruan otomatis tidak ditawarkan',
          button: false,
          shot: 'admin-settings-update-no-address',
        },
        {
          answer: { data: { version: 'v9.0.0', download_url_windows: 'http://127.0.0.1:9/paket.exe' } },
          result: 'Versi baru tersedia: v9.0.0',
          note: 'hanya memberi paket unduhan untuk Windows',
          button: false,
        },
        {
          answer: { data: { version: 'v9.0.0', download_url_linux: 'http://127.0.0.1:9/paket.tar.gz' } },
          result: 'Versi baru tersedia: v9.0.0',
          note: '',
          button: true,
        },
        { answer: { has_update: false }, result: 'Aplikasi sudah versi terbaru.', note: '', button: false },
        {
          answer: { data: { changelog: 'x' } },
          result: 'Status pembaruan tidak diketahui.',
          note: 'Server pembaruan tidak menyebutkan versi terbaru.',
          button: false,
        },
      ];
      try {
        for (const c of cases) {
          writeFileSync(answerFile, JSON.stringify(c.answer));
          await Promise.all([
            page.waitForResponse((r) => new URL(r.url()).pathname === '/api/admin/system/check-update'),
            page.getByTestId('update-status').getByRole('button', { name: 'Periksa lagi' }).click(),
          ]);
          const status = page.getByTestId('update-status');
          await page.getByTestId('update-result').getByText(c.result).waitFor();
          const said = (await page.getByTestId('update-result').innerText()).trim();
          assert.equal(said, c.result, `result for ${JSON.stringify(c.answer)}`);
          if (c.note) assert.ok((await page.getByTestId('update-note').innerText()).includes(c.note), `note for ${JSON.stringify(c.answer)}`);
          else assert.equal(await page.getByTestId('update-note').count(), 0, `no note for ${JSON.stringify(c.answer)}`);
          assert.equal(await status.getByTestId('update-auto').count(), c.button ? 1 : 0, `update button for ${JSON.stringify(c.answer)}`);
          if (c.shot) {
            await t.shot(c.shot);
            await phoneShot(t, `${c.shot}-phone`);
            await page.setViewportSize({ width: 1366, height: 768 });
          }
        }
      } finally {
        rmSync(answerFile, { force: true });
      }
    },
  },
];
