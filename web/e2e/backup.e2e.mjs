// Settings → Cadangan: a backup downloaded and restored (through a file field
// in Indonesian) with its counters shown; a factory reset from the screen logs the administrator out, and the
// backup brings the school back for the tests that follow.

import { readFileSync } from 'node:fs';
import { staffLogin, apiCall } from './people.e2e.mjs';
import { assertNotCovered } from './screen.mjs';

async function openBackup(t) {
  await t.page.goto(t.url('/admin/settings?tab=backup'));
  await t.page.getByTestId('backup-panel').waitFor();
}

async function restoreByApi(t, archive) {
  const form = new FormData();
  form.append('backup_file', new Blob([archive]), 'cadangan.zorva');
  const token = (await t.storage()).admin_token;
  const res = await fetch(t.url('/api/admin/backup/import'), { method: 'POST', headers: { Authorization: `Bearer ${token}` }, body: form });
  return { status: res.status, body: await res.json() };
}

export default [
  {
    name: 'backup: download, restore with the counters, then a factory reset logs the administrator out',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      await openBackup(t);
      await t.shot('admin-settings-backup');

      // The whole school, as a file.
      const [download] = await Promise.all([page.waitForEvent('download'), page.getByTestId('backup-download').click()]);
      const name = download.suggestedFilename();
      assert.ok(/^Backup_all_\d{8}_\d{6}\.zorva$/.test(name), `file name ${name}`);
      await page.getByTestId('backup-downloaded').getByText(`Cadangan ${name} berhasil diunduh.`).waitFor();
      await assertNotCovered(t, page.getByTestId('backup-download'), 'the download button');
      const archive = readFileSync(await download.path());
      assert.equal(archive.subarray(0, 4).toString('latin1'), 'PK\x03\x04', 'a ZIP archive');

      // The file field speaks Indonesian: its own button and "belum ada berkas"
      // (the browser's own control, labelled in the browser's language, is hidden).
      const restoreBlock = page.locator('section', { has: page.getByTestId('backup-file') });
      await restoreBlock.getByText('Pilih berkas', { exact: true }).waitFor();
      await restoreBlock.getByText('belum ada berkas', { exact: true }).waitFor();
      const native = await page.getByTestId('backup-file').boundingBox();
      assert.ok(!native || (native.width <= 1 && native.height <= 1), "the browser's file control is not shown");

      // The server decides what is a backup: a text file is sent and refused there.
      await page.getByTestId('backup-file').setInputFiles({ name: 'catatan.txt', mimeType: 'text/plain', buffer: Buffer.from('bukan cadangan') });
      await page.getByTestId('backup-restore').click();
      await page.getByRole('dialog').getByRole('button', { name: 'Pulihkan', exact: true }).click();
      await page.getByTestId('backup-restore-error').getByText('gagal membuka file arsip. Pastikan file berformat .zorva atau .zip').waitFor();

      // The same backup back in, under a name of the school's own: the counters show what it held.
      await page.getByTestId('backup-file').setInputFiles({ name: 'cadangan sekolah', mimeType: 'application/octet-stream', buffer: archive });
      await restoreBlock.getByText('cadangan sekolah', { exact: true }).waitFor();
      await page.getByTestId('backup-restore').click();
      await page.getByRole('dialog').getByRole('button', { name: 'Pulihkan', exact: true }).click();
      const result = page.getByTestId('backup-restore-result');
      await result.waitFor({ timeout: 60000 });
      await result.getByText('Cadangan berhasil dipulihkan.').waitFor();
      await restoreBlock.getByText('belum ada berkas', { exact: true }).waitFor();
      const masterData = Number((await page.getByTestId('backup-count-master_data').locator('td').innerText()).replace(/\D/g, ''));
      assert.ok(masterData > 0, `master data counted (${masterData})`);
      await t.shot('admin-settings-backup-restored');

      // The exam history: the emergency snapshot is named with the folder it
      // is kept in, beside the form and covered by nothing.
      await page.getByTestId('reset-scope-exam_transactions').check();
      await page.getByTestId('reset-confirm').fill('PWUWH LELP RTZ XTMLTPWW');
      await page.getByTestId('reset-password').fill(t.env.adminPassword);
      await page.getByTestId('reset-run').click();
      await page.getByRole('dialog').getByRole('button', { name: 'Reset sekarang' }).click();
      const done = page.getByTestId('reset-done');
      await done.waitFor({ timeout: 60000 });
      await done.getByText('Seluruh riwayat sesi ujian dan jadwal berhasil dibersihkan.').waitFor();
      await done.getByText('storage/backups/snapshots').waitFor();
      const snapshot = (await page.getByTestId('reset-snapshot').innerText()).trim();
      assert.ok(/^emergency_snapshot_\d{8}_\d{6}\.zorva$/.test(snapshot), `snapshot named: ${snapshot}`);
      await assertNotCovered(t, page.getByTestId('reset-snapshot'), "the snapshot's name");
      await assertNotCovered(t, page.getByTestId('reset-run'), 'the reset button');
      await done.scrollIntoViewIfNeeded();
      await t.shot('admin-settings-backup-reset-done', { fullPage: false });
      await page.setViewportSize({ width: 390, height: 844 });
      await page.waitForTimeout(350); // the navigation drawer slides away
      await page.getByTestId('reset-snapshot').scrollIntoViewIfNeeded();
      await assertNotCovered(t, page.getByTestId('reset-snapshot'), "the snapshot's name on a phone");
      await t.shot('admin-settings-backup-reset-done-phone', { fullPage: false });
      await page.setViewportSize({ width: 1366, height: 768 });

      // A factory reset: the wrong confirmation is stopped by the screen, then the real one.
      const before = (await t.storage()).admin_token;
      await page.getByTestId('reset-scope-factory_reset').check();
      await page.getByTestId('reset-confirm').fill('pwuwh lelp rtz xtmltpww');
      await page.getByTestId('reset-password').fill(t.env.adminPassword);
      await page.getByTestId('reset-run').click();
      await page.getByText('Ketik persis:').waitFor();
      await page.getByTestId('reset-confirm').fill('PWUWH LELP RTZ XTMLTPWW');
      await t.shot('admin-settings-backup-reset');
      await page.getByTestId('reset-run').click();
      await page.getByRole('dialog').getByRole('button', { name: 'Reset sekarang' }).click();
      await t.waitForPath('/admin/login');
      // The outcome above the login form, with where the snapshot is kept.
      const notice = page.getByTestId('login-notice');
      await notice.getByText('Sistem berhasil di-reset ke pengaturan bawaan pabrik').waitFor();
      await notice.getByText(/Cadangan darurat tersimpan di server: storage\/backups\/snapshots\/emergency_snapshot_\d{8}_\d{6}\.zorva\./).waitFor();
      await assertNotCovered(t, page.getByRole('button', { name: 'Masuk', exact: true }), 'the login button');
      await assertNotCovered(t, page.getByRole('link', { name: 'Masuk sebagai peserta' }), 'the student login link');
      await t.shot('login-after-factory-reset', { fullPage: false });

      // The token from before the reset is refused; the seeded administrator logs in.
      const old = await fetch(t.url('/api/admin/master/settings'), { headers: { Authorization: `Bearer ${before}` } });
      assert.equal(old.status, 401, 'a token from before the factory reset');
      await staffLogin(t);

      // The school comes back from the backup.
      const back = await restoreByApi(t, archive);
      assert.equal(back.status, 200, JSON.stringify(back.body));
      assert.equal(back.body.data.master_data, masterData, 'the same records restored');
      const students = await apiCall(t, 'GET', `/admin/master/students?search=${encodeURIComponent(t.env.studentCode || 'E2E001')}`);
      assert.equal(students.status, 200, 'students listed');
      assert.ok(JSON.stringify(students.body).includes('E2E001'), 'the test student is back');
    },
  },
];
