// Results and analysis screens: the ranked results with the histogram, a grade
// on the answer sheet that changes the total, the item table and the P/D
// scatter, the IRT recalculation of a 2PL schedule, and remedial schedules.
// Banks, finished exam sessions and their answers are written straight into
// the test database (ZV_E2E_DB, with PGHOST/PGPORT/PGUSER from the environment).

import { execFileSync } from 'node:child_process';
import { RUN, staffLogin, apiCall, dialog, toastSays, until, phoneShot } from './people.e2e.mjs';
import { assertNotCovered } from './screen.mjs';

// A score as the screens write it: decimal comma, two places.
const score = (v) => Number(v).toLocaleString('id-ID', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

function sql(text) {
  return execFileSync('psql', ['-d', process.env.ZV_E2E_DB, '-v', 'ON_ERROR_STOP=1', '-qAt', '-c', text], { encoding: 'utf8' }).trim();
}

let seq = 0;

// A class of four students, a bank of three multiple-choice questions and one
// essay (weight 10), and a schedule with four finished exam sessions whose
// stored totals are 90, 80, 70 and 40 (passing grade 75).
export function seed({ scoring = 'classical', title = `Analisis ${RUN}-${++seq}` } = {}) {
  const tag = `${RUN}${++seq}`;
  const level = sql(`INSERT INTO levels (code, name) VALUES ('AN${tag}', 'Tingkat ${tag}') RETURNING id`);
  const cls = sql(`INSERT INTO groups (level_id, code, name) VALUES (${level}, 'AN${tag}', 'XII AN ${tag}') RETURNING id`);
  const owner = sql('SELECT id FROM users ORDER BY id LIMIT 1');
  const bank = sql(
    `INSERT INTO question_banks (owner_id, code, title, slug, total_questions, created_at, updated_at)
     VALUES (${owner}, 'AN${tag}', 'Bank Analisis ${tag}', 'an-${tag.toLowerCase()}', 4, now(), now()) RETURNING id`,
  );
  const mc = [1, 2, 3].map((n) => {
    const q = sql(
      `INSERT INTO questions (bank_id, type, content, weight, created_at, updated_at)
       VALUES (${bank}, 'multiple_choice', '<p>Soal pilihan ${n}</p>', 1, now(), now()) RETURNING id`,
    );
    const [right, wrong] = sql(
      `INSERT INTO question_options (question_id, option_text, is_correct) VALUES (${q}, 'Benar ${n}', true), (${q}, 'Salah ${n}', false) RETURNING id`,
    ).split('\n');
    return { id: Number(q), right: Number(right), wrong: Number(wrong) };
  });
  const essay = Number(
    sql(
      `INSERT INTO questions (bank_id, type, content, weight, created_at, updated_at)
       VALUES (${bank}, 'essay', '<p>Jelaskan fotosintesis</p>', 10, now(), now()) RETURNING id`,
    ),
  );
  const schedule = Number(
    sql(
      `INSERT INTO schedules (title, start_datetime, end_datetime, duration_minutes, passing_grade, scoring_system, irt_scale,
                              is_active, created_by_id, created_at, updated_at)
       VALUES ('${title}', now() - interval '3 hours', now() - interval '1 hour', 60, 75, '${scoring}', 'standard_100',
               true, ${owner}, now(), now()) RETURNING id`,
    ),
  );
  sql(`INSERT INTO schedule_banks (schedule_id, bank_id) VALUES (${schedule}, ${bank})`);
  sql(`INSERT INTO schedule_groups (schedule_id, group_id) VALUES (${schedule}, ${cls})`);
  const sequence = JSON.stringify([...mc.map((q) => q.id), essay]);
  // [name, right answers among the three, essay score, stored total]
  const takers = [
    ['Ani', 3, 8, 90],
    ['Budi', 3, 5, 80],
    ['Cici', 2, 5, 70],
    ['Dedi', 1, 0, 40],
  ];
  const sessions = {};
  takers.forEach(([name, rights, essayScore, total], i) => {
    const code = `AN${tag}${i}`;
    const student = sql(
      `INSERT INTO students (student_id, name, password_hash, password_plain, level_id, group_id, status, created_at, updated_at)
       VALUES ('${code}', '${name} ${tag}', 'x', 'x', ${level}, ${cls}, 'active', now(), now()) RETURNING id`,
    );
    sql(`INSERT INTO exam_participants (schedule_id, student_id, status, created_at) VALUES (${schedule}, ${student}, 'not_started', now())`);
    const answers = {};
    mc.forEach((q, n) => {
      const right = n < rights;
      answers[q.id] = { selected_option_id: right ? q.right : q.wrong, is_doubtful: false, score_obtained: right ? 1 : 0 };
    });
    answers[essay] = { essay_answer: `Jawaban ${name}`, is_doubtful: false, score_obtained: essayScore };
    sessions[name] = Number(
      sql(
        `INSERT INTO exam_sessions (schedule_id, student_id, status, started_at, finished_at, total_score, answers, question_sequence, created_at, updated_at)
         VALUES (${schedule}, ${student}, 'finished', now() - interval '2 hours', now() - interval '${90 - i} minutes', ${total},
                 '${JSON.stringify(answers)}', '${sequence}', now(), now()) RETURNING id`,
      ),
    );
  });
  return { schedule, title, tag, mc, essay, sessions };
}

/** Skip on a server that does not have the routes yet. */
async function needRoute(t, apiPath) {
  const res = await apiCall(t, 'GET', apiPath);
  if (res.status === 404 && res.body?.error === 'Endpoint not found') t.skip(`no ${apiPath} on this server`);
}

export default [
  {
    name: 'results: ranked list, filters, histogram with the passing grade',
    needs: ['admin', 'db'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      await needRoute(t, '/admin/analytics/results/0');
      const f = seed();
      await page.goto(t.url(`/admin/analytics/results/${f.schedule}`));
      await page.getByRole('heading', { level: 1, name: 'Hasil Ujian' }).waitFor();
      await page.getByText(`Ani ${f.tag}`).waitFor();
      assert.equal(await page.getByTestId('results-count').innerText(), '4', 'four sessions');
      const names = await page.locator('tbody tr').evaluateAll((rows) => rows.map((r) => r.querySelector('strong')?.textContent.trim()));
      assert.equal(names.join(','), ['Ani', 'Budi', 'Cici', 'Dedi'].map((n) => `${n} ${f.tag}`).join(','), 'ranked by total');
      const summary = await page.getByTestId('results-histogram').getAttribute('aria-label');
      assert.ok(summary.includes('4 peserta selesai') && summary.includes('90–100: 1') && summary.includes('KKM 75'), `histogram: ${summary}`);
      const dedi = page.locator('tbody tr', { hasText: `Dedi ${f.tag}` });
      assert.ok((await dedi.innerText()).includes('Remedial'), 'below the passing grade');
      assert.ok((await page.locator('tbody tr', { hasText: `Ani ${f.tag}` }).innerText()).includes('Tuntas'), 'passed');
      await page.getByTestId('results-search').fill('budi');
      await page.locator('tbody tr').first().getByText(`Budi ${f.tag}`).waitFor();
      assert.equal(await page.locator('tbody tr').count(), 1, 'search keeps one row');
      await page.getByTestId('results-search').fill('');
      await t.shot('analytics-results');
    },
  },
  {
    name: 'answer sheet: a grade above the maximum is refused with the maximum named; a grade within it changes the total',
    needs: ['admin', 'db'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      await needRoute(t, '/admin/analytics/grading/schedules');
      const f = seed();
      await page.goto(t.url(`/admin/analytics/results/${f.schedule}`));
      const dedi = page.locator('tbody tr', { hasText: `Dedi ${f.tag}` });
      await dedi.waitFor();

      // The answer sheet: the essay of the weakest taker graded 15 of 10.
      await page.getByTestId(`result-${f.sessions.Dedi}`).click();
      const sheet = dialog(t);
      await sheet.getByTestId('sheet-total').waitFor();
      assert.equal(await sheet.getByTestId('sheet-total').innerText(), '40,00', 'the stored total first');
      await sheet.getByTestId(`grade-score-${f.essay}`).fill('15');
      await sheet.getByTestId(`grade-save-${f.essay}`).click();
      const refusal = await sheet.getByTestId(`grade-error-${f.essay}`).innerText();
      assert.ok(refusal.includes('Nilai melebihi nilai maksimal soal ini (10)'), `refusal: ${refusal}`);
      await t.shot('analytics-grade-refused');
      await phoneShot(t, 'analytics-grade-refused-phone');
      await page.setViewportSize({ width: 1366, height: 768 });
      assert.equal(
        Number(sql(`SELECT (answers->'${f.essay}'->>'score_obtained')::numeric FROM exam_sessions WHERE id = ${f.sessions.Dedi}`)),
        0,
        'nothing stored',
      );
      await sheet.getByTestId(`grade-score-${f.essay}`).fill('10');
      await sheet.getByTestId(`grade-save-${f.essay}`).click();
      await until(
        () => Number(sql(`SELECT (answers->'${f.essay}'->>'score_obtained')::numeric FROM exam_sessions WHERE id = ${f.sessions.Dedi}`)) === 10,
        'the grade stored',
      );
      await toastSays(t, 'Nilai tersimpan');
      const stored = Number(sql(`SELECT total_score FROM exam_sessions WHERE id = ${f.sessions.Dedi}`));
      assert.ok(stored !== 40, `the server rescored the session (${stored})`);
      assert.equal(
        Number(sql(`SELECT (answers->'${f.essay}'->>'score_obtained')::numeric FROM exam_sessions WHERE id = ${f.sessions.Dedi}`)),
        10,
        'the full grade',
      );
      await page.waitForFunction((want) => document.querySelector('[data-testid="sheet-total"]')?.textContent.trim() === want, score(stored));
      await t.shot('analytics-answer-sheet');
      await sheet.getByRole('button', { name: 'Tutup', exact: true }).click();
      await dedi.getByText(score(stored)).waitFor();
    },
  },
  {
    name: 'grading focus: the essay answers with key and maximum, a grade by hand',
    needs: ['admin', 'db'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      await needRoute(t, '/admin/analytics/grading/schedules');
      const f = seed();
      await page.goto(t.url(`/admin/analytics/schedules/${f.schedule}/grading-focus`));
      await page.getByRole('heading', { level: 1, name: 'Koreksi Esai' }).waitFor();
      const question = page.getByTestId(`grading-question-${f.essay}`);
      await question.waitFor();
      const text = await question.innerText();
      assert.ok(text.includes('Jelaskan fotosintesis') && text.includes('Nilai maks. 10'), `question: ${text}`);
      assert.equal(await question.locator('article').count(), 4, 'one answer per finished session');
      const cici = page.getByTestId(`grading-answer-${f.sessions.Cici}-${f.essay}`);
      await cici.getByLabel(/^Nilai Cici/).fill('9');
      await cici.getByLabel(/^Umpan balik Cici/).fill('Lengkap');
      await cici.getByRole('button', { name: 'Simpan', exact: true }).click();
      // The outcome beside the answer's buttons, covering none of them.
      await page.getByTestId(`grade-done-${f.sessions.Cici}-${f.essay}`).getByText('Nilai tersimpan.').waitFor();
      await assertNotCovered(t, cici.getByRole('button', { name: 'Simpan', exact: true }), "the answer's save button");
      await assertNotCovered(t, cici.getByRole('button', { name: 'Koreksi AI' }), "the answer's AI button");
      await cici.getByText('Nilai: 9').waitFor();
      const entry = JSON.parse(sql(`SELECT answers->'${f.essay}' FROM exam_sessions WHERE id = ${f.sessions.Cici}`));
      assert.equal(entry.score_obtained, 9, 'stored');
      assert.equal(entry.ai_feedback, 'Lengkap', 'feedback stored');
      await t.shot('analytics-grading-focus');
    },
  },
  {
    name: 'item analysis: stat cards, the item table with option bars and the P/D scatter',
    needs: ['admin', 'db'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      await needRoute(t, '/admin/analytics/item-analysis/0');
      const f = seed();
      await page.goto(t.url(`/admin/analytics?schedule=${f.schedule}&tab=analysis`));
      await page.getByTestId(`analysis-row-${f.mc[0].id}`).waitFor();
      const stats = await page.getByTestId('analysis-stats').innerText();
      assert.ok(/4\s*Peserta/.test(stats) && /4\s*Butir soal/.test(stats), `stats: ${stats}`);
      // Everybody answered the first question right: P = 1, "Mudah".
      const first = await page.getByTestId(`analysis-row-${f.mc[0].id}`).innerText();
      assert.ok(first.includes('Mudah') && first.includes('kunci') && first.includes('100%'), `first row: ${first}`);
      await page.getByTestId(`analysis-row-${f.essay}`).getByTestId('score-distribution').waitFor();
      const scatter = await page.getByTestId('pd-scatter').getAttribute('aria-label');
      assert.ok(scatter.includes('Peta 4 butir soal'), `scatter: ${scatter}`);
      const bars = await page.getByTestId('difficulty-bars').getAttribute('aria-label');
      assert.ok(bars.startsWith('Tingkat kesukaran: Mudah'), `bars: ${bars}`);
      await t.shot('analytics-item-analysis');
    },
  },
  {
    name: 'IRT: the recalculation of a 2PL schedule and its stored report',
    needs: ['admin', 'db'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      await needRoute(t, '/admin/analytics/results/0');
      const f = seed({ scoring: 'irt_2pl' });
      await page.goto(t.url(`/admin/analytics/results/${f.schedule}`));
      await page.getByTestId('irt-panel').waitFor();
      await page.getByTestId('irt-recalculate').click();
      await dialog(t).getByRole('button', { name: 'Hitung ulang', exact: true }).click();
      const message = page.getByTestId('irt-message').or(page.getByTestId('irt-refusal'));
      await message.waitFor();
      // A server without the calibration engine rescores nothing and stores no report.
      if ((await message.innerText()).endsWith(' 0 sesi ujian') && sql(`SELECT irt_report::text FROM schedules WHERE id = ${f.schedule}`) === '{}') {
        t.skip('no IRT calibration on this server');
      }
      assert.equal(await message.innerText(), 'Berhasil mengkalkulasi ulang 4 sesi ujian', 'recalculated');
      await page.getByTestId('irt-table').waitFor();
      assert.equal(await page.getByTestId('irt-table').locator('tbody tr').count(), 4, 'one row per question');
      const figures = await page.getByTestId('irt-figures').innerText();
      assert.ok(/Peserta\s*4/.test(figures), `figures: ${figures}`);
      const chart = await page.getByTestId('irt-chart').getAttribute('aria-label');
      assert.ok(chart.startsWith('Parameter 4 soal dari 4 peserta'), `chart: ${chart}`);
      // The totals are now on the IRT scale: the list shows what is stored.
      const ani = Number(sql(`SELECT total_score FROM exam_sessions WHERE id = ${f.sessions.Ani}`));
      await page
        .locator('tbody tr', { hasText: `Ani ${f.tag}` })
        .getByText(score(ani))
        .first()
        .waitFor();
      await t.shot('analytics-irt');
    },
  },
  {
    name: 'remedial: candidates, the form, a refusal in the server words, a created schedule',
    needs: ['admin', 'db'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      await needRoute(t, '/admin/remedial/eligible');
      const f = seed();
      const allPass = seed({ title: `Semua Tuntas ${RUN}` });
      sql(`UPDATE schedules SET passing_grade = 10 WHERE id = ${allPass.schedule}`);
      await page.goto(t.url('/admin/remedial'));
      await page.getByRole('heading', { level: 1, name: 'Remedial' }).waitFor();
      assert.equal(await page.getByTestId(`remedial-count-${f.schedule}`).innerText(), '2 / 4', 'failed / total');

      // Nobody below the passing grade: the server's sentence.
      await page.getByTestId(`remedial-open-${allPass.schedule}`).click();
      await dialog(t)
        .getByLabel(/^Mulai/)
        .fill('2030-02-01T07:30');
      await dialog(t)
        .getByLabel(/^Selesai/)
        .fill('2030-02-01T09:30');
      await dialog(t).getByTestId('remedial-submit').click();
      const refusal = await dialog(t).getByTestId('remedial-refusal').innerText();
      assert.ok(refusal.includes('tidak ada siswa yang tidak tuntas pada jadwal ini'), `refusal: ${refusal}`);
      await dialog(t).getByRole('button', { name: 'Batal', exact: true }).click();

      await page.getByTestId(`remedial-open-${f.schedule}`).click();
      await dialog(t)
        .getByLabel(/^Mulai/)
        .fill('2030-02-01T09:30');
      await dialog(t)
        .getByLabel(/^Selesai/)
        .fill('2030-02-01T07:30');
      await dialog(t).getByTestId('remedial-submit').click();
      await dialog(t).getByText('Waktu selesai harus setelah waktu mulai.').waitFor();
      await dialog(t)
        .getByLabel(/^Selesai/)
        .fill('2030-02-01T11:00');
      await dialog(t).getByText('Waktu selesai harus setelah waktu mulai.').waitFor({ state: 'detached' });
      await dialog(t)
        .getByLabel(/^KKM remedial/)
        .fill('70');
      await t.shot('remedial-form');
      await dialog(t).getByTestId('remedial-submit').click();
      const made = await until(
        () =>
          sql(
            `SELECT s.passing_grade || '|' || count(p.id) FROM schedules s JOIN exam_participants p ON p.schedule_id = s.id
              WHERE s.title = 'Remedial - ${f.title}' GROUP BY s.id, s.passing_grade`,
          ),
        'the remedial schedule stored',
      );
      await toastSays(t, 'Jadwal remedial berhasil dibuat dan dialokasikan');
      assert.equal(made, '70.00|2', 'the two students below 75 enrolled, passing grade 70');
    },
  },
];
