// The AI screens against the real server and the fake provider of
// scripts/lib/e2e.sh: five questions generated from a topic, one edited in
// the preview, saved and found in the bank; the assistant's generator card
// followed to a generator that keeps the request; the AI settings show a
// stored key masked in a password field and note a save beside its button;
// an essay batch counts graded and failed answers apart and names each
// failure by student and question; failures read as failures: a refused
// AI review of a bank audit, a generated answer of the wrong shape, a
// provider that never answers.

import { RUN, staffLogin, apiCall, phoneShot } from './people.e2e.mjs';
import { sql } from './db.mjs';
import { seed } from './analytics.e2e.mjs';
import { assertNotCovered } from './screen.mjs';

/** A model of the fake that answers with web/e2e/fixtures/ai/NAME.txt, made the admin's only choice. */
async function useFixture(t, name) {
  await useModel(t, `fixture-${name}`);
}

/** The fake's model with this code (see backend/tests/support/fake_ai.h), made the admin's only choice. */
async function useModel(t, code) {
  const models = await apiCall(t, 'GET', '/admin/ai/models/');
  let model = models.body.data.find((m) => m.code === code);
  if (!model) {
    const made = await apiCall(t, 'POST', '/admin/ai/models/', { name: `Fake ${code}`, provider: 'openai', code, is_active: true });
    t.assert.equal(made.status, 201, `model created: ${JSON.stringify(made.body)}`);
    model = made.body.data;
  }
  const saved = await apiCall(t, 'POST', '/admin/ai/settings', { active_model_ids: [model.id], api_keys: { openai: 'sk-e2e-kunci-sekolah-1234' } });
  t.assert.equal(saved.status, 200, `settings saved: ${JSON.stringify(saved.body)}`);
}

/**
 * The fake's model of this provider and code made the admin's only choice,
 * with a key for that provider alone (the admin's other keys blanked, so no
 * other provider stands behind it in a chain). Returns the function that
 * blanks this provider's key again and gives back the openai key the other
 * tests use.
 */
async function useOnlyProvider(t, provider, code) {
  const models = await apiCall(t, 'GET', '/admin/ai/models/');
  let model = models.body.data.find((m) => m.code === code && m.provider === provider);
  if (!model) {
    const made = await apiCall(t, 'POST', '/admin/ai/models/', { name: `Fake ${provider} ${code}`, provider, code, is_active: true });
    t.assert.equal(made.status, 201, `model created: ${JSON.stringify(made.body)}`);
    model = made.body.data;
  }
  const keys = { gemini: '', openrouter: '', openai: '', deepseek: '', '9router': '', [provider]: 'sk-e2e-kunci-sekolah-1234' };
  const saved = await apiCall(t, 'POST', '/admin/ai/settings', { active_model_ids: [model.id], api_keys: keys });
  t.assert.equal(saved.status, 200, `settings saved: ${JSON.stringify(saved.body)}`);
  return async () => apiCall(t, 'POST', '/admin/ai/settings', { api_keys: { [provider]: '', openai: 'sk-e2e-kunci-sekolah-1234' } });
}

/** A multiple-choice question the rules find nothing in (two options, one key, an explanation). */
async function addWholeQuestion(t, bankId, content) {
  const res = await apiCall(t, 'POST', `/admin/banks/${bankId}/questions`, {
    type: 'multiple_choice',
    content: `<p>${content}</p>`,
    explanation: '<p>Merkurius mengorbit paling dekat.</p>',
    weight: 1,
    difficulty_level: 'sedang',
    chapter: '',
    material: '',
    passage_id: null,
    audio_path: '',
    video_url: '',
    short_answer_key: '',
    correct_option_index: '0',
    correct_options: [],
    options: ['Merkurius', 'Venus'].map((text, i) => ({ text: `<p>${text}</p>`, image: '', pair: '', is_correct: i === 0, score: 0 })),
  });
  t.assert.equal(res.status, 201, `question: ${JSON.stringify(res.body).slice(0, 300)}`);
  return res.body.data;
}

