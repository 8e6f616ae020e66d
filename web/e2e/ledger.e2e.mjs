// The grade ledger: an event of two schedules, a class of three students with
// scores written straight into the test database (ZV_E2E_DB); the screen's
// choices, the matrix with its marks, search and sorting, and the workbook
// saved under the name the server gives.

import { execFileSync } from 'node:child_process';
import { RUN, staffLogin } from './people.e2e.mjs';

function sql(text) {
  return execFileSync('psql', ['-d', process.env.ZV_E2E_DB, '-v', 'ON_ERROR_STOP=1', '-qAt', '-c', text], {
    encoding: 'utf8',
  }).trim();
}

function seed() {
  const level = sql(`INSERT INTO levels (code, name) VALUES ('LG${RUN}', 'Leger ${RUN}') RETURNING id`);
  const cls = sql(`INSERT INTO groups (level_id, code, name) VALUES (${level}, 'LG${RUN}', 'XI Leger ${RUN}') RETURNING id`);
  const event = sql(
    `INSERT INTO exam_events (name, code, start_date, end_date, is_active) VALUES ('PTS Leger ${RUN}', 'LG${RUN}', '2026-03-01', '2026-03-05', true) RETURNING id`,
  );
  const schedule = (title, start, kkm) =>
    sql(
      `INSERT INTO schedules (title, start_datetime, end_datetime, duration_minutes, passing_grade, event_id, is_active)
       VALUES ('${title}', '${start}', '${start}'::timestamptz + interval '2 hours', 90, ${kkm}, ${event}, true) RETURNING id`,
    );
  const math = schedule(`Matematika ${RUN}`, '2026-03-01 08:00', 75);
  const bio = schedule(`Biologi ${RUN}`, '2026-03-02 08:00', 75);
  const students = {};
  for (const [n, name] of [
    [1, `Ani ${RUN}`],
    [2, `Budi ${RUN}`],
    [3, `Citra ${RUN}`],
    [4, `Dodi ${RUN}`],
  ]) {
    students[name] = sql(
      `INSERT INTO students (student_id, name, password_hash, password_plain, group_id, status)
       VALUES ('LG${RUN}${n}', '${name}', 'x', 'x', ${cls}, 'active') RETURNING id`,
    );
  }
  const take = (schedule, student, score) =>
    sql(`INSERT INTO exam_sessions (schedule_id, student_id, status, total_score) VALUES (${schedule}, ${student}, 'finished', ${score})`);
  take(math, students[`Ani ${RUN}`], 95);
  take(bio, students[`Ani ${RUN}`], 80);
  take(math, students[`Budi ${RUN}`], 60);
  take(math, students[`Citra ${RUN}`], 75);
  // Mid-exam: his stored total so far is no score.
  sql(`INSERT INTO exam_sessions (schedule_id, student_id, status, total_score) VALUES (${bio}, ${students[`Dodi ${RUN}`]}, 'ongoing', 20)`);
  return { event, cls, math, bio };
}

// A schedule of one bank with one finished session, for the export buttons.
function seedResults() {
  const owner = sql('SELECT id FROM users ORDER BY id LIMIT 1');
  const bank = sql(
    `INSERT INTO question_banks (owner_id, code, title, slug, is_active) VALUES (${owner}, 'EX${RUN}', 'Bank Ekspor ${RUN}', 'ex-${RUN}', true) RETURNING id`,
  );
  const q = sql(`INSERT INTO questions (bank_id, type, content, weight) VALUES (${bank}, 'multiple_choice', 'Soal ekspor', 1) RETURNING id`);
  const opt = sql(`INSERT INTO question_options (question_id, option_text, is_correct) VALUES (${q}, 'A', true) RETURNING id`);
  sql(`INSERT INTO question_options (question_id, option_text, is_correct) VALUES (${q}, 'B', false)`);
  const schedule = sql(
    `INSERT INTO schedules (title, start_datetime, end_datetime, duration_minutes, passing_grade, is_active)
     VALUES ('Ekspor: Akhir/${RUN}', now() - interval '2 hours', now() + interval '1 hour', 90, 75, true) RETURNING id`,
  );
  sql(`INSERT INTO schedule_banks (schedule_id, bank_id, sequence) VALUES (${schedule}, ${bank}, 1)`);
  const student = sql(
    `INSERT INTO students (student_id, name, password_hash, password_plain, status) VALUES ('EX${RUN}', 'Ekspor ${RUN}', 'x', 'x', 'active') RETURNING id`,
  );
  sql(
    `INSERT INTO exam_sessions (schedule_id, student_id, status, total_score, started_at, finished_at, question_sequence, answers)
     VALUES (${schedule}, ${student}, 'finished', 100, now() - interval '1 hour', now(), '[${q}]',
             '{"${q}": {"selected_option_id": ${opt}, "essay_answer": null, "is_doubtful": false, "score_obtained": 1}}')`,
  );
  return { schedule };
}

