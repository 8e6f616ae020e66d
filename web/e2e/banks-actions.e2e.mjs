// Question bank actions against the real server: a picture uploaded into a
// question and shown on its card, refused uploads, duplicating, deleting and
// copying questions, the rule audit with its weight fix, the print view on
// paper, the mixed-bank form with the server's availability sentences, and
// duplicating and emptying a bank from the list.

import { PNG, staffLogin, apiCall, dialog, toastSays, until } from './people.e2e.mjs';

// A mark of its own: the other bank tests search the bank list for theirs.
const MARK = Math.random().toString(36).slice(2, 7).toUpperCase();

const NOT_A_PICTURE = 'Format file tidak didukung (jpg, jpeg, png, webp, gif, mp4, webm)';
const NOT_AUDIO = 'Format audio tidak didukung (hanya mp3, wav, ogg, m4a)';
const SVG = Buffer.from('<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>');

async function subject(t) {
  const code = `BA${MARK}`;
  const list = await apiCall(t, 'GET', '/admin/master/subjects');
  const found = list.body.data.find((s) => s.code === code);
  if (found) return found;
  const made = await apiCall(t, 'POST', '/admin/master/subjects', { code, name: `Biologi ${MARK}`, category: 'Wajib' });
  t.assert.equal(made.status, 201, `subject created: ${JSON.stringify(made.body)}`);
  return made.body.data;
}

async function makeBank(t, code, title) {
  const subj = await subject(t);
  const made = await apiCall(t, 'POST', '/admin/banks', { code, title, subject_id: subj.id });
  t.assert.equal(made.status, 201, `bank ${code}: ${JSON.stringify(made.body)}`);
  return made.body.data;
}

async function bankById(t, id) {
  const res = await apiCall(t, 'GET', `/admin/banks/${id}`);
  t.assert.equal(res.status, 200, `bank ${id}: ${JSON.stringify(res.body).slice(0, 200)}`);
  return res.body.data;
}

async function bankByCode(t, code) {
  const res = await apiCall(t, 'GET', `/admin/banks/paginated?search=${encodeURIComponent(code)}`);
  t.assert.equal(res.status, 200, 'bank list');
  return res.body.data.banks.find((b) => b.code === code) || null;
}

/** A multiple-choice question through the API; the second option is the key. */
async function addQuestion(t, bankId, content, texts = ['merah', 'hijau', 'biru', 'kuning'], type = 'multiple_choice') {
  const options = texts.map((text, i) => ({ text: `<p>${text}</p>`, image: '', pair: '', is_correct: i === 1, score: 0 }));
  const res = await apiCall(t, 'POST', `/admin/banks/${bankId}/questions`, {
    type,
    content: `<p>${content}</p>`,
    explanation: '',
    weight: 1,
    difficulty_level: 'sedang',
    chapter: '',
    material: '',
    passage_id: null,
    audio_path: '',
    video_url: '',
    short_answer_key: '',
    correct_option_index: type === 'multiple_choice' ? '1' : '',
    correct_options: [],
    options: type === 'multiple_choice' ? options : [],
  });
  t.assert.equal(res.status, 201, `question: ${JSON.stringify(res.body).slice(0, 300)}`);
  return res.body.data;
}

const sortById = (list) => [...(list || [])].sort((a, b) => a.id - b.id);
const countOf = (bank) => (bank.questions || []).length;

/** Types into a rich-text editor by its test id. */
async function write(t, testid, text) {
  await t.page.getByTestId(testid).click();
  await t.page.keyboard.press('Control+End');
  await t.page.keyboard.type(text);
}

