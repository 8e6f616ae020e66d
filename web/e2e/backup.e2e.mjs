// Settings → Cadangan: a backup downloaded and, after the day's results came
// in, restored (through a file field in Indonesian): the confirmation names
// what the file replaces, an emergency snapshot is written first, the result
// counts what was replaced; a factory reset from the screen logs the
// administrator out, and the backup brings the school back for the tests that
// follow.

import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { staffLogin, apiCall, makeZip, PNG } from './people.e2e.mjs';
import { assertNotCovered } from './screen.mjs';
import { sql, setting, quote } from './db.mjs';
import { exam } from './examFixture.mjs';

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
    name: 'backup: download, restore of an older backup naming what it replaces, then a factory reset logs the administrator out',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      // A student at work when the backup is taken, without an answer yet.
      const running = exam(t, [
        { type: 'multiple_choice', content: 'Satu', options: [{ text: 'A', correct: true }, { text: 'B' }] },
        { type: 'multiple_choice', content: 'Dua', options: [{ text: 'A', correct: true }, { text: 'B' }] },
      ]);
      sql(
        `UPDATE exam_sessions SET answers = '{}'::jsonb, question_sequence = ${quote(JSON.stringify(running.questions))}::jsonb WHERE id = ${running.session}`,
      );
      const syncBefore = sql("SELECT value FROM app_settings WHERE key = 'cbt_sync_interval'");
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

      // The day goes on after the download: she answers both and finishes; a setting changes.
      const answers = {};
      for (const qid of running.questions) {
        answers[qid] = { selected_option_id: Number(sql(`SELECT min(id) FROM question_options WHERE question_id = ${qid}`)), is_doubtful: false };
      }
      sql(
        `UPDATE exam_sessions SET status = 'finished', finished_at = now(), total_score = 100, updated_at = now(),
           answers = ${quote(JSON.stringify(answers))}::jsonb WHERE id = ${running.session}`,
      );
      setting('cbt_sync_interval', String(Number(syncBefore || 30) + 15));

      // The file field speaks Indonesian: its own button and "belum ada berkas"
      // (the browser's own control, labelled in the browser's language, is hidden).
      const restoreBlock = page.locator('section', { has: page.getByTestId('backup-file') });
      await restoreBlock.getByText('Pilih berkas', { exact: true }).waitFor();
      await restoreBlock.getByText('belum ada berkas', { exact: true }).waitFor();
      const native = await page.getByTestId('backup-file').boundingBox();
      assert.ok(!native || (native.width <= 1 && native.height <= 1), "the browser's file control is not shown");

      // The server decides what is a backup: a text file is sent, looked at there and
      // refused before anything is asked.
      await page.getByTestId('backup-file').setInputFiles({ name: 'catatan.txt', mimeType: 'text/plain', buffer: Buffer.from('bukan cadangan') });
      await page.getByTestId('backup-restore').click();
      await page.getByTestId('backup-restore-error').getByText('gagal membuka file arsip. Pastikan file berformat .zorva atau .zip').waitFor();
      assert.equal(await page.getByRole('dialog').count(), 0, 'no confirmation for a file that is no backup');
      // A photo archive chosen by mistake is named for what it is.
      await page.getByTestId('backup-file').setInputFiles({
        name: 'foto-siswa.zip',
        mimeType: 'application/zip',
        buffer: makeZip([
          ['2024001.png', PNG],
          ['kelas/2024002.png', PNG],
        ]),
      });
      await page.getByTestId('backup-restore').click();
      await page.getByTestId('backup-restore-error').getByText('File ini bukan file cadangan, melainkan arsip berisi 2 gambar', { exact: false }).waitFor();
      assert.equal(await page.getByRole('dialog').count(), 0, 'no confirmation for a photo archive');

      // The backup back in, under a name of the school's own: the confirmation names
      // what the older file replaces, and never that saved answers stay safe.
      await page.getByTestId('backup-file').setInputFiles({ name: 'cadangan sekolah', mimeType: 'application/octet-stream', buffer: archive });
      await restoreBlock.getByText('cadangan sekolah', { exact: true }).waitFor();
      await page.getByTestId('backup-restore').click();
      const dialog = page.getByRole('dialog');
      await dialog.getByRole('button', { name: 'Pulihkan', exact: true }).waitFor();
      const asked = await dialog.innerText();
      assert.ok(
        asked.includes(
          'File ini akan menimpa 1 sesi ujian yang di database lebih baru daripada di file (2 jawaban tersimpan diganti isi file, 1 sesi selesai kembali belum selesai) dan 1 pengaturan.',
        ),
        asked,
      );
      await dialog.getByText('server menyimpan cadangan darurat', { exact: false }).waitFor();
      assert.ok(!(await dialog.innerText()).includes('tetap aman'), 'the dialog promises nothing it does not keep');
      await t.shot('admin-settings-backup-restore-confirm', { fullPage: false });
      await dialog.getByRole('button', { name: 'Pulihkan', exact: true }).click();
      const result = page.getByTestId('backup-restore-result');
      await result.waitFor({ timeout: 60000 });
      await result.getByText('Cadangan berhasil dipulihkan.').waitFor();
      await restoreBlock.getByText('belum ada berkas', { exact: true }).waitFor();
      const masterData = Number((await page.getByTestId('backup-count-master_data').locator('td').innerText()).replace(/\D/g, ''));
      assert.ok(masterData > 0, `master data counted (${masterData})`);
      // What was replaced, and the snapshot of the day written before.
      const replaced = async (id) => Number((await page.getByTestId(`backup-replaced-${id}`).locator('td').innerText()).replace(/\D/g, ''));
      assert.equal(await replaced('exam_sessions'), 1, 'sessions replaced');
      assert.equal(await replaced('answers'), 2, 'answers replaced');
      assert.equal(await replaced('finished_sessions'), 1, 'finished sessions taken back');
      assert.equal(await replaced('settings'), 1, 'settings replaced');
      const taken = (await page.getByTestId('backup-restore-snapshot').innerText()).trim();
      assert.ok(/^emergency_snapshot_\d{8}_\d{6}(_\d+)?\.zorva$/.test(taken), `snapshot named: ${taken}`);
      const snapshotFile = join(dirname(process.env.ZV_SERVER_LOG), 'storage/backups/snapshots', taken);
      assert.ok(existsSync(snapshotFile), `the snapshot is on the server: ${snapshotFile}`);
      assert.equal(sql(`SELECT status FROM exam_sessions WHERE id = ${running.session}`), 'ongoing', 'the file was restored as named');
      await assertNotCovered(t, page.getByTestId('backup-restore-snapshot'), "the snapshot's name");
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
      assert.ok(/^emergency_snapshot_\d{8}_\d{6}(_\d+)?\.zorva$/.test(snapshot), `snapshot named: ${snapshot}`);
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
      await notice.getByText(/Cadangan darurat tersimpan di server: storage\/backups\/snapshots\/emergency_snapshot_\d{8}_\d{6}(_\d+)?\.zorva\./).waitFor();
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
