// The exam runner, its result and explanation, driven by the student like a
// real exam. Fixtures (banks, schedules, sessions) are written straight into
// the test database with psql (ZV_DB_NAME, PGHOST, PGPORT, PGUSER).

import { sql, setting } from './db.mjs';
import { exam, schedule, unique, studentLogin as login, openRunner, storedAnswers } from './examFixture.mjs';

const PHONE = { width: 390, height: 844 };

// A student on a phone: the login page, then the exam's card on the
// dashboard, as a student starts; the runner's session id.
async function startOnPhone(t, scheduleId) {
  await t.page.setViewportSize(PHONE);
  await login(t);
  await t.page.getByTestId(`start-${scheduleId}`).click();
  await t.page.waitForURL((u) => /^\/student\/exam\/\d+\/runner$/.test(new URL(u).pathname));
  await t.page.getByTestId('question').waitFor();
  return Number(t.path().split('/')[3]);
}

const questionText = (t) => t.page.getByTestId('question').locator('.question-text');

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
          let moved = false;
          for (let pass = 0; pass < 3; pass++) {
            for (let k = 0; k < 2; k++) {
              const a = (await page.getByTestId(`sort-item-${k}`).innerText()).trim();
              const b = (await page.getByTestId(`sort-item-${k + 1}`).innerText()).trim();
              const ia = want.findIndex((w) => a.includes(w));
              const ib = want.findIndex((w) => b.includes(w));
              if (ia > ib) {
                await page.getByTestId(`sort-down-${k}`).click();
                moved = true;
              }
            }
          }
          // Shown in the right order already: an order counts once it is set.
          if (!moved) {
            await page.getByTestId('sort-down-0').click();
            await page.getByTestId('sort-up-1').click();
          }
        } else if (text.includes('Jodohkan')) {
          const pickers = card.getByRole('combobox');
          for (let s = 0; s < (await pickers.count()); s++) {
            const row = (await card.locator('.match-row').nth(s).locator('.match-left').innerText()).trim();
            await pickers.nth(s).click();
            await card.getByRole('option', { name: row.startsWith('Jepang') ? 'Tokyo' : 'Paris', exact: true }).click();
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
      for (let tries = 0; tries < 20 && score !== '100,00'; tries++) {
        await page.reload();
        score = (await page.getByTestId('result-score').innerText()).trim();
        if (score !== '100,00') await page.waitForTimeout(300);
      }
      t.assert.equal(score, '100,00', 'score');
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
      sql("INSERT INTO app_settings (key, value) VALUES ('cbt_sync_interval', '5') ON CONFLICT (key) DO UPDATE SET value = '5'");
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
        stored = Object.values(storedAnswers(session)).find((a) => a.essay_answer === 'ditulis saat offline');
        if (stored) break;
        await page.waitForTimeout(250);
      }
      t.assert.ok(stored, 'the essay reached the row');
      sql("UPDATE app_settings SET value = '30' WHERE key = 'cbt_sync_interval'");
    },
  },
  {
    name: 'a phone started from the dashboard card: a tab switch is a stored violation, not a lock-out; the third blocks, also after a reload',
    needs: ['student', 'db'],
    async run(t) {
      const limit = setting('cbt_blur_limit', '3');
      try {
        const made = schedule(t, [{ type: 'multiple_choice', content: 'Pilih A.', options: [{ text: 'A', correct: true }, { text: 'B' }] }], {
          active: true,
          preventCheating: true,
          title: unique('Ujian Pindah Tab '),
        });
        const session = await startOnPhone(t, made.schedule);
        const device = (await t.storage()).cbt_device_id;
        t.assert.equal(sql(`SELECT device_id FROM exam_sessions WHERE id = ${session}`), device, 'the start bound the session to this phone');
        const violations = () => Number(sql(`SELECT count(*) FROM exam_violations WHERE session_id = ${session}`));
        const switchTab = async (n) => {
          await t.page.evaluate(() => window.dispatchEvent(new Event('blur')));
          for (let i = 0; i < 50 && violations() < n; i++) await t.page.waitForTimeout(200);
          t.assert.equal(violations(), n, `switch ${n} is stored`);
          await t.page.waitForTimeout(1700); // one report of a kind per 1.5 s
        };

        // The first switch: stored, and the exam goes on on this phone.
        await switchTab(1);
        t.assert.equal(await t.page.getByTestId('block-overlay').count(), 0, 'no lock-out after one switch');
        await t.page.getByTestId('question').getByRole('radio', { name: /A$/ }).click();
        t.assert.equal(
          await t.page.getByTestId('question').getByRole('radio', { name: /A$/ }).getAttribute('aria-checked'),
          'true',
          'the phone still takes answers',
        );
        t.assert.equal(sql(`SELECT status FROM exam_sessions WHERE id = ${session}`), 'ongoing');

        // The blur limit still blocks.
        await switchTab(2);
        await switchTab(3);
        await t.page.getByTestId('block-overlay').waitFor();
        t.assert.ok((await t.page.getByTestId('block-reason').innerText()).includes('pelanggaran'), 'locked for the violations');
        t.assert.equal(sql(`SELECT status FROM exam_sessions WHERE id = ${session}`), 'blocked', 'row blocked');
        await t.shot('exam-blocked');
        await t.page.reload();
        await t.page.getByTestId('block-overlay').waitFor();
        t.assert.ok(!(await t.page.getByTestId('block-reason').innerText()).includes('perangkat lain'), 'never the device lock');
      } finally {
        limit();
      }
    },
  },
  {
    name: "two tabs of one phone: the newer tab's answer stands, and the older tab shows it and says the exam was opened in a newer tab",
    needs: ['student', 'db'],
    async run(t) {
      const interval = setting('cbt_sync_interval', '5');
      const second = await t.page.context().newPage();
      try {
        const made = schedule(t, [{ type: 'multiple_choice', content: 'Pilih satu.', options: [{ text: 'A', correct: true }, { text: 'B' }] }], {
          active: true,
          title: unique('Ujian Dua Tab '),
        });
        const session = await startOnPhone(t, made.schedule);

        // The same phone opens the exam in a second tab, which answers B.
        await second.setViewportSize(PHONE);
        await openRunner(t, session, second);
        const radio = (page, name) => page.getByTestId('question').getByRole('radio', { name: new RegExp(`${name}$`) });
        const synced = second.waitForResponse((r) => r.url().includes('/sync') && r.status() === 200, { timeout: 15_000 });
        await radio(second, 'B').click();
        await synced;

        // The first tab, loaded before it, answers A afterwards: the server
        // keeps B, and the first tab shows B and says at once that the exam
        // was opened in a newer tab and where to go on (not that B was given
        // later: it was given earlier).
        await radio(t.page, 'A').click();
        const notice = t.page.getByTestId('answer-notice');
        await notice.waitFor({ timeout: 15_000 });
        const said = await notice.innerText();
        t.assert.ok(said.includes('Ujian ini sudah dibuka di tab lain yang lebih baru, jadi jawaban soal 1 dari tab ini tidak dipakai'), said);
        t.assert.ok(said.includes('Lanjutkan ujian di tab yang terakhir dibuka'), said);
        t.assert.ok(!said.includes('lebih akhir'), said);
        t.assert.equal(await radio(t.page, 'B').getAttribute('aria-checked'), 'true', "the server's answer shown");
        t.assert.equal(await radio(t.page, 'A').getAttribute('aria-checked'), 'false');
        await t.shot('exam-answer-notice-phone');
        await t.page.setViewportSize({ width: 1280, height: 800 });
        await t.shot('exam-answer-notice-desktop');
        await t.page.getByTestId('answer-notice-close').click();
        await notice.waitFor({ state: 'detached' });
      } finally {
        await second.close();
        interval();
      }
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
      t.assert.equal(sql(`SELECT status FROM exam_sessions WHERE id = ${session}`), 'finished', 'finished');
      t.assert.ok(JSON.stringify(storedAnswers(session)).includes('sempat'), 'answer kept');
    },
  },
  {
    name: 'the must-answer-all gate and the proctor code prompt',
    needs: ['student'],
    async run(t) {
      sql("INSERT INTO app_settings (key, value) VALUES ('cbt_logout_code_enabled', '1') ON CONFLICT (key) DO UPDATE SET value = '1'");
      sql("INSERT INTO app_settings (key, value) VALUES ('cbt_active_logout_code', 'QW3RT') ON CONFLICT (key) DO UPDATE SET value = 'QW3RT'");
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
        sql("UPDATE app_settings SET value = '0' WHERE key = 'cbt_logout_code_enabled'");
      }
    },
  },
];
