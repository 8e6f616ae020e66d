// A proctor stops exams while the students' last answers are still on their
// phones (the runner syncs every 30 s): the runner sends them before it
// leaves, the server stores and scores them, and the result page says they
// are saved only once the server has every one. One student stopped a few
// seconds after her fourth answer (and her exam reopened with every answer),
// "Hentikan Semua" over three students, and a phone offline at the stop that
// comes back later. Fixtures are written straight into the test database.

import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { sql, quote as q, setting } from './db.mjs';
import { exam, studentId, unique } from './examFixture.mjs';
import { staffLogin, apiCall } from './people.e2e.mjs';

const PHONE = { width: 390, height: 844 };
const FOUR = [1, 2, 3, 4].map((n) => ({
  type: 'multiple_choice',
  content: `Soal henti ${n}`,
  options: [{ text: 'Benar', correct: true }, { text: 'Salah' }],
}));

// Another student with the e2e student's password, with a started session of
// the schedule; returns { code, session }.
function otherStudent(t, schedule) {
  const code = unique('HS');
  const id = sql(
    `INSERT INTO students (student_id, name, password_hash, password_plain, group_id)
     SELECT ${q(code)}, ${q(`Siswa ${code}`)}, password_hash, '', group_id FROM students WHERE id = ${studentId(t)} RETURNING id`,
  );
  sql(`INSERT INTO exam_participants (schedule_id, student_id, status, created_at) VALUES (${schedule}, ${id}, 'not_started', now())`);
  const session = sql(`INSERT INTO exam_sessions (schedule_id, student_id, status, started_at) VALUES (${schedule}, ${id}, 'ongoing', now()) RETURNING id`);
  return { code, session: Number(session) };
}