export default [
  {
    name: 'banks: picture upload into a question, refused files, duplicate, delete, bulk copy, audit and weight, print',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      const bank = await makeBank(t, `AKSI${MARK}`, `Bank Aksi ${MARK}`);
      const target = await makeBank(t, `TUJU${MARK}`, `Bank Tujuan ${MARK}`);

      // The editor: a picture from the computer goes into the question text.
      await page.goto(t.url(`/admin/banks/${bank.id}/questions/create`));
      await page.getByTestId('question-form').waitFor();
      await write(t, 'question-content', 'Warna daun pada gambar adalah');
      const contentEditor = page.locator('.rte', { has: page.getByTestId('question-content') });
      await contentEditor.getByTitle('Gambar dari alamat').click();
      await page.getByTestId('question-content-upload').setInputFiles({ name: 'daun.png', mimeType: 'image/png', buffer: PNG });
      const inserted = page.getByTestId('question-content').locator('img[src^="/uploads/"]');
      await inserted.waitFor();
      const src = await inserted.getAttribute('src');
      assert.ok(new RegExp(`^/uploads/banks/${bank.id}/media/cbt_manual_[0-9a-f-]{36}\\.png$`).test(src), `picture stored in the bank's media folder: ${src}`);

      // An SVG is refused, whatever its name says; the panel shows the server's sentence.
      await contentEditor.getByTitle('Gambar dari alamat').click();
      await page.getByTestId('question-content-upload').setInputFiles({ name: 'gambar.svg', mimeType: 'image/svg+xml', buffer: SVG });
      await page.getByTestId('question-content-upload-error').getByText(NOT_A_PICTURE).waitFor();
      await page.getByTestId('question-content-upload').setInputFiles({ name: 'gambar.png', mimeType: 'image/png', buffer: SVG });
      await page.getByTestId('question-content-upload-error').getByText(NOT_A_PICTURE).waitFor();
      assert.equal(await page.getByTestId('question-content').locator('img[src^="/uploads/"]').count(), 1, 'no picture added by a refusal');
      // A picture named .mp3 is not audio.
      await page.getByTestId('audio-upload').setInputFiles({ name: 'suara.mp3', mimeType: 'audio/mpeg', buffer: PNG });
      await page.getByTestId('audio-upload-error').getByText(NOT_AUDIO).waitFor();
      await t.shot('admin-question-upload-refused');

      for (const [i, v] of ['kuning', 'hijau', 'merah', 'ungu'].entries()) await write(t, `option-text-${i}`, v);
      await page.getByTestId('option-correct-1').check();
      await page.getByTestId('question-save').click();
      await t.waitForPath(`/admin/banks/${bank.id}`);

      // The card shows the stored picture, served by the server.
      const card = page.getByTestId('question-card').first();
      const shown = card.locator(`img[src="${src}"]`);
      await shown.waitFor();
      await page.waitForFunction(
        (s) => [...document.querySelectorAll('img')].some((i) => i.getAttribute('src') === s && i.complete && i.naturalWidth > 0),
        src,
      );
      const served = await fetch(t.url(src));
      assert.equal(served.status, 200, 'picture served');
      assert.equal(served.headers.get('content-security-policy'), 'sandbox', 'uploads are served sandboxed');

      // Two more questions, the second with a repeated option for the audit.
      await addQuestion(t, bank.id, 'Warna langit cerah adalah', ['merah', 'biru', 'hijau', 'hitam']);
      await addQuestion(t, bank.id, 'Warna rumput adalah', ['hijau', 'Hijau ', 'kuning', 'cokelat']);
      await page.reload();
      await page.getByTestId('question-card').nth(2).waitFor();

      // Duplicate the first question: a fourth card with the same text and picture.
      await page.getByTestId('question-card').first().getByTestId('question-duplicate').click();
      await page.getByTestId('question-card').nth(3).waitFor();
      await toastSays(t, 'Soal nomor 1 diduplikasi');
      let stored = sortById((await bankById(t, bank.id)).questions);
      assert.equal(stored.length, 4, 'four questions after the duplicate');
      assert.equal(stored[3].content, stored[0].content, 'the copy keeps the text and the picture');
      assert.equal(sortById(stored[3].options).length, 4, 'the copy keeps the options');

      // Delete the copy: the picture stays while the original still shows it.
      await page.getByTestId('question-card').nth(3).getByTestId('question-delete').click();
      await dialog(t).getByRole('button', { name: /Hapus/ }).click();
      await page.waitForFunction(() => document.querySelectorAll('[data-testid=question-card]').length === 3);
      await toastSays(t, 'Soal berhasil dihapus');
      stored = sortById((await bankById(t, bank.id)).questions);
      assert.equal(stored.length, 3, 'three questions after the delete');
      assert.equal((await fetch(t.url(src))).status, 200, 'picture kept for the original');

      // Copy two questions into another bank.
      const cards = page.getByTestId('question-card');
      await cards.nth(1).getByTestId('question-select').check();
      await cards.nth(2).getByTestId('question-select').check();
      await page.getByTestId('question-bulk').getByText('2 soal dipilih').waitFor();
      await page.getByTestId('bulk-copy').click();
      await page.getByTestId('copy-target').selectOption({ label: `${target.title} (${target.code})` });
      await t.shot('admin-bank-bulk-copy');
      await page.getByTestId('copy-confirm').click();
      const copied = sortById(
        await until(async () => {
          const questions = (await bankById(t, target.id)).questions;
          return questions.length >= 2 && questions;
        }, 'the two copies in the target bank'),
      );
      await toastSays(t, `2 soal disalin ke ${target.title}`);
      assert.equal(
        copied.map((q) => q.content).join('|'),
        stored
          .slice(1)
          .map((q) => q.content)
          .join('|'),
        'both copied in order',
      );
      assert.equal(countOf(await bankById(t, bank.id)), 3, 'the source keeps its questions');

      // The rule audit: the repeated option is a finding; its weight is fixed from the panel.
      await page.getByTestId('tab-audit').click();
      await page.getByTestId('audit-run').click();
      await page.getByTestId('audit-score').waitFor();
      assert.equal((await page.getByTestId('audit-panel').getByText('Mesin: Rules Engine (Sistem)').count()) > 0, true, 'rules engine named');
      const third = stored[2];
      const finding = page.getByTestId(`audit-question-${third.id}`);
      await finding.waitFor();
      assert.equal(await page.getByTestId(`audit-weight-${third.id}`).inputValue(), '1', 'the stored weight offered');
      await finding.getByText('sekarang 1', { exact: false }).waitFor();
      await t.shot('admin-bank-audit');
      await page.getByTestId(`audit-weight-${third.id}`).fill('0');
      await page.getByTestId(`audit-weight-save-${third.id}`).click();
      await finding.getByRole('alert').getByText('Bobot harus lebih dari 0.').waitFor();
      await page.getByTestId(`audit-weight-${third.id}`).fill('2.5');
      await page.getByTestId(`audit-weight-save-${third.id}`).click();
      await until(async () => Number((await bankById(t, bank.id)).questions.find((q) => q.id === third.id).weight) === 2.5, 'the weight 2.5 stored');
      await toastSays(t, 'Bobot soal nomor 3 menjadi 2.5');
      await finding.getByRole('link', { name: /Buka editor/ }).click();
      await t.waitForPath(`/admin/banks/${bank.id}/questions/${third.id}/edit`);
      await page.getByTestId('question-form').waitFor();

      // The print view, on screen and on paper.
      await page.goto(t.url(`/admin/banks/${bank.id}/print`));
      const sheet = page.getByTestId('print-sheet');
      await sheet.waitFor();
      assert.equal(await sheet.locator('.item').count(), 3, 'three questions on the sheet');
      await sheet.locator(`img[src="${src}"]`).waitFor();
      assert.equal(await sheet.locator('p.key').count(), 0, 'keys hidden by default');
      await page.getByTestId('print-keys').check();
      assert.equal(await sheet.locator('p.key').count(), 3, 'keys shown on request');
      await t.shot('admin-bank-print');
      await page.emulateMedia({ media: 'print' });
      for (const hidden of ['aside.sidebar', 'header.topbar', '[data-testid=print-now]']) {
        assert.equal(await page.locator(hidden).isVisible(), false, `${hidden} hidden on paper`);
      }
      const box = await sheet.boundingBox();
      assert.ok(box && box.x < 24 && box.y < 24, `the sheet starts at the paper's corner: ${JSON.stringify(box)}`);
      await t.shot('admin-bank-print-paper');
      await page.emulateMedia({ media: 'screen' });
    },
  },
  {
    name: 'banks: the mixed-bank form shows the availability sentences by bank; duplicate and empty a bank',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      const parent = await makeBank(t, `INDUK${MARK}`, `Bank Induk ${MARK}`);
      await addQuestion(t, parent.id, 'Pertanyaan satu');
      await addQuestion(t, parent.id, 'Pertanyaan dua');
      const name = parent.title;

      await page.goto(t.url('/admin/banks'));
      await page.getByRole('heading', { level: 1, name: 'Bank Soal' }).waitFor();
      await page.getByTestId('mix-create').click();
      const form = page.getByTestId('mix-form');
      await form.getByLabel(/^Kode/).fill(`CAMP${MARK}`);
      await form.getByLabel(/^Judul/).fill(`Campuran ${MARK}`);
      await page.getByTestId(`mix-parent-${parent.id}`).check();
      const row = page.getByTestId(`mix-row-${parent.id}`);
      await row.getByText('tersedia 2 soal').waitFor();

      // Random: more than the parent holds.
      await page.getByTestId(`mix-random-${parent.id}`).fill('5');
      await page.getByTestId('mix-save').click();
      const refusals = page.getByTestId('mix-refusals');
      await refusals.getByText(`Dari bank '${name}' hanya tersedia 2 soal, Anda meminta 5 soal acak.`).waitFor();
      assert.equal(await bankByCode(t, `CAMP${MARK}`), null, 'nothing stored on a refusal');

      // Per type: too many of one type and one the parent lacks, both named.
      await page.getByTestId(`mix-mode-${parent.id}`).selectOption('per_type');
      await page.getByTestId(`mix-type-${parent.id}-multiple_choice`).fill('3');
      await page.getByTestId(`mix-type-${parent.id}-essay`).fill('1');
      await page.getByTestId('mix-save').click();
      await refusals.getByText(`Dari bank '${name}' hanya tersedia 2 soal untuk tipe multiple_choice, Anda meminta 3 soal.`).waitFor();
      await refusals.getByText(`Dari bank '${name}' hanya tersedia 0 soal untuk tipe essay, Anda meminta 1 soal.`).waitFor();
      assert.equal(await refusals.getByText(name, { exact: true }).count(), 1, 'the sentences grouped under the bank');
      await t.shot('admin-mix-bank-refused');

      // Within what is there: stored as a mixed bank.
      await page.getByTestId(`mix-type-${parent.id}-multiple_choice`).fill('2');
      await page.getByTestId(`mix-type-${parent.id}-essay`).fill('0');
      assert.equal((await page.getByTestId('mix-total').textContent()).replace(/\s+/g, ' ').trim(), 'Total soal direncanakan: 2', 'planned total');
      await page.getByTestId('mix-save').click();
      const mixed = await until(() => bankByCode(t, `CAMP${MARK}`), 'the mixed bank stored');
      await toastSays(t, 'Bank campuran berhasil dibuat');
      assert.equal(mixed.bank_type, 'mix', 'bank type');
      const config = JSON.parse((await bankById(t, mixed.id)).question_config);
      assert.equal(JSON.stringify(config.parent_bank_ids), JSON.stringify([parent.id]), 'parent ids as numbers');
      assert.equal(config.bank_compositions[String(parent.id)].type_compositions.multiple_choice, 2, 'count per type');

      // Duplicate the parent from its row: a copy with its questions.
      await page.getByRole('searchbox').fill(`INDUK${MARK}`);
      const parentRow = page.locator('tbody tr', { hasText: `INDUK${MARK}` }).first();
      await parentRow.waitFor();
      await parentRow.getByTestId('bank-duplicate').click();
      await page.locator('tbody tr', { hasText: `INDUK${MARK}-COPY` }).waitFor({ timeout: 30_000 });
      await toastSays(t, `Bank soal diduplikasi: ${name} (Copy)`);
      const copy = await bankByCode(t, `INDUK${MARK}-COPY`);
      assert.ok(copy, 'copy listed');
      assert.equal(countOf(await bankById(t, copy.id)), 2, 'copy holds the questions');
      await t.shot('admin-bank-duplicated');

      // Empty the copy after confirming; the original keeps its questions.
      await page
        .locator('tbody tr', { hasText: `INDUK${MARK}-COPY` })
        .getByTestId('bank-empty')
        .click();
      await dialog(t).getByText('Kosongkan bank soal?').waitFor();
      await dialog(t).getByRole('button', { name: 'Ya, kosongkan' }).click();
      await until(async () => countOf(await bankById(t, copy.id)) === 0, 'the copy emptied');
      await toastSays(t, `Soal di ${name} (Copy) dikosongkan`);
      assert.equal(countOf(await bankById(t, parent.id)), 2, 'original untouched');
    },
  },
];
