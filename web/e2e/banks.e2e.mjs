// Question bank screens against the real server: a bank with a composition
// and a collaborator, one question of each of the nine types written through
// the editor and read back through the API, a linked passage, typeset
// formulas, stable option ids across an edit, and a teacher who neither owns
// nor works on the bank and does not see it.

import { RUN, staffLogin, apiCall, phoneShot, dialog, toastSays, until } from './people.e2e.mjs';

const PASSWORD = 'guru-rahasia-1';

async function login(t, email, password) {
  await t.page.goto(t.url('/admin/login'));
  await t.page.locator('input[name=email]').fill(email);
  await t.page.locator('input[name=password]').fill(password);
  await t.page.getByRole('button', { name: 'Masuk', exact: true }).click();
  await t.waitForPath('/admin/dashboard');
}

async function logout(t) {
  await t.page.evaluate(() => ['admin_token', 'admin_user', 'admin_permissions'].forEach((k) => localStorage.removeItem(k)));
}

/** A subject, made once per run. */
async function subject(t) {
  const code = `BS${RUN}`;
  const list = await apiCall(t, 'GET', '/admin/master/subjects');
  const found = list.body.data.find((s) => s.code === code);
  if (found) return found;
  const made = await apiCall(t, 'POST', '/admin/master/subjects', { code, name: `Matematika ${RUN}`, category: 'Wajib' });
  t.assert.equal(made.status, 201, `subject created: ${JSON.stringify(made.body)}`);
  return made.body.data;
}

async function teacher(t, tag) {
  const email = `${tag}.${RUN.toLowerCase()}@sekolah.local`;
  const made = await apiCall(t, 'POST', '/admin/users', { name: `Guru ${tag} ${RUN}`, email, role: 'guru', password: PASSWORD });
  t.assert.equal(made.status, 201, `teacher created: ${JSON.stringify(made.body)}`);
  return { ...made.body.data, email };
}

async function bankByCode(t, code) {
  const res = await apiCall(t, 'GET', `/admin/banks/paginated?search=${encodeURIComponent(code)}`);
  t.assert.equal(res.status, 200, 'bank list');
  return res.body.data.banks.find((b) => b.code === code) || null;
}

async function bankById(t, id) {
  const res = await apiCall(t, 'GET', `/admin/banks/${id}`);
  t.assert.equal(res.status, 200, `bank ${id}: ${JSON.stringify(res.body).slice(0, 200)}`);
  return res.body.data;
}

/** Types into a rich-text editor by its test id. */
async function write(t, testid, text) {
  await t.page.getByTestId(testid).click();
  await t.page.keyboard.press('Control+End');
  await t.page.keyboard.type(text);
}

async function pickType(t, type) {
  await t.page.locator(`[role=radio][data-type=${type}]`).click();
}

async function newQuestion(t, bankId) {
  await t.page.goto(t.url(`/admin/banks/${bankId}/questions/create`));
  await t.page.getByTestId('question-form').waitFor();
}

/** Saves and stays for the next question; waits until the empty form is back. */
async function saveAnother(t) {
  await t.page.getByTestId('question-save-another').click();
  await t.page.waitForFunction(() => document.querySelector('[data-testid=question-content]')?.textContent.trim() === '');
  await toastSays(t, 'Soal berhasil ditambahkan');
}

/** Opens the new-bank form from the list and fills code, title and subject. → the form */
async function newBankForm(t, { code, title, subj }) {
  await t.page.goto(t.url('/admin/banks'));
  await t.page.getByRole('heading', { level: 1, name: 'Bank Soal' }).waitFor();
  await t.page.getByTestId('bank-create').click();
  const form = t.page.getByTestId('bank-form');
  await form.getByLabel(/^Kode/).fill(code);
  await form.getByLabel(/^Judul/).fill(title);
  await form.getByLabel(/^Mata Pelajaran/).selectOption({ label: `${subj.name} (${subj.code})` });
  return form;
}

const sortById = (list) => [...list].sort((a, b) => a.id - b.id);
const text = (html) => String(html || '').replace(/<[^>]*>/g, '');

