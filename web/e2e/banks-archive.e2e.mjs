// Bank archives and ZirEZE backups in the browser: "Ekspor Arsip" on a bank's
// page saves the archive under the server's name, "Impor Arsip (.zorva)" on the
// bank list restores it as a new bank whose page shows its questions and its
// picture, and "Impor dari ZirEZE (.zip)" shows the server's summary.

import { readFileSync } from 'node:fs';
import { PNG, RUN, staffLogin, apiCall, dialog, makeZip } from './people.e2e.mjs';

async function subject(t) {
  const code = `AR${RUN}`;
  const made = await apiCall(t, 'POST', '/admin/master/subjects', { code, name: `Geografi ${RUN}`, category: 'Wajib' });
  if (made.status === 201) return made.body.data;
  const list = await apiCall(t, 'GET', '/admin/master/subjects');
  return list.body.data.find((s) => s.code === code);
}

async function question(t, bankId, content, correct) {
  const res = await apiCall(t, 'POST', `/admin/banks/${bankId}/questions`, {
    type: 'multiple_choice',
    content,
    correct_option_index: String(correct),
    options: ['Asia', 'Afrika', 'Eropa'].map((text) => ({ text: `<p>${text}</p>` })),
  });
  t.assert.equal(res.status, 201, `question: ${JSON.stringify(res.body).slice(0, 300)}`);
  return res.body.data;
}

export default [
  {
    name: 'banks: export a bank archive and import it back with its picture; a ZirEZE backup with its summary',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      const subj = await subject(t);
      const title = `Peta Dunia ${RUN}`;
      const made = await apiCall(t, 'POST', '/admin/banks', { code: `ARSIP${RUN}`, title, subject_id: subj.id });
      assert.equal(made.status, 201, `bank: ${JSON.stringify(made.body)}`);
      const bank = made.body.data;

      // A picture in the bank's media folder, shown by the first question.
      const token = (await t.storage()).admin_token;
      const form = new FormData();
      form.append('file', new Blob([PNG], { type: 'image/png' }), 'peta.png');
      const up = await fetch(t.url(`/api/admin/banks/${bank.id}/questions/upload-image`), {
        method: 'POST',
        headers: { Authorization: `Bearer ${token}` },
        body: form,
      });
      assert.equal(up.status, 200, 'picture uploaded');
      const src = (await up.json()).location;
      await question(t, bank.id, `<p>Benua terbesar pada peta?</p><img src="${src}">`, 0);
      await question(t, bank.id, '<p>Benua tempat Mesir?</p>', 1);

      // Export from the bank's page: the server names the file.
      await page.goto(t.url(`/admin/banks/${bank.id}`));
      await page.getByTestId('question-card').nth(1).waitFor();
      const [download] = await Promise.all([page.waitForEvent('download'), page.getByTestId('bank-export-archive').click()]);
      assert.equal(download.suggestedFilename(), `Backup-Bank-${bank.id}.zorva`, 'file name from the server');
      const archive = readFileSync(await download.path());
      assert.equal(archive.subarray(0, 2).toString(), 'PK', 'a ZIP archive');

      // Import it back from the list.
      await page.goto(t.url('/admin/banks'));
      await page.getByTestId('archive-import-open').click();
      const imp = page.getByTestId('archive-import');
      await imp.locator('input[type=file]').setInputFiles({ name: `Backup-Bank-${bank.id}.zorva`, mimeType: 'application/octet-stream', buffer: archive });
      await imp.getByTestId('import-result').waitFor();
      const outcome = await imp.getByTestId('import-result').innerText();
      assert.ok(outcome.includes('Arsip berhasil diimpor sebagai bank soal baru.'), `the screen's own sentence: ${outcome}`);
      assert.ok(!outcome.includes('imported successfully'), `no English: ${outcome}`);
      assert.ok(outcome.includes('1 file media dipulihkan'), `media count: ${outcome}`);
      await t.shot('admin-bank-archive-import');
      await dialog(t).getByRole('button', { name: /Tutup/ }).first().click();

      // The restored bank: its questions and its picture, from its own folder.
      const restored = page.getByRole('link', { name: `${title} (Restored)`, exact: true });
      await restored.waitFor();
      await restored.click();
      await page.getByTestId('question-card').nth(1).waitFor();
      assert.equal(await page.getByTestId('question-card').count(), 2, 'both questions restored');
      const restoredId = Number(new URL(page.url()).pathname.split('/').pop());
      assert.ok(restoredId > 0 && restoredId !== bank.id, 'a new bank');
      const newSrc = src.replace(`/uploads/banks/${bank.id}/`, `/uploads/banks/${restoredId}/`);
      await page.waitForFunction(
        (s) => [...document.querySelectorAll('img')].some((i) => i.getAttribute('src') === s && i.complete && i.naturalWidth > 0),
        newSrc,
      );
      await page.getByText('Benua tempat Mesir?').waitFor();
      await t.shot('admin-bank-restored');

      // A ZirEZE backup: the summary of what was made.
      const backup = makeZip([
        [
          'backup/zyacbt.sql',
          `INSERT INTO \`cbt_modul\` VALUES (9${RUN.length},'Sejarah ${RUN}',1);\n` +
            `INSERT INTO \`cbt_topik\` VALUES (8,9${RUN.length},'Kerajaan ${RUN}','',1);\n` +
            "INSERT INTO `cbt_soal` VALUES (1,8,'<p>Ibu kota Majapahit?</p><img src=\"[base_url]/uploads/topik_8/peta.png\">',1,'','',1,'');\n" +
            "INSERT INTO `cbt_jawaban` VALUES (1,1,'Trowulan',1,1),(2,1,'Demak',0,1);\n",
        ],
        ['uploads/topik_8/peta.png', PNG],
      ]);
      await page.goto(t.url('/admin/banks'));
      await page.getByTestId('zireze-import-open').click();
      const zi = page.getByTestId('zireze-import');
      await zi.locator('input[type=file]').setInputFiles({ name: 'backup_zireze.zip', mimeType: 'application/zip', buffer: backup });
      const summary = zi.getByTestId('zireze-import-outcome');
      await summary.waitFor();
      assert.equal(await summary.getByTestId('zireze-banks').innerText(), `Kerajaan ${RUN} (1 Soal)`, 'the bank made');
      assert.equal(await summary.locator('[data-total=media]').innerText(), '1', 'media files');
      await t.shot('admin-bank-zireze-import');
    },
  },
];