export default [
  {
    name: 'ledger: choices, matrix marks, search, sorting and the workbook',
    needs: ['admin', 'db'],
    async run(t) {
      const { page, assert } = t;
      const ids = seed();
      await staffLogin(t);
      await page.goto(t.url('/admin/ledger'));
      await page.getByRole('heading', { level: 1, name: 'Leger Nilai' }).waitFor();
      assert.ok(await page.getByTestId('ledger-show').isDisabled(), 'nothing chosen yet');

      await page.getByTestId('ledger-event').selectOption(String(ids.event));
      // The event's schedules only.
      const scheduleChoices = await page.getByTestId('ledger-schedule').locator('option').allInnerTexts();
      assert.equal(scheduleChoices.join('|'), `Semua jadwal|Biologi ${RUN}|Matematika ${RUN}`, 'schedules of the event, newest first');
      await page.getByTestId('ledger-group').selectOption(String(ids.cls));
      await page.getByTestId('ledger-show').click();
      await page.getByTestId('ledger-row').first().waitFor();

      const rows = page.getByTestId('ledger-row');
      assert.equal(await rows.count(), 4, 'four students');
      // A student mid-exam: no score, no rank, no total; the screen says how ranks are given.
      const dodi = rows.filter({ hasText: `Dodi ${RUN}` });
      assert.equal(await dodi.locator('td[data-state="running"]').innerText(), 'Sedang ujian', 'the exam under way is named');
      assert.equal(await dodi.locator('td.score.below').count(), 0, 'no score below the passing grade');
      assert.equal((await dodi.locator('td').first().innerText()).trim(), '-', 'no rank');
      assert.equal(await dodi.getByTestId('ledger-status').innerText(), 'Sedang Ujian', 'an exam under way is not done');
      assert.ok((await page.getByTestId('ledger-rank-rule').innerText()).includes('total sama diurutkan menurut nama'), 'the tie rule is on screen');
      const ani = rows.filter({ hasText: `Ani ${RUN}` });
      const aniText = await ani.innerText();
      assert.ok(aniText.includes('95,00') && aniText.includes('175,00') && aniText.includes('87,50'), `Ani's row: ${aniText}`);
      assert.ok(await ani.locator('td.score.excellent').count(), '95 marked excellent');
      const budi = rows.filter({ hasText: `Budi ${RUN}` });
      assert.equal(await budi.locator('td.score.below').innerText(), '60,00', 'below the passing grade marked');
      assert.ok((await budi.innerText()).includes('-'), 'no score shows "-"');
      assert.ok((await budi.getByTestId('ledger-status').innerText()).endsWith('1 Remedial'), "Budi's status, as the workbook writes it");
      assert.ok((await page.getByTestId('ledger-table').locator('thead').innerText()).includes('KKM: 75'), 'KKM under the title');

      // Sorting by total, then searching by name.
      await page.getByRole('button', { name: /^Total/ }).click();
      assert.ok((await rows.first().innerText()).includes(`Ani ${RUN}`), 'highest total first');
      await page.getByTestId('ledger-search').fill('citra');
      assert.equal(await rows.count(), 1, 'search by name');
      await t.shot('admin-ledger');

      // The workbook, saved under the server's name.
      const [download] = await Promise.all([page.waitForEvent('download'), page.getByTestId('ledger-export').click()]);
      assert.equal(download.suggestedFilename(), `LEGER_PTS Leger ${RUN}_XI Leger ${RUN}.xlsx`, 'file name from the server: the event and the class');

      // A failure shows the server's error.
      await page.route('**/api/admin/ledger?*', (route) =>
        route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'pq: connection refused' }) }),
      );
      await page.getByTestId('ledger-show').click();
      await page.getByTestId('ledger-error').getByText('pq: connection refused').waitFor();
    },
  },
  {
    name: 'ledger: the results and item-analysis export buttons save the server-named workbooks',
    needs: ['admin', 'db'],
    async run(t) {
      const { page, assert } = t;
      const { schedule } = seedResults();
      await staffLogin(t);
      const saved = async (testid) => {
        const [download] = await Promise.all([page.waitForEvent('download'), page.getByTestId(testid).click()]);
        return download.suggestedFilename();
      };
      const name = `Ekspor_ Akhir_${RUN}.xlsx`;
      await page.goto(t.url(`/admin/analytics/results/${schedule}`));
      await page.getByTestId('results-export').waitFor();
      assert.equal(await saved('results-export'), `HASIL_UJIAN_${name}`, 'results workbook name');
      await page.goto(t.url(`/admin/analytics?schedule=${schedule}&tab=results`));
      assert.equal(await saved('results-export'), `HASIL_UJIAN_${name}`, 'results tab workbook name');
      await page.goto(t.url(`/admin/analytics?schedule=${schedule}&tab=analysis`));
      await page.getByTestId('analysis-export').waitFor();
      assert.equal(await saved('analysis-export'), `ANALISIS_BUTIR_${name}`, 'item-analysis workbook name');
    },
  },
];
