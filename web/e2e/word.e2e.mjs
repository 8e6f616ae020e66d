// Word documents on a bank's page: a question document made at test time by
// the fixture maker (python-docx), imported through the "Impor Word" dialog,
// its questions shown with their picture and a typeset formula; a file that is
// no Word document answers with the server's sentence.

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

export default [
  {
    name: 'word import: a generated document through the bank page, with its picture and formula',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      const bank = await makeBank(t, `WORD${MARK}`, `Bank Word ${MARK}`);
      const docs = makeDocx({ 'soal.docx': QUESTION_DOC });

      await page.goto(t.url(`/admin/banks/${bank.id}`));
      await page.getByTestId('bank-title').getByText(bank.title).waitFor();
      await page.getByTestId('word-import').click();
      const dialog = page.getByTestId('word-import-dialog');
      await dialog.waitFor();

      // Not a Word document: the server's sentence, nothing saved.
      await dialog
        .locator('input[type=file]')
        .setInputFiles({ name: 'palsu.docx', mimeType: 'application/octet-stream', buffer: Buffer.from('bukan dokumen') });
      await dialog.getByRole('alert').getByText('gagal membuka file Word. Pastikan file tidak corrupt dan berformat .docx').waitFor();
      await t.shot('admin-bank-word-import-refused');

      await dialog
        .locator('input[type=file]')
        .setInputFiles({ name: 'soal.docx', mimeType: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document', buffer: docs['soal.docx'] });
      await page.getByTestId('word-import-saved').getByText('3 soal tersimpan di bank ini.').waitFor();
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
];
