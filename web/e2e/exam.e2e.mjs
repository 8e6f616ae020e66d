// The exam runner, its result and explanation, driven by the student like a
// real exam. Fixtures (banks, schedules, sessions) are written straight into
// the test database with psql (ZV_DB_NAME, PGHOST, PGPORT, PGUSER).

import { execFileSync } from 'node:child_process';
import { afterSql } from './settings.mjs';

function sql(t, text) {
  const db = process.env.ZV_DB_NAME;
  t.assert.ok(db, 'ZV_DB_NAME names the test database');
  const out = execFileSync('psql', ['-q', '-At', '-v', 'ON_ERROR_STOP=1', '-d', db, '-c', text], { encoding: 'utf8' }).trim();
  afterSql(text);
  return out;
}
const q = (s) => `'${String(s).replaceAll("'", "''")}'`;

let serial = 0;
function unique(prefix) {
  serial += 1;
  return `${prefix}${Date.now().toString(36)}${serial}`;
}

function studentId(t) {
  return sql(t, `SELECT id FROM students WHERE student_id = ${q(t.env.studentCode)}`);
}

// A schedule over a new bank with the given questions, and a started session
// of the e2e student whose questions the first load draws.
function exam(t, questions, opts = {}) {
  const code = unique('E2E');
  const bank = sql(
    t,
    `INSERT INTO question_banks (owner_id, code, title, slug, complex_scoring_mode, question_config)
     VALUES ((SELECT min(id) FROM users), ${q(code)}, ${q(code)}, ${q(code)}, 'strict', '{}') RETURNING id`,
  );
  for (const item of questions) {
    const id = sql(
      t,
      `INSERT INTO questions (bank_id, type, content, weight, answer_key, explanation)
       VALUES (${bank}, ${q(item.type)}, ${q(item.content)}, ${item.weight ?? 1}, ${q(JSON.stringify(item.key || []))}::jsonb,
               'Pembahasan ${item.type}') RETURNING id`,
    );
    for (const o of item.options || []) {
      sql(
        t,
        `INSERT INTO question_options (question_id, option_text, pair_text, is_correct, score)
         VALUES (${id}, ${q(o.text)}, ${q(o.pair || '')}, ${o.correct ? 'true' : 'false'}, ${o.score ?? 0})`,
      );
    }
  }
  const schedule = sql(
    t,
    `INSERT INTO schedules (title, start_datetime, end_datetime, duration_minutes, show_result, show_explanation,
       is_active, prevent_cheating, must_answer_all, require_logout_code, random_questions, random_options)
     VALUES (${q(opts.title || `Ujian ${code}`)}, now() - interval '1 hour', now() + interval '3 hours',
       ${opts.duration ?? 60}, true, true, false, ${opts.preventCheating ? 'true' : 'false'},
       ${opts.mustAnswerAll ? 'true' : 'false'}, ${opts.logoutCode ? 'true' : 'false'}, false, false) RETURNING id`,
  );
  sql(t, `INSERT INTO schedule_banks (schedule_id, bank_id, sequence) VALUES (${schedule}, ${bank}, 1)`);
  const session = sql(
    t,
    `INSERT INTO exam_sessions (schedule_id, student_id, status, started_at)
     VALUES (${schedule}, ${studentId(t)}, 'ongoing', now() - interval '${opts.startedSecondsAgo ?? 0} seconds')
     RETURNING id`,
  );
  return { schedule, session };
}

async function login(t) {
  await t.page.goto(t.url('/student/login'));
  await t.page.locator('input[name=student_id]').fill(t.env.studentCode);
  await t.page.locator('input[name=password]').fill(t.env.studentPassword);
  await t.page.getByRole('button', { name: 'Masuk', exact: true }).click();
  await t.waitForPath('/student/dashboard');
}

async function openRunner(t, session) {
  await t.page.goto(t.url(`/student/exam/${session}/runner`));
  await t.page.getByTestId('question').waitFor();
}

const questionText = (t) => t.page.getByTestId('question').locator('.question-text');

// The stored answers object of a session.
function storedAnswers(t, session) {
  return JSON.parse(sql(t, `SELECT answers::text FROM exam_sessions WHERE id = ${session}`));
}

async function confirmFinish(t) {
  await t.page.getByTestId('finish-side').click();
  await t.page.getByTestId('confirm-finish').click();
}