// A phone of its own for one student, logged in, on the runner of the session.
async function phone(t, code, session) {
  const profile = await mkdtemp(path.join(tmpdir(), 'zv-e2e-phone-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    headless: true,
    viewport: PHONE,
    isMobile: true,
    hasTouch: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  const page = context.pages()[0] || (await context.newPage());
  page.setDefaultTimeout(20_000);
  await page.goto(t.url('/student/login'));
  await page.locator('input[name=student_id]').fill(code);
  await page.locator('input[name=password]').fill(t.env.studentPassword);
  await page.getByRole('button', { name: 'Masuk', exact: true }).click();
  await page.waitForURL((u) => new URL(u).pathname === '/student/dashboard');
  await page.goto(t.url(`/student/exam/${session}/runner`));
  await page.getByTestId('question').waitFor();
  return {
    page,
    context,
    async close() {
      await context.close().catch(() => {});
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// Answers the first `n` questions with the right option, one after another.
async function answer(page, n) {
  for (let i = 0; i < n; i++) {
    await page.getByTestId(`nav-${i}`).click();
    await page.getByTestId('question').getByRole('radio').first().click();
  }
}

const chosen = (session) =>
  Number(sql(`SELECT count(*) FROM exam_sessions s, jsonb_each(s.answers) e WHERE s.id = ${session} AND e.value->>'selected_option_id' IS NOT NULL`));

async function scored(t, session, want) {
  for (let i = 0; i < 100; i++) {
    const row = sql(`SELECT total_score::int || '|' || status FROM exam_sessions WHERE id = ${session}`);
    if (row === `${want}|finished`) return;
    await t.page.waitForTimeout(200);
  }
  throw new Error(`session ${session} not scored ${want}: ${sql(`SELECT total_score || '|' || status FROM exam_sessions WHERE id = ${session}`)}`);
}

// The result page says the answers are saved, with nothing waiting.
async function savedOnResult(t, page, session) {
  await page.waitForURL((u) => new URL(u).pathname === `/student/exam/${session}/result`, { timeout: 20_000 });
  await page.getByTestId('finish-text').waitFor({ timeout: 30_000 });
  t.assert.equal(await page.getByTestId('result-waiting').count(), 0, 'nothing waits on the device');
  const text = await page.getByTestId('finish-text').innerText();
  t.assert.ok(text.includes('tersimpan'), `the closing text: ${text}`);
  t.assert.equal(await page.evaluate((k) => localStorage.getItem(k), `cbt_sess_${session}`), null, 'the copy is gone once the server has it');
}

// The sync interval stays the default (30 s) in these tests.
function defaultSync() {
  return setting('cbt_sync_interval', '30');
}

export default [
  {
    name: 'a proctor stops one student seconds after her fourth answer: stored, scored, said; reopened with every answer',
    needs: ['admin', 'student', 'db'],
    async run(t) {
      const restore = defaultSync();
      let student;
      try {
        const { schedule, session } = exam(t, FOUR, { active: true, participant: true, title: unique('Ujian Henti ') });
        await staffLogin(t);
        student = await phone(t, t.env.studentCode, session);
        await answer(student.page, 4);
        t.assert.equal(chosen(session), 0, 'the four answers are still on the phone only');
        const stop = await apiCall(t, 'POST', `/admin/monitoring/session/${session}/force-stop`);
        t.assert.equal(stop.status, 200, JSON.stringify(stop.body));

        await savedOnResult(t, student.page, session);
        t.assert.equal(chosen(session), 4, 'the four answers are stored');
        await scored(t, session, 100);
        await student.page.reload();
        await student.page.getByTestId('result-score').waitFor();
        const score = await student.page.getByTestId('result-score').innerText();
        t.assert.ok(score.startsWith('100'), `the result page shows the score of the four answers: ${score}`);
        await student.page.screenshot({ path: path.join(path.dirname(new URL(import.meta.url).pathname), 'screenshots', 'result-after-stop-phone.png') });

        // "Buka kembali (jawaban tetap)": the runner opens with every answer.
        const reopen = await apiCall(t, 'POST', `/admin/monitoring/session/${session}/reset`, { clear_answers: false });
        t.assert.equal(reopen.status, 200, JSON.stringify(reopen.body));
        await student.page.goto(t.url(`/student/exam/${session}/runner`));
        await student.page.getByTestId('question').waitFor();
        for (let i = 0; i < 4; i++) {
          const cls = await student.page.getByTestId(`nav-${i}`).getAttribute('class');
          t.assert.ok(cls.includes('answered'), `question ${i + 1} is answered after the reopening (${cls})`);
        }
      } finally {
        await student?.close();
        restore();
      }
    },
  },
  {
    name: '"Hentikan Semua" over three phones: every answer stored and scored, every result page says so',
    needs: ['admin', 'student', 'db'],
    async run(t) {
      const restore = defaultSync();
      const phones = [];
      try {
        const { schedule, session } = exam(t, FOUR, { active: true, participant: true, title: unique('Ujian Henti Semua ') });
        const room = [{ code: t.env.studentCode, session }, otherStudent(t, schedule), otherStudent(t, schedule)];
        await staffLogin(t);
        for (const s of room) phones.push(await phone(t, s.code, s.session));
        const given = [4, 2, 3];
        for (let i = 0; i < room.length; i++) await answer(phones[i].page, given[i]);
        const stop = await apiCall(t, 'POST', `/admin/monitoring/schedule/${schedule}/stop-all`);
        t.assert.equal(stop.status, 200, JSON.stringify(stop.body));
        for (let i = 0; i < room.length; i++) {
          await savedOnResult(t, phones[i].page, room[i].session);
          t.assert.equal(chosen(room[i].session), given[i], `student ${i + 1}: every answer stored`);
          await scored(t, room[i].session, given[i] * 25);
        }
      } finally {
        for (const p of phones) await p.close();
        restore();
      }
    },
  },
  {
    name: 'a phone offline at the stop keeps its answers, says how many wait, and sends them when the network returns',
    needs: ['admin', 'student', 'db'],
    async run(t) {
      const restore = defaultSync();
      let student;
      try {
        const { session } = exam(t, FOUR, { active: true, participant: true, title: unique('Ujian Henti Offline ') });
        await staffLogin(t);
        student = await phone(t, t.env.studentCode, session);
        const { page, context } = student;
        await answer(page, 4);
        await context.setOffline(true);
        const stop = await apiCall(t, 'POST', `/admin/monitoring/session/${session}/force-stop`);
        t.assert.equal(stop.status, 200, JSON.stringify(stop.body));
        await page.getByTestId('offline-notice').waitFor({ timeout: 20_000 });
        t.assert.equal(chosen(session), 0, 'nothing reached the server while offline');
        const copy = JSON.parse(await page.evaluate((k) => localStorage.getItem(k), `cbt_sess_${session}`));
        t.assert.equal(copy.pending.length, 4, 'the copy on the phone holds the four answers as not yet sent');

        // Back online, but the answers cannot be sent yet: the result page
        // says how many wait, never that they are saved.
        await page.route('**/sync', (r) => r.abort());
        await context.setOffline(false);
        await page.waitForURL((u) => new URL(u).pathname === `/student/exam/${session}/result`, { timeout: 20_000 });
        const waiting = await page.getByTestId('waiting-count').innerText();
        t.assert.ok(waiting.includes('4 jawaban masih menunggu dikirim'), `waiting: ${waiting}`);
        t.assert.equal(await page.getByTestId('finish-text').count(), 0, 'no "saved" text while answers wait');
        await page.screenshot({ path: path.join(path.dirname(new URL(import.meta.url).pathname), 'screenshots', 'result-waiting-phone.png') });

        // The network carries them: saved, stored and scored.
        await page.unroute('**/sync');
        await savedOnResult(t, page, session);
        t.assert.equal(chosen(session), 4, 'the four answers are stored');
        await scored(t, session, 100);
      } finally {
        await student?.close();
        restore();
      }
    },
  },
];
