// Word documents on a bank's page: a question document made at test time by
// the fixture maker (python-docx), imported through the "Impor Word" dialog,
// its questions shown with their picture and a typeset formula; a file that is
// no Word document answers with the server's sentence and leaves no progress
// bar; a document with a key naming a missing option and an unreadable weight
// shows, as a warning and not a success, the count saved and each thing to
// look at again; a bank exported with "Ekspor Word" and
// imported into an empty bank shows the same questions, short-answer keys
// included.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { staffLogin, apiCall } from './people.e2e.mjs';

const MARK = Math.random().toString(36).slice(2, 7).toUpperCase();
const here = path.dirname(fileURLToPath(import.meta.url));
const MAKER = path.join(here, '..', '..', 'backend', 'tests', 'support', 'word_fixture.py');

/** .docx bytes for each spec of { "name.docx": spec } (see word_fixture.py). */
export function makeDocx(specs) {
  const dir = mkdtempSync(path.join(tmpdir(), 'zv-e2e-docx-'));
  try {
    writeFileSync(path.join(dir, 'specs.json'), JSON.stringify(specs));
    execFileSync('/usr/bin/python3', [MAKER, path.join(dir, 'specs.json'), dir], { env: { PYTHONDONTWRITEBYTECODE: '1' } });
    return Object.fromEntries(Object.keys(specs).map((name) => [name, readFileSync(path.join(dir, name))]));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export async function makeBank(t, code, title) {
  const subjects = await apiCall(t, 'GET', '/admin/master/subjects');
  let subject = subjects.body.data.find((s) => s.code === `WD${MARK}`);
  if (!subject) subject = (await apiCall(t, 'POST', '/admin/master/subjects', { code: `WD${MARK}`, name: `Fisika ${MARK}`, category: 'Wajib' })).body.data;
  const made = await apiCall(t, 'POST', '/admin/banks', { code, title, subject_id: subject.id });
  t.assert.equal(made.status, 201, `bank ${code}: ${JSON.stringify(made.body)}`);
  return made.body.data;
}

const FRACTION =
  '<w:p><w:r><w:t xml:space="preserve">2. Nilai dari </w:t></w:r><m:oMath><m:f><m:num><m:r><m:t>1</m:t></m:r></m:num><m:den><m:r><m:t>2</m:t></m:r></m:den></m:f></m:oMath><w:r><w:t xml:space="preserve"> adalah</w:t></w:r></w:p>';

export const QUESTION_DOC = {
  blocks: [
    'SOAL FISIKA',
    { picture: 'png', text: '1. Warna benda pada gambar adalah ' },
    'A. merah',
    'B. biru',
    'Kunci: A',
    { xml: FRACTION },
    'A. 0,5',
    'B. 2',
    'Kunci: A',
    '3. Jelaskan hukum Newton pertama',
    'Tipe: uraian',
  ],
};

// Text-only questions of the types a Word export carries back, one passage.
export const ROUND_TRIP_DOC = {
  blocks: [
    'SOAL IPA',
    '[WACANA]',
    'Hutan hujan tropis menyimpan banyak air.',
    '[SELESAI_WACANA]',
    '1. Menurut bacaan, hutan menyimpan',
    'A. pasir',
    'B. air',
    'C. batu',
    'Kunci: B',
    '2. Pilih dua yang benar menurut bacaan',
    'A. hutan menyimpan air',
    'B. hutan itu gurun',
    'C. hutan itu tropis',
    'Kunci: A, C',
    'Tipe: pg_kompleks',
    '[RESET_WACANA]',
    '3. Air mendidih pada 100 derajat',
    'A. BENAR',
    'B. SALAH',
    'Kunci: BENAR',
    'Tipe: true_false',
    '4. Urutkan metamorfosis kupu-kupu',
    'A. Telur',
    'B. Ulat',
    'C. Kepompong',
    'D. Kupu-kupu',
    'Kunci: A, B, C, D',
    'Tipe: sorting',
    '5. Jelaskan proses fotosintesis',
    'Tipe: essay',
    '6. Sebutkan nama lama kota Jakarta',
    'Kunci: Batavia, Jayakarta',
    'Tipe: isian',
  ],
};

// Saved as read, each with something the teacher should look at again.
export const WARNINGS_DOC = {
  blocks: ['1. Ibu kota Jawa Timur adalah', 'A. Surabaya', 'B. Malang', 'Kunci: E', '2. Hasil 2 + 2 adalah', 'A. 4', 'B. 5', 'Kunci: A', 'Bobot: dua'],
};

const DOCX_TYPE = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';

/** Opens the bank page's Word import dialog. */
async function openImportDialog(page) {
  await page.getByTestId('word-import').click();
  const dialog = page.getByTestId('word-import-dialog');
  await dialog.waitFor();
  return dialog;
}

/** A new bank's page, as an admin, with its Word import dialog open. */
async function newBankWithDialog(t, code, title) {
  await staffLogin(t);
  const bank = await makeBank(t, code, title);
  await t.page.goto(t.url(`/admin/banks/${bank.id}`));
  await t.page.getByTestId('bank-title').getByText(bank.title).waitFor();
  return { bank, dialog: await openImportDialog(t.page) };
}

/** Imports `buffer` through the bank page's dialog and waits for the count of saved questions. */
async function importThroughDialog(t, name, buffer, saved) {
  const { page } = t;
  const dialog = await openImportDialog(page);
  await dialog.locator('input[type=file]').setInputFiles({ name, mimeType: DOCX_TYPE, buffer });
  await page.getByTestId('word-import-saved').getByText(`${saved} soal tersimpan di bank ini.`).waitFor();
  await page.getByRole('button', { name: 'Selesai' }).click();
}

/** What the question cards show: number, type, tags, whether under a passage, then the text, choices and key. */
async function cardsOnScreen(page, count) {
  await page
    .getByTestId('question-card')
    .nth(count - 1)
    .waitFor();
  return page.getByTestId('question-card').evaluateAll((cards) =>
    cards.map((c) => ({
      head: [...c.querySelectorAll('.qnum, .qtype, .qtag:not(.passage)')].map((e) => e.textContent.trim()).join(' | '),
      passage: Boolean(c.querySelector('.qtag.passage')), // its title names the passage's id
      body: c.innerText.slice(c.querySelector('.qhead').innerText.length).trim(),
      items: c.querySelectorAll('.choices li, .statements tr, .sorting li').length,
    })),
  );
}

export default [
  {
    name: 'word import: a generated document through the bank page, with its picture and formula',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      const { bank, dialog } = await newBankWithDialog(t, `WORD${MARK}`, `Bank Word ${MARK}`);
      const docs = makeDocx({ 'soal.docx': QUESTION_DOC });

      // Not a Word document: the server's sentence, nothing saved.
      await dialog
        .locator('input[type=file]')
        .setInputFiles({ name: 'palsu.docx', mimeType: 'application/octet-stream', buffer: Buffer.from('bukan dokumen') });
      await dialog.getByRole('alert').getByText('gagal membuka file Word. Pastikan file tidak corrupt dan berformat .docx').waitFor();
      // Nothing was taken: no full progress bar beside the refusal.
      assert.equal(await dialog.getByRole('progressbar').count(), 0, 'no progress bar after a refusal');
      await t.shot('admin-bank-word-import-refused');

      await dialog.locator('input[type=file]').setInputFiles({ name: 'soal.docx', mimeType: DOCX_TYPE, buffer: docs['soal.docx'] });
      await page.getByTestId('word-import-saved').getByText('3 soal tersimpan di bank ini.').waitFor();
      // The client's own sentence, not the server's English confirmation; nothing to look at again.
      await dialog.getByTestId('import-success').getByText('Dokumen Word berhasil diimpor.').waitFor();
      assert.equal(await dialog.getByTestId('import-attention').count(), 0, 'a plain success');
      assert.equal(await dialog.getByText('File imported successfully').count(), 0, 'no English confirmation');
      assert.equal(await page.getByTestId('word-import-warnings').count(), 0, 'no warnings');
      await t.shot('admin-bank-word-import-done');
      await page.getByRole('button', { name: 'Selesai' }).click();

      // The list was reloaded: three cards, the picture loaded, the formula typeset.
      const cards = page.getByTestId('question-card');
      await cards.nth(2).waitFor();
      assert.equal(await cards.count(), 3, 'three questions on the page');
      const picture = cards.first().locator(`img[src^="/uploads/banks/${bank.id}/media/import_img_"]`);
      await picture.waitFor();
      await page.waitForFunction(
        (id) =>
          [...document.querySelectorAll('img')].some(
            (i) => i.getAttribute('src')?.startsWith(`/uploads/banks/${id}/media/`) && i.complete && i.naturalWidth > 0,
          ),
        bank.id,
      );
      await cards.nth(1).locator('mjx-container').first().waitFor();
      await t.shot('admin-bank-word-imported');

      const stored = (await apiCall(t, 'GET', `/admin/banks/${bank.id}`)).body.data;
      const types = [...stored.questions].sort((a, b) => a.id - b.id).map((q) => q.type);
      assert.equal(types.join(','), 'multiple_choice,multiple_choice,essay', 'types as written');
      assert.equal(stored.total_questions, 3, 'the bank counts them');
    },
  },
  {
    name: 'word import: the count saved and each question to look at again, by its number and line',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      const { dialog } = await newBankWithDialog(t, `WWRN${MARK}`, `Bank Periksa ${MARK}`);
      const docs = makeDocx({ 'periksa.docx': WARNINGS_DOC });
      await dialog.locator('input[type=file]').setInputFiles({ name: 'periksa.docx', mimeType: DOCX_TYPE, buffer: docs['periksa.docx'] });
      await page.getByTestId('word-import-saved').getByText('2 soal tersimpan di bank ini.').waitFor();
      // A warning with both counts, not a green success.
      assert.equal(
        (await dialog.getByTestId('import-attention').innerText()).trim(),
        'Dokumen Word diimpor: 2 soal tersimpan, 2 hal perlu diperiksa lagi.',
        'the headline counts what was saved and what needs a look',
      );
      assert.equal(await dialog.getByTestId('import-success').count(), 0, 'no success headline');
      assert.equal(await dialog.locator('.alert-success').count(), 0, 'nothing green');
      assert.equal(await dialog.getByText('berhasil diimpor').count(), 0, 'no success sentence');
      const warnings = page.getByTestId('word-import-warnings');
      await warnings.getByText('2 hal perlu diperiksa lagi').waitFor();
      assert.equal(
        JSON.stringify(await page.getByTestId('word-import-warning').allTextContents()),
        JSON.stringify([
          'Soal 1 (baris 4): kunci E tidak ada di pilihan A–B',
          'Soal 2 (baris 9): baris "Bobot: dua" tidak terbaca sebagai bobot (tulis angkanya, misalnya Bobot: 3), jadi tidak disimpan',
        ]),
        'one line per thing to look at, in document order',
      );
      await t.shot('admin-bank-word-import-warnings');
      await page.getByRole('button', { name: 'Selesai' }).click();
      // Both questions are in the bank as read.
      const cards = page.getByTestId('question-card');
      await cards.nth(1).waitFor();
      assert.equal(await cards.count(), 2, 'two questions on the page');
    },
  },
  {
    name: 'word export: a bank exported with "Ekspor Word" (after the dialog that says what stays out) and imported into an empty bank shows the same questions; the template downloads',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      const source = await makeBank(t, `WEXP${MARK}`, `Bank Asal ${MARK}`);
      const copy = await makeBank(t, `WCPY${MARK}`, `Bank Salinan ${MARK}`);
      const docs = makeDocx({ 'asal.docx': ROUND_TRIP_DOC });

      await page.goto(t.url(`/admin/banks/${source.id}`));
      await page.getByTestId('bank-title').getByText(source.title).waitFor();
      // The template beside the import: the server's name, a Word package.
      const [template] = await Promise.all([page.waitForEvent('download'), page.getByTestId('word-template').click()]);
      assert.equal(template.suggestedFilename(), 'Template_Soal_ZV-Quvela.docx', 'template name from the server');
      assert.equal(
        readFileSync(await template.path())
          .subarray(0, 2)
          .toString(),
        'PK',
        'the template is a package',
      );

      await importThroughDialog(t, 'asal.docx', docs['asal.docx'], 6);
      const before = await cardsOnScreen(page, 6);
      assert.equal(before.map((c) => `${c.items}${c.passage ? 'p' : ''}`).join(','), '3p,3p,2,4,0,0', 'the source bank as written');
      assert.ok(before[5].body.includes('Batavia') && before[5].body.includes('Jayakarta'), `short-answer keys shown: ${before[5].body}`);
      await t.shot('admin-bank-word-export-source');

      // The dialog says first what the text-only document leaves out.
      await page.getByTestId('word-export').click();
      const leftOut = await page.getByTestId('word-export-left-out').innerText();
      for (const what of ['gambar', 'bobot', 'tingkat kesulitan']) assert.ok(leftOut.includes(what), `the dialog names ${what}: ${leftOut}`);
      await t.shot('admin-bank-word-export-dialog');
      const [exported] = await Promise.all([page.waitForEvent('download'), page.getByTestId('word-export-download').click()]);
      assert.equal(exported.suggestedFilename(), `${source.title}.docx`, 'export named after the bank');
      const file = readFileSync(await exported.path());

      await page.goto(t.url(`/admin/banks/${copy.id}`));
      await page.getByTestId('bank-title').getByText(copy.title).waitFor();
      await importThroughDialog(t, `${source.title}.docx`, file, 6);
      const after = await cardsOnScreen(page, 6);
      await t.shot('admin-bank-word-export-reimported');
      assert.equal(JSON.stringify(after), JSON.stringify(before), 'the same questions, types, passages and keys in the same order');
    },
  },
];