/** The fake's model that answers with web/e2e/fixtures/ai/generator-lima.txt, and the school's key. */
async function prepare(t) {
  const models = await apiCall(t, 'GET', '/admin/ai/models/');
  let model = models.body.data.find((m) => m.code === 'fixture-generator-lima');
  if (!model) {
    const made = await apiCall(t, 'POST', '/admin/ai/models/', { name: 'Fake Generator', provider: 'openai', code: 'fixture-generator-lima', is_active: true });
    t.assert.equal(made.status, 201, `model created: ${JSON.stringify(made.body)}`);
    model = made.body.data;
  }
  const saved = await apiCall(t, 'POST', '/admin/ai/settings', { active_model_ids: [model.id], api_keys: { openai: 'sk-e2e-kunci-sekolah-1234' } });
  t.assert.equal(saved.status, 200, `settings saved: ${JSON.stringify(saved.body)}`);
}

async function makeBank(t, tag = '') {
  const code = `AI${RUN}${tag}`;
  const subj = await apiCall(t, 'POST', '/admin/master/subjects', { code, name: `IPA ${RUN}${tag}`, category: 'Wajib' });
  t.assert.equal(subj.status, 201, `subject created: ${JSON.stringify(subj.body)}`);
  const bank = await apiCall(t, 'POST', '/admin/banks', { code, title: `Tata Surya ${RUN}${tag}`, subject_id: subj.body.data.id });
  t.assert.equal(bank.status, 201, `bank created: ${JSON.stringify(bank.body)}`);
  return bank.body.data;
}

/**
 * Opens the assistant on a clean conversation. Its history and the clear are
 * answered before anything is typed, so neither lands on the new question.
 */
async function openCleanAssistant(page) {
  const answered = (path) => page.waitForResponse((r) => new URL(r.url()).pathname === `/api/admin/ai/copilot/${path}`);
  await Promise.all([answered('history'), page.getByTestId('open-copilot').click()]);
  await Promise.all([answered('clear'), page.getByTestId('copilot-clear').click()]);
}

/** Asks the assistant for the generator card of web/e2e/fixtures/ai/copilot-generator.txt and follows it. */
async function followGeneratorCard(t) {
  const { page, assert } = t;
  await page.getByTestId('copilot-input').fill('Buatkan 10 soal pilihan ganda dan 2 uraian tentang sel hewan, pakai bacaan');
  await page.getByTestId('copilot-send').click();
  const card = page.getByTestId('copilot-action');
  await card.waitFor();
  assert.ok((await card.textContent()).includes('Total: 12 soal'), `card: ${await card.textContent()}`);
  await page.getByTestId('copilot-open-result').click();
  await page.waitForURL((u) => new URL(u).pathname === '/admin/ai-generator' && new URL(u).searchParams.has('compositions'));
  await page.getByRole('button', { name: 'Tutup asisten' }).click();
}

/** The form holds what the card says: 10 + 2 mixed, with a passage and no explanation, into `bank`. */
async function assertCardRequest(t, bank) {
  const { page, assert } = t;
  await page.waitForFunction(() => document.querySelector('[data-testid=generator-topic]')?.value === 'Sel hewan');
  assert.equal(await page.getByTestId('generator-topic').inputValue(), 'Sel hewan');
  assert.ok(await page.getByTestId('generator-mixed').isChecked(), 'mixed mode');
  assert.equal(await page.getByTestId('composition-multiple_choice').inputValue(), '10');
  assert.equal(await page.getByTestId('composition-essay').inputValue(), '2');
  assert.ok(await page.getByLabel('Sertakan satu bacaan / stimulus bersama').isChecked(), 'a shared passage is asked for');
  assert.ok(!(await page.getByLabel('Sertakan pembahasan singkat').isChecked()), 'no explanation: the card did not ask for one');
  assert.equal(await page.getByTestId('generator-bank').inputValue(), String(bank.id));
}