export default [
  {
    name: 'every question type answered through its widget scores 100',
    needs: ['student'],
    async run(t) {
      const { session } = exam(t, [
        { type: 'multiple_choice', content: 'Ibu kota Indonesia?', options: [{ text: 'Bandung' }, { text: 'Jakarta', correct: true }] },
        {
          type: 'complex_multiple_choice',
          content: 'Bilangan prima?',
          options: [{ text: '2', correct: true }, { text: '4' }, { text: '5', correct: true }],
        },
        {
          type: 'true_false',
          content: 'Nilai pernyataan berikut.',
          options: [
            { text: 'Air mendidih pada 100 derajat', pair: 'Benar', correct: true },
            { text: 'Bumi itu datar', pair: 'Salah' },
          ],
        },
        { type: 'agree_disagree', content: 'Belajar itu penting.', options: [{ text: 'Setuju', correct: true }, { text: 'Tidak Setuju' }] },
        { type: 'short_answer', content: 'Planet terbesar?', key: ['jupiter'] },
        { type: 'essay', content: 'Ceritakan liburanmu.', weight: 0 },
        {
          type: 'weighted_choice',
          content: 'Sikap terbaik?',
          options: [
            { text: 'Diam', score: 0 },
            { text: 'Membantu', score: 4 },
            { text: 'Menegur', score: 2 },
          ],
        },
        {
          type: 'sorting',
          content: 'Urutkan dari kecil.',
          options: [
            { text: 'satu', correct: true },
            { text: 'dua', correct: true },
            { text: 'tiga', correct: true },
          ],
        },
        {
          type: 'matching',
          content: 'Jodohkan.',
          options: [
            { text: 'Jepang', pair: 'Tokyo' },
            { text: 'Prancis', pair: 'Paris' },
            { text: '[PENGECOH]', pair: 'Roma' },
          ],
        },
      ]);
      await login(t);
      await openRunner(t, session);
      const page = t.page;
      const card = page.getByTestId('question');
      for (let i = 0; i < 9; i++) {
        await page.getByTestId(`nav-${i}`).click();
        const text = await questionText(t).innerText();
        if (text.includes('Ibu kota')) await card.getByRole('radio', { name: /Jakarta/ }).click();
        else if (text.includes('prima')) {
          await card.getByRole('checkbox', { name: /^A?\s*2$/ }).click();
          await card.getByRole('checkbox', { name: /5$/ }).click();
        } else if (text.includes('pernyataan')) {
          const rows = card.locator('tbody tr');
          for (let r = 0; r < (await rows.count()); r++) {
            const row = rows.nth(r);
            const verdict = (await row.innerText()).includes('mendidih') ? 'Benar' : 'Salah';
            await row.getByRole('button', { name: verdict, exact: true }).click();
          }
        } else if (text.includes('penting'))
          await card
            .getByRole('radio', { name: /Setuju$/ })
            .first()
            .click();
        else if (text.includes('Planet')) await page.getByTestId('short-answer').fill('  JUPITER ');
        else if (text.includes('liburan')) await page.getByTestId('essay-answer').fill('Ke pantai.');
        else if (text.includes('Sikap')) await card.getByRole('radio', { name: /Membantu/ }).click();
        else if (text.includes('Urutkan')) {
          // Bubble the items into satu, dua, tiga with the arrow buttons.
          const want = ['satu', 'dua', 'tiga'];
          for (let pass = 0; pass < 3; pass++) {
            for (let k = 0; k < 2; k++) {
              const a = (await page.getByTestId(`sort-item-${k}`).innerText()).trim();
              const b = (await page.getByTestId(`sort-item-${k + 1}`).innerText()).trim();
              const ia = want.findIndex((w) => a.includes(w));
              const ib = want.findIndex((w) => b.includes(w));
              if (ia > ib) await page.getByTestId(`sort-down-${k}`).click();
            }
          }
        } else if (text.includes('Jodohkan')) {
          const selects = card.locator('select');
          for (let s = 0; s < (await selects.count()); s++) {
            const row = (await selects.nth(s).locator('xpath=..').innerText()).trim();
            await selects.nth(s).selectOption(row.startsWith('Jepang') ? 'Tokyo' : 'Paris');
          }
        }
      }
      await t.shot('exam-runner');
      // Every question shows as answered in the navigator.
      t.assert.equal(await page.locator('.nav-item.answered').count(), 9, 'answered in the navigator');
      await confirmFinish(t);
      await t.waitForPath(`/student/exam/${session}/result`);
      await page.getByTestId('result').waitFor();
      // Scoring runs right after the finish; reload until it is there.
      let score = '';
      for (let tries = 0; tries < 20 && score !== '100'; tries++) {
        await page.reload();
        score = (await page.getByTestId('result-score').innerText()).trim();
        if (score !== '100') await page.waitForTimeout(300);
      }
      t.assert.equal(score, '100', 'score');
      await t.shot('exam-result');
      const explanationReady = await page.getByTestId('to-explanation').count();
      if (explanationReady) {
        await page.getByTestId('to-explanation').click();
        await page.locator('[data-testid^="explain-"]').first().waitFor();
        await t.shot('exam-explanation');
      }
    },
  },
  {
    name: 'a reload keeps the answers and a blocked sync catches up later',
    needs: ['student'],
    async run(t) {
      const { session } = exam(t, [
        { type: 'multiple_choice', content: 'Satu', options: [{ text: 'A', correct: true }, { text: 'B' }] },
        { type: 'essay', content: 'Dua' },
      ]);
      // Sync every 5 seconds (read by the client when it starts).
      sql(t, "INSERT INTO app_settings (key, value) VALUES ('cbt_sync_interval', '5') ON CONFLICT (key) DO UPDATE SET value = '5'");
      await login(t);
      await openRunner(t, session);
      const page = t.page;
      await page.getByTestId('question').getByRole('radio', { name: /A$/ }).click();
      await page.getByTestId('doubtful').check();
      await page.reload();
      await page.getByTestId('question').waitFor();
      t.assert.equal(await page.getByTestId('question').getByRole('radio', { name: /A$/ }).getAttribute('aria-checked'), 'true', 'choice kept');
      t.assert.ok(await page.getByTestId('doubtful').isChecked(), 'doubtful mark kept');

      // The network drops: the answer stays on the device and reaches the server later.
      await page.route('**/api/student/exam/*/sync', (route) => route.abort());
      await page.getByTestId('nav-1').click();
      await page.getByTestId('essay-answer').fill('ditulis saat offline');
      await page.getByTestId('offline-notice').waitFor({ timeout: 15_000 });
      await page.unroute('**/api/student/exam/*/sync');
      await page.getByTestId('offline-notice').waitFor({ state: 'detached', timeout: 20_000 });
      // The flusher writes it within its interval.
      let stored = null;
      for (let tries = 0; tries < 40; tries++) {
        stored = Object.values(storedAnswers(t, session)).find((a) => a.essay_answer === 'ditulis saat offline');
        if (stored) break;
        await page.waitForTimeout(250);
      }
      t.assert.ok(stored, 'the essay reached the row');
      sql(t, "UPDATE app_settings SET value = '30' WHERE key = 'cbt_sync_interval'");
    },
  },
  {
    name: 'three tab switches show the block overlay, also after a reload',
    needs: ['student'],
    async run(t) {
      sql(t, "INSERT INTO app_settings (key, value) VALUES ('cbt_blur_limit', '3') ON CONFLICT (key) DO UPDATE SET value = '3'");
      const { session } = exam(t, [{ type: 'essay', content: 'Tulis.' }], { preventCheating: true });
      await login(t);
      await openRunner(t, session);
      for (let i = 0; i < 3; i++) {
        await t.page.evaluate(() => window.dispatchEvent(new Event('blur')));
        await t.page.waitForTimeout(1700);
      }
      await t.page.getByTestId('block-overlay').waitFor();
      t.assert.equal(sql(t, `SELECT status FROM exam_sessions WHERE id = ${session}`), 'blocked', 'row blocked');
      await t.shot('exam-blocked');
      await t.page.reload();
      await t.page.getByTestId('block-overlay').waitFor();
    },
  },
  {
    name: 'an exam whose time runs out ends on the result',
    needs: ['student'],
    async run(t) {
      const { session } = exam(t, [{ type: 'essay', content: 'Cepat.' }], { duration: 1, startedSecondsAgo: 52 });
      await login(t);
      await openRunner(t, session);
      await t.page.getByTestId('essay-answer').fill('sempat');
      await t.waitForPath(`/student/exam/${session}/result`);
      await t.page.getByTestId('result').waitFor();
      t.assert.equal(sql(t, `SELECT status FROM exam_sessions WHERE id = ${session}`), 'finished', 'finished');
      t.assert.ok(JSON.stringify(storedAnswers(t, session)).includes('sempat'), 'answer kept');
    },
  },
  {
    name: 'the must-answer-all gate and the proctor code prompt',
    needs: ['student'],
    async run(t) {
      sql(t, "INSERT INTO app_settings (key, value) VALUES ('cbt_logout_code_enabled', '1') ON CONFLICT (key) DO UPDATE SET value = '1'");
      sql(t, "INSERT INTO app_settings (key, value) VALUES ('cbt_active_logout_code', 'QW3RT') ON CONFLICT (key) DO UPDATE SET value = 'QW3RT'");
      const { session } = exam(
        t,
        [
          { type: 'multiple_choice', content: 'Satu', options: [{ text: 'A', correct: true }] },
          { type: 'multiple_choice', content: 'Dua', options: [{ text: 'A', correct: true }] },
        ],
        { mustAnswerAll: true, logoutCode: true },
      );
      try {
        await login(t);
        await openRunner(t, session);
        const page = t.page;
        await page.getByTestId('question').getByRole('radio').first().click();
        await page.getByTestId('finish-side').click();
        const gate = await page.getByTestId('gate-message').innerText();
        t.assert.ok(gate.includes('1 soal'), `gate: ${gate}`);
        await page.getByRole('button', { name: 'Ke soal yang belum dijawab' }).click();
        await page.getByTestId('question').getByRole('radio').first().click();
        await page.getByTestId('finish-side').click();
        await page.getByTestId('logout-code').fill('SALAH');
        await page.getByTestId('confirm-finish').click();
        t.assert.equal((await page.getByTestId('finish-error').innerText()).trim(), 'Kode pengawas tidak valid', 'server text');
        await t.shot('exam-logout-code');
        await page.getByTestId('logout-code').fill('QW3RT');
        await page.getByTestId('confirm-finish').click();
        await t.waitForPath(`/student/exam/${session}/result`);
      } finally {
        sql(t, "UPDATE app_settings SET value = '0' WHERE key = 'cbt_logout_code_enabled'");
      }
    },
  },
];