export default [
  {
    name: 'banks: a bank made switched off with a KKM of 0 is stored so',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      const subj = await subject(t);
      const code = `OFF${RUN}`;
      const form = await newBankForm(t, { code, title: `Bank Nonaktif ${RUN}`, subj });
      await form.getByLabel('KKM', { exact: true }).fill('0');
      const active = form.getByRole('switch', { name: 'Bank soal aktif' });
      await form.locator('label.switch', { has: page.getByRole('switch', { name: 'Bank soal aktif' }) }).click();
      assert.equal(await active.isChecked(), false, 'switched off on the form');
      await page.getByTestId('bank-save').click();
      const stored = await until(() => bankByCode(t, code), 'the bank stored');
      await toastSays(t, 'Bank soal berhasil dibuat');
      assert.equal(stored.is_active, false, 'stored switched off, as the form showed');
      assert.equal(Number(stored.passing_grade), 0, 'a KKM of 0 stored as 0');
    },
  },
  {
    name: 'banks: a bank with composition and collaborator, switch and bulk actions; the other teacher does not see it',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      const subj = await subject(t);
      const helper = await teacher(t, 'kolab');
      const other = await teacher(t, 'lain');
      const code = `BANK${RUN}`;

      const form = await newBankForm(t, { code, title: `PTS Ganjil ${RUN}`, subj });
      await form.getByLabel('KKM', { exact: true }).fill('70');
      await form.getByTestId('bank-collaborators').getByLabel(new RegExp(helper.name)).check();
      const comp = form.getByTestId('composition');
      await comp.locator('[data-type=multiple_choice][data-field=count]').fill('2');
      await comp.locator('[data-type=multiple_choice][data-field=percent]').fill('60');
      await comp.locator('[data-type=essay][data-field=count]').fill('1');
      await comp.locator('[data-type=essay][data-field=percent]').fill('30');
      await page.getByTestId('bank-save').click();
      // Shares of 90% are refused by the screen; nothing is sent.
      await comp.getByRole('alert').getByText('harus 100% (sekarang 90%)').waitFor();
      assert.equal(await bankByCode(t, code), null, 'nothing stored while the shares are wrong');
      await t.shot('admin-bank-form-composition');
      await comp.locator('[data-type=essay][data-field=percent]').fill('40');
      await page.getByTestId('bank-save').click();
      await page.locator('tbody tr', { hasText: code }).waitFor();
      await toastSays(t, 'Bank soal berhasil dibuat');

      const listed = await bankByCode(t, code);
      assert.ok(listed, 'bank stored');
      const stored = await bankById(t, listed.id);
      const config = JSON.parse(stored.question_config);
      assert.equal(Object.keys(config).length, 9, 'all nine types sent');
      assert.equal(config.multiple_choice.count, 2, 'multiple choice count');
      assert.equal(config.multiple_choice.percent, 60, 'multiple choice share');
      assert.equal(config.essay.count, 1, 'essay count');
      assert.equal(config.essay.percent, 40, 'essay share');
      assert.equal(Number(stored.passing_grade), 70, 'passing grade');
      assert.equal(stored.subject_id, subj.id, 'subject');
      assert.ok(
        (stored.accesses || []).some((a) => a.user_id === helper.id),
        'collaborator stored',
      );
      await t.shot('admin-banks');

      // The row switch.
      const row = page.locator('tbody tr', { hasText: code });
      await row.locator('label.switch').click();
      await until(async () => (await bankById(t, listed.id)).is_active === false, 'the bank stored switched off');
      await toastSays(t, 'dinonaktifkan');

      // Bulk on, then bulk delete of a second bank made for it.
      // Its title starts as the first one's, so the search lists these two
      // only (other browser tests make banks with the run's mark too).
      const spare = await apiCall(t, 'POST', '/admin/banks', {
        code: `SPARE${RUN}`,
        title: `PTS Ganjil ${RUN} cadangan`,
        subject_id: subj.id,
      });
      assert.equal(spare.status, 201, 'second bank');
      await page.getByRole('searchbox').fill(`PTS Ganjil ${RUN}`);
      await page.locator('tbody tr', { hasText: `SPARE${RUN}` }).waitFor();
      await page.locator('thead input[type=checkbox]').check();
      await page.getByTestId('bulk-on').click();
      await until(async () => (await bankById(t, listed.id)).is_active === true, 'the bank stored switched on by the bulk action');
      await toastSays(t, '2 bank soal diaktifkan');
      await page
        .locator('tbody tr', { hasText: `SPARE${RUN}` })
        .getByLabel('Pilih baris')
        .check();
      await page.getByTestId('bulk-delete').click();
      await dialog(t).getByRole('button', { name: 'Hapus terpilih' }).click();
      await page.locator('tbody tr', { hasText: `SPARE${RUN}` }).waitFor({ state: 'detached' });
      await toastSays(t, '1 bank soal dihapus');
      assert.equal(await bankByCode(t, `SPARE${RUN}`), null, 'second bank deleted');
      assert.ok(await bankByCode(t, code), 'first bank kept');
      await phoneShot(t, 'admin-banks-phone');

      // The collaborator sees the bank; the other teacher neither in the list nor by its address.
      await logout(t);
      await login(t, helper.email, PASSWORD);
      await page.goto(t.url('/admin/banks'));
      await page.locator('tbody tr', { hasText: code }).waitFor();
      await logout(t);
      await login(t, other.email, PASSWORD);
      await page.goto(t.url('/admin/banks'));
      await page.getByText('Belum ada bank soal.').waitFor();
      assert.equal(await page.locator('tbody tr', { hasText: code }).count(), 0, 'not listed for the other teacher');
      await page.goto(t.url(`/admin/banks/${listed.id}`));
      await page.getByRole('alert').getByText('Anda tidak memiliki akses ke bank soal ini').waitFor();
      await t.shot('guru-bank-refused');
    },
  },
  {
    name: 'banks: a passage and five question types through the editor, read back through the API',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      const subj = await subject(t);
      const made = await apiCall(t, 'POST', '/admin/banks', { code: `SOAL${RUN}`, title: `Bank Soal Uji ${RUN}`, subject_id: subj.id });
      assert.equal(made.status, 201, 'bank');
      const bankId = made.body.data.id;

      // A passage.
      await page.goto(t.url(`/admin/banks/${bankId}`));
      await page.getByTestId('passage-create').click();
      await page.getByTestId('passage-form').waitFor();
      await page.getByLabel(/^Judul/).fill('Hutan Mangrove');
      await write(t, 'passage-content', 'Hutan mangrove tumbuh di pesisir dan menahan abrasi.');
      await t.shot('admin-passage-editor');
      await page.getByTestId('passage-save').click();
      await page.getByTestId('passages-panel').getByRole('heading', { name: 'Hutan Mangrove' }).waitFor();
      await toastSays(t, 'Bacaan berhasil ditambahkan');

      // Multiple choice with a formula; the preview typesets it.
      await newQuestion(t, bankId);
      await write(t, 'question-content', 'Hasil dari \\(\\sqrt{16} + 2^3\\) adalah');
      await page.locator('.rte-preview mjx-container').first().waitFor();
      for (const [i, v] of ['10', '12', '14', '16'].entries()) await write(t, `option-text-${i}`, v);
      await page.getByTestId('option-correct-1').check();
      await page.getByLabel(/^Bobot/).fill('2');
      await page.getByLabel(/^Kesulitan/).selectOption('sulit');
      await page.getByLabel('Bab', { exact: true }).fill('Bilangan');
      await t.shot('admin-question-editor');
      await saveAnother(t);

      // Complex multiple choice.
      await pickType(t, 'complex_multiple_choice');
      await write(t, 'question-content', 'Pilih bilangan prima.');
      for (const [i, v] of ['2', '4', '7', '9'].entries()) await write(t, `option-text-${i}`, v);
      await page.getByTestId('option-correct-0').check();
      await page.getByTestId('option-correct-2').check();
      await saveAnother(t);

      // True/false, linked to the passage.
      await pickType(t, 'true_false');
      await write(t, 'question-content', 'Tentukan benar atau salah.');
      await write(t, 'option-text-0', 'Mangrove menahan abrasi.');
      await page.getByTestId('option-label-0-0').click();
      await write(t, 'option-text-1', 'Mangrove tumbuh di gurun.');
      await page.getByTestId('option-label-1-1').click();
      await page.getByLabel('Bacaan', { exact: true }).selectOption({ label: 'Hutan Mangrove' });
      await saveAnother(t);

      // Agree/disagree.
      await pickType(t, 'agree_disagree');
      await write(t, 'question-content', 'Sikap terhadap lingkungan.');
      await write(t, 'option-text-0', 'Saya membuang sampah pada tempatnya.');
      await page.getByTestId('option-label-0-0').click();
      await write(t, 'option-text-1', 'Menebang mangrove itu wajar.');
      await page.getByTestId('option-label-1-1').click();
      await saveAnother(t);

      // Short answer with two accepted answers.
      await pickType(t, 'short_answer');
      await write(t, 'question-content', 'Ibu kota Indonesia adalah');
      await page.getByTestId('answer-0').fill('Jakarta');
      await page.getByTestId('answer-add').click();
      await page.getByTestId('answer-1').fill('DKI Jakarta');
      await page.getByTestId('question-save').click();
      await t.waitForPath(`/admin/banks/${bankId}`);

      const bank = await bankById(t, bankId);
      const qs = sortById(bank.questions);
      assert.equal(qs.map((q) => q.type).join(), 'multiple_choice,complex_multiple_choice,true_false,agree_disagree,short_answer', 'types in order');
      const [mc, cmc, tf, ad, sa] = qs;
      assert.ok(mc.content.includes('\\(\\sqrt{16} + 2^3\\)'), `formula kept: ${mc.content}`);
      assert.equal(Number(mc.weight), 2, 'weight');
      assert.equal(mc.difficulty_level, 'sulit', 'difficulty');
      assert.equal(mc.chapter, 'Bilangan', 'chapter');
      assert.equal(cmc.chapter, 'Bilangan', 'the chapter stays for the next question after "Simpan & tambah lagi"');
      assert.equal(
        sortById(mc.options)
          .map((o) => `${text(o.option_text)}:${o.is_correct}`)
          .join(),
        '10:false,12:true,14:false,16:false',
        'multiple choice key',
      );
      assert.equal(
        sortById(cmc.options)
          .map((o) => o.is_correct)
          .join(),
        'true,false,true,false',
        'complex keys',
      );
      assert.equal(
        sortById(tf.options)
          .map((o) => `${o.pair_text}:${o.is_correct}`)
          .join(),
        'Benar:true,Salah:false',
        'true/false labels',
      );
      assert.equal(tf.passage_id, bank.question_passages[0].id, 'passage linked');
      assert.equal(
        sortById(ad.options)
          .map((o) => `${o.pair_text}:${o.is_correct}`)
          .join(),
        'Setuju:true,Tidak Setuju:false',
        'agree labels',
      );
      assert.equal(JSON.stringify(JSON.parse(sa.answer_key)), '["Jakarta","DKI Jakarta"]', 'accepted answers');
      assert.equal(sa.options?.length || 0, 0, 'no option rows for a short answer');

      // The bank page typesets the formula of the first card.
      await page.getByTestId('question-card').first().locator('mjx-container').first().waitFor();
      await t.shot('admin-bank-show');
    },
  },
  {
    name: 'banks: four more types, option ids kept across an edit, cards and table',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      const subj = await subject(t);
      const made = await apiCall(t, 'POST', '/admin/banks', { code: `SOAL2${RUN}`, title: `Bank Soal Uji 2 ${RUN}`, subject_id: subj.id });
      assert.equal(made.status, 201, 'bank');
      const bankId = made.body.data.id;

      // Essay: the rubric is the explanation.
      await newQuestion(t, bankId);
      await pickType(t, 'essay');
      await write(t, 'question-content', 'Jelaskan manfaat hutan mangrove.');
      await write(t, 'question-explanation', 'Skor 4: menyebut tiga manfaat.');
      await saveAnother(t);

      // Weighted choice.
      await pickType(t, 'weighted_choice');
      await write(t, 'question-content', 'Teman kesulitan belajar. Sikap Anda?');
      for (const [i, v] of ['Membantu', 'Menyarankan guru', 'Diam'].entries()) await write(t, `option-text-${i}`, v);
      await page.getByTestId('option-score-0').fill('3');
      await page.getByTestId('option-score-1').fill('2');
      await page.getByTestId('option-score-2').fill('0');
      await saveAnother(t);

      // Sorting.
      await pickType(t, 'sorting');
      await write(t, 'question-content', 'Urutkan dari yang terkecil.');
      for (const [i, v] of ['satu', 'dua', 'tiga'].entries()) await write(t, `option-text-${i}`, v);
      await saveAnother(t);

      // Matching with a right-hand distractor.
      await pickType(t, 'matching');
      await write(t, 'question-content', 'Jodohkan provinsi dengan ibu kotanya.');
      await write(t, 'option-text-0', 'Jawa Barat');
      await write(t, 'option-pair-0', 'Bandung');
      await write(t, 'option-text-1', 'Jawa Timur');
      await write(t, 'option-pair-1', 'Surabaya');
      await page.getByTestId('distractor-add').click();
      await write(t, 'option-pair-3', 'Semarang');
      await page.getByTestId('question-save').click();
      await t.waitForPath(`/admin/banks/${bankId}`);

      let bank = await bankById(t, bankId);
      const [essay, weighted, sorting, matching] = sortById(bank.questions);
      assert.equal(essay.type, 'essay', 'essay stored');
      assert.ok(text(essay.explanation).includes('Skor 4'), 'rubric in the explanation');
      assert.equal(essay.options?.length || 0, 0, 'no option rows for an essay');
      assert.equal(
        sortById(weighted.options)
          .map((o) => Number(o.score))
          .join(),
        '3,2,0',
        'points',
      );
      assert.equal(
        sortById(sorting.options)
          .map((o) => text(o.option_text))
          .join(),
        'satu,dua,tiga',
        'order kept',
      );
      assert.equal(
        sortById(matching.options)
          .map((o) => `${text(o.option_text)}>${text(o.pair_text)}:${o.is_correct}`)
          .join(),
        'Jawa Barat>Bandung:true,Jawa Timur>Surabaya:true,>Semarang:false',
        'pairs and distractor',
      );

      // Edit the weighted question: a changed text and points keep every option id.
      const before = sortById(weighted.options).map((o) => o.id);
      await page.goto(t.url(`/admin/banks/${bankId}/questions/${weighted.id}/edit`));
      await page.getByTestId('question-form').waitFor();
      await write(t, 'option-text-2', ' saja');
      await page.getByTestId('option-score-2').fill('1');
      await page.getByTestId('question-save').click();
      await t.waitForPath(`/admin/banks/${bankId}`);
      await toastSays(t, 'Soal berhasil diperbarui');
      bank = await bankById(t, bankId);
      const edited = bank.questions.find((q) => q.id === weighted.id);
      assert.equal(
        sortById(edited.options)
          .map((o) => o.id)
          .join(),
        before.join(),
        'option ids kept',
      );
      assert.equal(text(sortById(edited.options)[2].option_text), 'Diam saja', 'text changed');
      assert.equal(Number(sortById(edited.options)[2].score), 1, 'points changed');

      // Type filter, then the table view, remembered after a reload.
      await page.getByTestId('question-type-filter').selectOption('matching');
      assert.equal(await page.getByTestId('question-card').count(), 1, 'one matching card');
      await page.getByTestId('question-type-filter').selectOption('');
      await page.getByTestId('view-table').click();
      await page.getByTestId('question-table').waitFor();
      await page.reload();
      await page.getByTestId('question-table').locator('tbody tr').nth(3).waitFor();
      assert.equal((await t.storage()).zv_bank_show_view_mode, 'table', 'view kept in zv_bank_show_view_mode');
      await t.shot('admin-bank-table');
      await page.getByTestId('view-card').click();
      await phoneShot(t, 'admin-bank-show-phone');
    },
  },
];