export default [
  {
    name: 'generates five questions from a topic, edits one and saves them into the bank',
    needs: ['admin'],
    async run(t) {
      await staffLogin(t);
      await prepare(t);
      const bank = await makeBank(t);
      await t.page.goto(t.url(`/admin/ai-generator?topic=${encodeURIComponent('Sistem tata surya')}&question_count=5&bank_id=${bank.id}`));
      t.assert.equal(await t.page.getByTestId('generator-topic').inputValue(), 'Sistem tata surya');
      await t.page.getByTestId('generator-run').click();
      await t.page.getByTestId('generated-4').waitFor();
      t.assert.ok((await t.page.getByTestId('generator-model').textContent()).includes('fixture-generator-lima'), 'the answering model is shown');
      const second = t.page.getByTestId('generated-1').getByTestId('generated-content');
      await second.fill('Planet terbesar di tata surya kita adalah ...');
      await t.shot('ai-generator-preview');
      await t.page.getByTestId('generator-save').click();
      await t.page.getByTestId('generator-saved').waitFor();

      await t.page.getByTestId('generator-saved').getByRole('link').click();
      await t.waitForPath(`/admin/banks/${bank.id}`);
      await t.page.getByTestId('question-card').first().waitFor();
      t.assert.equal(await t.page.getByTestId('question-card').count(), 5);
      t.assert.ok(await t.page.getByText('Planet terbesar di tata surya kita adalah').isVisible(), 'the edited question is in the bank');
      const stored = await apiCall(t, 'GET', `/admin/banks/${bank.id}/questions`);
      const first = stored.body.data.find((q) => q.content.includes('Planet terdekat'));
      t.assert.ok(first, 'the first question is stored');
      t.assert.equal(
        first.options
          .filter((o) => o.is_correct)
          .map((o) => o.option_text)
          .join(),
        'Merkurius',
      );
    },
  },
  {
    name: 'runs the diagnostic, creates a remedial exam from the package editor and finds it with its participants',
    needs: ['admin', 'db'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      const { schedule, title } = seed({ title: `Remedial AI ${RUN}` });
      await useFixture(t, 'diagnostic');
      await page.goto(t.url(`/admin/analytics/results/${schedule}?tab=diagnostic`));
      await page.getByTestId('diagnostic-run').click();
      await page.getByTestId('diagnostic-summary').waitFor();
      assert.ok((await page.getByTestId('diagnostic-summary').textContent()).includes('Separuh kelas belum tuntas'));
      assert.equal((await page.getByTestId('diagnostic-rate').textContent()).trim(), '50,00%');
      await t.shot('ai-diagnostic');

      await useFixture(t, 'remedial');
      await page.getByTestId('tab-remedial-ai').click();
      await page.getByTestId('remedial-draft').click();
      await page.getByTestId('remedial-item-1').waitFor();
      await page.getByTestId('remedial-item-0').getByTestId('generated-content').fill('Zat hijau pada daun disebut ...');
      await page.getByTestId('remedial-start').fill('2031-05-01T08:00');
      await page.getByTestId('remedial-end').fill('2031-05-01T10:00');
      await t.shot('ai-remedial');
      await page.getByTestId('remedial-create').click();
      await page.waitForURL((u) => /\/admin\/schedules\/\d+\/edit$/.test(new URL(u).pathname));
      const id = Number(new URL(page.url()).pathname.split('/')[3]);

      await page.goto(t.url('/admin/schedules'));
      await page.getByText(`Remedial AI - ${title}`).first().waitFor();
      const made = await apiCall(t, 'GET', `/admin/schedules/${id}`);
      assert.equal(made.status, 200);
      const participants = made.body.data.participants || [];
      assert.equal(participants.length, 2, `participants: ${JSON.stringify(participants).slice(0, 300)}`);
      const questions = await apiCall(t, 'GET', `/admin/schedules/${id}/questions`);
      assert.ok(JSON.stringify(questions.body).includes('Zat hijau pada daun'), 'the edited question is in the new bank');
    },
  },
  {
    name: 'asks the assistant on the schedules page, sees the green action card and follows its button',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      await useFixture(t, 'copilot-ringkasan');
      await page.goto(t.url('/admin/schedules'));
      await openCleanAssistant(page);
      await page.getByTestId('copilot-input').fill('Berapa ujian yang sedang berjalan?');
      await page.getByTestId('copilot-send').click();
      const card = page.getByTestId('copilot-action');
      await card.waitFor();
      assert.ok((await card.getAttribute('class')).includes('ok'), 'a successful action is green');
      assert.ok((await card.textContent()).includes('Ringkasan Operasional CBT'));
      const answer = await page.getByTestId('copilot-answer').last().textContent();
      assert.ok(answer.includes('Berikut ringkasan') && !answer.includes('json:action'), `shown answer: ${answer}`);
      assert.ok((await page.getByTestId('copilot-model').textContent()).includes('fixture-copilot-ringkasan'));
      await t.shot('ai-copilot');
      await page.getByTestId('copilot-open-result').click();
      await page.waitForURL((u) => new URL(u).pathname === '/admin/dashboard');
    },
  },
  {
    name: "follows the assistant's generator card to a generator that keeps the whole request",
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      // The card's generator takes the newest bank: this one.
      const bank = await makeBank(t, 'K');
      await useFixture(t, 'copilot-generator');
      await page.goto(t.url(`/admin/banks/${bank.id}`));
      await openCleanAssistant(page);
      await followGeneratorCard(t);
      await assertCardRequest(t, bank);
      await t.shot('ai-generator-from-card');

      await prepare(t);
      const sent = page.waitForRequest((r) => r.url().endsWith('/api/admin/ai/generate'));
      await page.getByTestId('generator-run').click();
      const body = (await sent).postDataJSON();
      assert.equal(body.question_type, 'mixed');
      assert.equal(body.question_count, 12);
      assert.equal(JSON.stringify(body.composition), JSON.stringify({ multiple_choice: 10, essay: 2 }));
      assert.equal(body.include_passage, true);
      await page.getByTestId('generated-4').waitFor();

      // Saving without a target bank: the reason beside the button, the bank field focused.
      await page.getByTestId('generator-bank').selectOption('');
      await page.getByTestId('generator-save').click();
      const why = page.getByTestId('generator-save-error');
      await why.waitFor();
      assert.equal((await why.textContent()).trim(), 'Pilih bank soal tujuan.');
      assert.ok(await why.isVisible(), 'the reason shows beside the button');
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-testid')), 'generator-bank');
      await t.shot('ai-generator-save-without-bank');
      await page.getByTestId('generator-bank').selectOption(String(bank.id));
      assert.equal(await why.count(), 0, 'the reason goes once a bank is chosen');
      await page.getByTestId('generator-save').click();
      await page.getByTestId('generator-saved').waitFor();
    },
  },
  {
    name: "follows the assistant's generator card from the open generator: the form takes the new request",
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      const bank = await makeBank(t, 'G');
      await useFixture(t, 'copilot-generator');
      // The generator is open with a request of its own and a reason it cannot run.
      await page.goto(t.url('/admin/ai-generator?question_count=3'));
      await page.getByTestId('generator-run').click();
      await page.getByText('Tulis topik atau materi soal.').waitFor();
      assert.equal(await page.getByTestId('generator-count').inputValue(), '3');

      await openCleanAssistant(page);
      await followGeneratorCard(t);
      await assertCardRequest(t, bank);
      assert.equal(await page.getByText('Tulis topik atau materi soal.').count(), 0, 'the earlier reason is gone');
      await t.shot('ai-generator-card-on-generator');
    },
  },
  {
    name: 'shows the stored key masked in the AI settings',
    needs: ['admin'],
    async run(t) {
      await staffLogin(t);
      await prepare(t);
      await t.page.goto(t.url('/admin/ai-generator?tab=settings'));
      const key = t.page.getByTestId('ai-key-openai');
      await key.waitFor();
      const shown = await key.inputValue();
      t.assert.ok(shown.startsWith('\u2022'.repeat(8)) && !shown.includes('kunci-sekolah'), `masked key: ${shown}`);
      t.assert.equal(await key.getAttribute('type'), 'password');
      // An administrator's keys are the school's shared keys.
      t.assert.ok((await t.page.getByTestId('ai-keys').getByRole('heading').textContent()).includes('API Key Sekolah'));
      await t.shot('ai-settings');

      // Saved: the note stands beside the button, nothing covers either, and
      // the page keeps its place (no jump to the top while it reloads).
      for (const width of [1366, 390]) {
        await t.page.setViewportSize({ width, height: width > 500 ? 768 : 844 });
        const save = t.page.getByTestId('ai-settings-save');
        await save.scrollIntoViewIfNeeded();
        const before = await t.page.evaluate(() => window.scrollY);
        const place = (await save.boundingBox()).y;
        await save.click();
        const note = t.page.getByTestId('ai-settings-saved');
        await note.getByText('Pengaturan AI tersimpan.').waitFor();
        t.assert.equal(await t.page.evaluate(() => window.scrollY), before, `the page keeps its place at ${width}px`);
        t.assert.equal((await save.boundingBox()).y, place, `the button stays where it was at ${width}px`);
        await assertNotCovered(t, save, `the save button at ${width}px`);
        await assertNotCovered(t, note, `the saved note at ${width}px`);
        const [b, n] = [await save.boundingBox(), await note.boundingBox()];
        t.assert.ok(Math.abs(b.y + b.height / 2 - (n.y + n.height / 2)) < 40 || n.y >= b.y + b.height - 4, `the note is beside the button at ${width}px`);
        await t.shot(`ai-settings-saved-${width}`, { fullPage: false });
        // A change makes the note old news.
        await t.page.getByTestId('ai-key-gemini').fill('x');
        t.assert.equal((await note.innerText()).trim(), '', 'the note goes at the next change');
        await t.page.getByTestId('ai-key-gemini').fill('');
      }
    },
  },
  {
    name: 'grading: an essay batch counts graded and failed answers apart and names each failure by student and question',
    needs: ['admin', 'db'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      const f = seed({ title: `Batch AI ${RUN}` });
      // Dedi left the essay blank (graded without a model); the model cannot
      // answer the others (the fake has no such fixture).
      sql(`UPDATE exam_sessions SET answers = jsonb_set(answers, '{${f.essay},essay_answer}', '""') WHERE id = ${f.sessions.Dedi}`);
      await useFixture(t, 'tidak-ada');
      await page.goto(t.url(`/admin/analytics/schedules/${f.schedule}/grading-focus`));
      await page.getByTestId(`grading-question-${f.essay}`).waitFor();
      await page.getByTestId('grading-batch').click();
      await page.getByRole('dialog').getByRole('button', { name: 'Koreksi semua' }).click();
      const note = page.getByTestId('grading-batch-note');
      await note.waitFor({ timeout: 60000 });
      assert.equal((await note.innerText()).trim(), 'Berhasil mengoreksi 1 jawaban uraian secara otomatis. 3 jawaban gagal dikoreksi:');
      const lines = await page.getByTestId('grading-batch-failures').locator('li').allInnerTexts();
      assert.equal(lines.length, 3, `failures: ${JSON.stringify(lines)}`);
      for (const [i, name] of ['Ani', 'Budi', 'Cici'].entries()) {
        const line = lines.find((l) => l.startsWith(`${name} ${f.tag}`));
        assert.ok(line && line.includes(`, Soal 1 (#${f.essay}): `), `failure ${i + 1} named by student and question: ${JSON.stringify(lines)}`);
      }
      assert.ok(!lines.some((l) => l.includes('Sesi #')), 'no session numbers');
      await t.shot('ai-grading-batch-failures', { fullPage: false });
    },
  },
  {
    name: 'a provider that refuses the key: one Indonesian sentence in the generator and the assistant, its own words on request',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      const sentence = 'OpenAI menolak API Key (kode 401). Periksa API Key OpenAI di Pengaturan AI.';
      await staffLogin(t);
      // The fake answers 401 "Incorrect API key provided: <the key>", as OpenAI does.
      await useModel(t, 'fail-401');
      await page.goto(t.url(`/admin/ai-generator?topic=${encodeURIComponent('Gaya dan gerak')}&question_count=2`));
      await page.getByTestId('generator-run').click();
      const banner = page.getByTestId('generator-failure');
      await banner.waitFor();
      assert.ok((await banner.innerText()).startsWith(sentence), `generator: ${await banner.innerText()}`);
      const detail = banner.getByTestId('failure-detail');
      assert.ok(!(await detail.locator('pre').isVisible()), 'the provider words stay folded');
      await detail.getByText('Lihat pesan asli dari penyedia').click();
      const words = await detail.locator('pre').innerText();
      assert.ok(words.includes('Incorrect API key provided: ***'), `detail: ${words}`);
      assert.ok(!(await page.content()).includes('kunci-sekolah'), 'the key stays masked');
      await t.shot('ai-generator-provider-failure');
      await phoneShot(t, 'ai-generator-provider-failure-phone');
      await page.setViewportSize({ width: 1366, height: 768 });

      await openCleanAssistant(page);
      await page.getByTestId('copilot-input').fill('Halo');
      await page.getByTestId('copilot-send').click();
      const bubble = page.getByTestId('copilot-error').last();
      await bubble.waitFor();
      assert.ok((await bubble.innerText()).startsWith(sentence), `assistant: ${await bubble.innerText()}`);
      await bubble.getByText('Lihat pesan asli dari penyedia').click();
      const said = await bubble.getByTestId('failure-detail').locator('pre').innerText();
      assert.ok(said.includes('Incorrect API key provided: ***') && !said.includes('kunci-sekolah'), `assistant detail: ${said}`);
      await t.shot('ai-copilot-provider-failure');
    },
  },
  {
    name: "audit: an AI review the provider refused is said with the provider's sentence and words, and the findings are the rules' alone",
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      const sentence = 'DeepSeek menolak API Key (kode 401). Periksa API Key DeepSeek di Pengaturan AI.';
      await staffLogin(t);
      const bank = await makeBank(t, 'AUD');
      await addWholeQuestion(t, bank.id, 'Planet terdekat dari Matahari adalah ...');
      // The fake answers 401 "Incorrect API key provided: <the key>".
      const restore = await useOnlyProvider(t, 'deepseek', 'fail-401');
      try {
        await page.goto(t.url(`/admin/banks/${bank.id}`));
        await page.getByTestId('tab-audit').click();
        await page.getByTestId('audit-ai').check();
        await page.getByTestId('audit-run').click();
        const banner = page.getByTestId('audit-ai-failure');
        await banner.waitFor();
        assert.ok((await banner.innerText()).startsWith(`Tinjauan AI tidak berjalan. ${sentence}`), `audit: ${await banner.innerText()}`);
        const detail = banner.getByTestId('failure-detail');
        assert.ok(!(await detail.locator('pre').isVisible()), 'the provider words stay folded');
        await detail.getByText('Lihat pesan asli dari penyedia').click();
        const words = await detail.locator('pre').innerText();
        assert.ok(words.includes('Incorrect API key provided: ***') && !words.includes('kunci-sekolah'), `detail: ${words}`);
        assert.ok((await page.getByTestId('audit-engine').innerText()).includes('hanya dari pemeriksaan aturan'), 'findings labelled as the rules');
        assert.equal(
          (await page.getByTestId('audit-empty').innerText()).trim(),
          'Pemeriksaan aturan tidak menemukan masalah. Soal belum ditinjau AI.',
          'no pass claimed',
        );
        assert.ok(!(await page.getByTestId('audit-panel').innerText()).includes('Semua soal lolos'), 'no pass claimed');
        await t.shot('ai-audit-provider-failure');
        await phoneShot(t, 'ai-audit-provider-failure-phone');
        await page.setViewportSize({ width: 1366, height: 768 });
      } finally {
        await restore();
      }
    },
  },
  {
    name: 'generator: an answer of the wrong shape is refused with a sentence; of a part-empty answer only the whole questions are offered',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      await useFixture(t, 'generator-salah-bentuk');
      await page.goto(t.url(`/admin/ai-generator?topic=${encodeURIComponent('Tata surya')}&question_count=1`));
      await page.getByTestId('generator-run').click();
      const banner = page.getByTestId('generator-failure');
      await banner.waitFor();
      assert.ok(
        (await banner.innerText()).startsWith('Jawaban model tidak berisi soal yang dapat dipakai (soal 1: Pertanyaan wajib diisi.'),
        `generator: ${await banner.innerText()}`,
      );
      assert.equal(await page.getByTestId('generated-0').count(), 0, 'nothing offered');
      assert.equal(await page.getByTestId('generator-save').count(), 0, 'no save button');
      assert.ok(!(await page.locator('body').innerText()).includes('siap disimpan'), 'nothing ready to save');
      await t.shot('ai-generator-wrong-shape');

      await useFixture(t, 'generator-sebagian');
      await page.getByTestId('generator-run').click();
      await page.getByTestId('generated-0').waitFor();
      const note = await page.getByTestId('generator-refused').innerText();
      assert.ok(note.startsWith('2 soal dari jawaban model ditolak karena kosong atau tidak lengkap (soal 2: Pilih satu jawaban yang benar; soal 3: '), note);
      assert.equal(await page.getByTestId('generated-1').count(), 0, 'only the whole question is offered');
      assert.ok((await page.locator('body').innerText()).includes('1 soal siap disimpan'), 'one ready to save');
      await t.shot('ai-generator-part-refused');
      await phoneShot(t, 'ai-generator-part-refused-phone');
    },
  },
  {
    name: 'generator: a provider that takes the request and never answers is reported as not answering in time, not as unreachable',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      // The fake waits 8 s before answering; this run's server gives up after 3 s of silence (AI_IDLE_TIMEOUT).
      await useModel(t, 'slow-8000');
      await page.goto(t.url(`/admin/ai-generator?topic=${encodeURIComponent('Gaya dan gerak')}&question_count=1`));
      await page.getByTestId('generator-run').click();
      const banner = page.getByTestId('generator-failure');
      await banner.waitFor({ timeout: 20000 });
      const text = await banner.innerText();
      assert.ok(text.startsWith('OpenAI tidak menjawab dalam 3 detik untuk model "slow-8000". Coba lagi nanti atau pilih model lain.'), text);
      assert.ok(!text.includes('tidak dapat terhubung'), 'not called unreachable');
      await t.shot('ai-generator-provider-silent');
    },
  },
];
