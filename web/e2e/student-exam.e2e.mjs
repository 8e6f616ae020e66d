// The student dashboard's exam cards and the exam start: a token prompt that
// leads to the runner, and a refusal shown in the server's words. The
// schedules are written straight into the test database (ZV_E2E_DB).

import { execFileSync } from 'node:child_process';
import { afterSql } from './settings.mjs';

function sql(t, text) {
  const out = execFileSync('psql', ['-d', process.env.ZV_E2E_DB, '-v', 'ON_ERROR_STOP=1', '-qAt', '-c', text], {
    encoding: 'utf8',
  }).trim();
  afterSql(text);
  return out;
}

// A class with the test student in it, a bank of two questions and two running
// schedules: one behind the token, one already opened on another computer.
function seed(t) {
  const code = t.env.studentCode.replace(/'/g, "''");
  const level = sql(t, "INSERT INTO levels (code, name) VALUES ('E2E-' || md5(random()::text), 'E2E') RETURNING id");
  const cls = sql(t, `INSERT INTO groups (level_id, code, name) VALUES (${level}, 'E2E', 'XII E2E') RETURNING id`);
  sql(t, `UPDATE students SET group_id = ${cls}, religion = '' WHERE student_id = '${code}'`);
  const owner = sql(t, 'SELECT id FROM users ORDER BY id LIMIT 1');
  const bank = sql(
    t,
    `INSERT INTO question_banks (owner_id, code, title, slug, total_questions, question_config, created_at, updated_at)
     VALUES (${owner}, 'E2E-' || md5(random()::text), 'Bank E2E', 'e2e-' || md5(random()::text), 2,
             '{"multiple_choice":{"count":2}}', now(), now()) RETURNING id`,
  );
  for (const n of [1, 2]) {
    const q = sql(
      t,
      `INSERT INTO questions (bank_id, type, content, created_at, updated_at)
                      VALUES (${bank}, 'multiple_choice', 'Soal ${n}', now(), now()) RETURNING id`,
    );
    sql(t, `INSERT INTO question_options (question_id, option_text, is_correct) VALUES (${q}, 'A', true), (${q}, 'B', false)`);
  }
  const schedule = (title, extra) =>
    sql(
      t,
      `INSERT INTO schedules (title, start_datetime, end_datetime, duration_minutes, use_token, target_religion,
                              is_active, created_at, updated_at)
       VALUES ('${title}', now() - interval '5 minutes', now() + interval '2 hours', 60, ${extra.token}, '${extra.religion}',
               true, now(), now()) RETURNING id`,
    );
  const withToken = schedule(`Ujian Bertoken ${Date.now()}`, { token: true, religion: '' });
  const elsewhere = schedule(`Ujian Lanjutan ${Date.now()}`, { token: false, religion: '' });
  for (const s of [withToken, elsewhere]) {
    sql(t, `INSERT INTO schedule_banks (schedule_id, bank_id) VALUES (${s}, ${bank})`);
    sql(t, `INSERT INTO schedule_groups (schedule_id, group_id) VALUES (${s}, ${cls})`);
  }
  const setting = (key, value) =>
    sql(
      t,
      `INSERT INTO app_settings (key, value) VALUES ('${key}', ${value})
            ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value`,
    );
  sql(
    t,
    `INSERT INTO exam_sessions (schedule_id, student_id, status, started_at, device_id, created_at, updated_at)
     SELECT ${elsewhere}, id, 'ongoing', now(), 'LAB-PC-99', now(), now() FROM students WHERE student_id = '${code}'`,
  );
  setting('cbt_active_token', "'E2ETKN'");
  setting('cbt_active_token_expires_at', "to_char((now() + interval '1 hour') AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')");
  return { withToken, elsewhere };
}

async function studentLogin(t) {
  await t.page.goto(t.url('/student/login'));
  await t.page.locator('input[name=student_id]').fill(t.env.studentCode);
  await t.page.locator('input[name=password]').fill(t.env.studentPassword);
  await t.page.getByRole('button', { name: 'Masuk', exact: true }).click();
  await t.waitForPath('/student/dashboard');
}

export default [
  {
    name: 'an exam behind the token: the card, the prompt, the runner',
    needs: ['student', 'db'],
    async run(t) {
      const { withToken, elsewhere } = seed(t);
      await studentLogin(t);
      const card = t.page.getByTestId(`schedule-card-${withToken}`);
      await card.waitFor();
      await card.getByTestId('token-badge').waitFor();
      await t.shot('student-dashboard-cards');

      // A refused start shows the server's sentence.
      await t.page.getByTestId(`start-${elsewhere}`).click();
      const refusal = await t.page.getByTestId('start-refusal').innerText();
      t.assert.ok(refusal.includes('Ujian terkunci pada perangkat lain. Silakan hubungi pengawas untuk reset perangkat.'), `refusal: ${refusal}`);
      t.assert.equal(t.path(), '/student/dashboard', 'stays on the dashboard');

      await t.page.getByTestId(`start-${withToken}`).click();
      await t.page.getByTestId('token-input').fill('e2etkn');
      await t.shot('student-token-prompt');
      await t.page.getByTestId('token-submit').click();
      await t.page.waitForURL((u) => /^\/student\/exam\/\d+\/runner$/.test(new URL(u).pathname));
      const stored = await t.storage();
      t.assert.ok(/^[A-Za-z0-9]{16}$/.test(stored.cbt_device_id || ''), `cbt_device_id: ${stored.cbt_device_id}`);
      const sessionId = t.path().split('/')[3];
      t.assert.equal(sql(t, `SELECT device_id FROM exam_sessions WHERE id = ${sessionId}`), stored.cbt_device_id, 'the session is bound to this browser');
    },
  },
];
