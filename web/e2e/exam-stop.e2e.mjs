// A proctor stops exams while the students' last answers are still on their
// phones (the runner syncs every 30 s): the runner sends them before it
// leaves, the server stores and scores them, and the result page says they
// are saved only once the server has every one. One student stopped a few
// seconds after her fourth answer (and her exam reopened with every answer),
// "Hentikan Semua" over three students, a phone offline at the stop that
// comes back later; the server killed (kill -9) with answers it acknowledged
// only in memory, then "Hentikan Semua"; a correction a second and a half
// before a stop; phones offline across a strict end, back within the window
// after it and after it; a tab closed at once after a stop. Fixtures are
// written straight into the test database; the tests that restart the server
// give it settings of their own and leave it with the defaults.

import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM } from './chromium.mjs';
import { sql, quote as q, setting } from './db.mjs';
import { exam, studentId, unique } from './examFixture.mjs';
import { staffLogin, apiCall } from './people.e2e.mjs';
import { restartServer, withServerSettings } from './server.mjs';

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
    ...CHROMIUM,
    viewport: PHONE,
    isMobile: true,
    hasTouch: true,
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
  for (let i = 0; i < n; i++) await choose(page, i, 0);
}

// Question `i` (from 0) answered with option `which` (0: the right one).
async function choose(page, i, which) {
  await page.getByTestId(`nav-${i}`).click();
  await page.getByTestId('question').getByRole('radio').nth(which).click();
}

// The runner's next sync that carries `n` chosen answers, acknowledged.
function syncedWith(page, n) {
  return page.waitForResponse(
    (r) => r.url().endsWith('/sync') && r.status() === 200 && (r.request().postDataJSON()?.answers || []).filter((a) => a.option_id).length === n,
    { timeout: 40_000 },
  );
}

// The option stored for the session's question `qid`.
const storedOption = (session, qid) => Number(sql(`SELECT answers->'${qid}'->>'selected_option_id' FROM exam_sessions WHERE id = ${session}`));
const option = (qid, which) => Number(sql(`SELECT id FROM question_options WHERE question_id = ${qid} ORDER BY id OFFSET ${which} LIMIT 1`));
const total = (session) => Number(sql(`SELECT total_score FROM exam_sessions WHERE id = ${session}`));
// "75,00" on the page as a number.
const pageScore = async (page) => Number((await page.getByTestId('result-score').innerText()).replace(/\./g, '').replace(',', '.'));

async function waitUntil(t, check, what, ms = 30_000) {
  for (let waited = 0; waited < ms; waited += 200) {
    if (check()) return;
    await t.page.waitForTimeout(200);
  }
  throw new Error(`not reached: ${what}`);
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

// The result page says the answers are saved, with nothing waiting; with
// `answers`, that many are stored and scored (25 points each).
async function savedOnResult(t, page, session, answers) {
  await page.waitForURL((u) => new URL(u).pathname === `/student/exam/${session}/result`, { timeout: 20_000 });
  await page.getByTestId('finish-text').waitFor({ timeout: 30_000 });
  t.assert.equal(await page.getByTestId('result-waiting').count(), 0, 'nothing waits on the device');
  const text = await page.getByTestId('finish-text').innerText();
  t.assert.ok(text.includes('tersimpan'), `the closing text: ${text}`);
  t.assert.equal(await page.evaluate((k) => localStorage.getItem(k), `cbt_sess_${session}`), null, 'the copy is gone once the server has it');
  if (answers === undefined) return;
  t.assert.equal(chosen(session), answers, `session ${session}: every answer stored`);
  await scored(t, session, answers * 25);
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

        await savedOnResult(t, student.page, session, 4);
        await student.page.reload();
        await student.page.getByTestId('result-score').waitFor();
        const score = await student.page.getByTestId('result-score').innerText();
        t.assert.ok(score.startsWith('100'), `the result page shows the score of the four answers: ${score}`);
        await t.shot('result-after-stop-phone', { page: student.page, fullPage: false });

        // "Buka kembali (jawaban tetap)": the result page says the exam goes
        // on, not that it is over, and leads back to the runner, which
        // opens with every answer.
        const reopen = await apiCall(t, 'POST', `/admin/monitoring/session/${session}/reset`, { clear_answers: false });
        t.assert.equal(reopen.status, 200, JSON.stringify(reopen.body));
        await student.page.reload();
        await student.page.getByTestId('result-reopened').waitFor();
        const text = await student.page.getByTestId('result-reopened').innerText();
        t.assert.ok(text.includes('dibuka kembali'), `the reopened page: ${text}`);
        t.assert.ok(!text.includes('tersimpan') && !text.includes('Silakan lapor'), `nothing says the exam is over: ${text}`);
        t.assert.equal(await student.page.getByTestId('finish-text').count(), 0, 'no closing text while the exam goes on');
        await t.shot('result-reopened-phone', { page: student.page, fullPage: false });
        await student.page.getByTestId('continue-exam').click();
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
          await savedOnResult(t, phones[i].page, room[i].session, given[i]);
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
        await t.shot('result-waiting-phone', { page, fullPage: false });

        // The network carries them: saved, stored and scored.
        await page.unroute('**/sync');
        await savedOnResult(t, page, session, 4);
      } finally {
        await student?.close();
        restore();
      }
    },
  },
  {
    name: 'kill -9 within the flush interval after an acknowledged sync, a restart, "Hentikan Semua": every answer stored and scored',
    needs: ['admin', 'student', 'db'],
    async run(t) {
      const restore = defaultSync();
      const phones = [];
      // The flush waits ten minutes: what the server acknowledged is in its
      // memory only when it is killed.
      const settings = { EXAM_FLUSH_INTERVAL: '10m' };
      await withServerSettings(settings, async () => {
        const { schedule, session } = exam(t, FOUR, { active: true, participant: true, title: unique('Ujian Crash ') });
        const room = [{ code: t.env.studentCode, session }, otherStudent(t, schedule)];
        await staffLogin(t);
        for (const s of room) phones.push(await phone(t, s.code, s.session));
        // Four answers each, acknowledged by the runner's sync (every 30 s).
        await Promise.all(
          phones.map(async ({ page }) => {
            const synced = syncedWith(page, 4);
            await answer(page, 4);
            await synced;
          }),
        );
        for (const s of room) t.assert.equal(chosen(s.session), 0, "acknowledged, in the server's memory only");

        await restartServer({ signal: 'SIGKILL', env: settings });
        for (const s of room) t.assert.equal(chosen(s.session), 0, 'the crash took them from the server');
        const stop = await apiCall(t, 'POST', `/admin/monitoring/schedule/${schedule}/stop-all`);
        t.assert.equal(stop.status, 200, JSON.stringify(stop.body));
        for (let i = 0; i < room.length; i++) {
          await savedOnResult(t, phones[i].page, room[i].session, 4);
        }
      }).finally(async () => {
        for (const p of phones) await p.close();
        restore();
      });
    },
  },
  {
    name: 'a correction a second and a half before a stop is stored, and the page shows the score the database holds',
    needs: ['admin', 'student', 'db'],
    async run(t) {
      const restore = defaultSync();
      let student;
      try {
        const { session, questions } = exam(t, FOUR, { active: true, participant: true, title: unique('Ujian Koreksi ') });
        await staffLogin(t);
        student = await phone(t, t.env.studentCode, session);
        const { page } = student;
        // The first answer wrong, the others right; the server has them all.
        const synced = syncedWith(page, 4);
        await choose(page, 0, 1);
        for (let i = 1; i < 4; i++) await choose(page, i, 0);
        await synced;
        await waitUntil(t, () => chosen(session) === 4, 'the flusher wrote the four answers');
        t.assert.equal(storedOption(session, questions[0]), option(questions[0], 1), 'the wrong answer is stored');

        // The student corrects it; the proctor stops her a moment later.
        await choose(page, 0, 0);
        await page.waitForTimeout(1500);
        const stop = await apiCall(t, 'POST', `/admin/monitoring/session/${session}/force-stop`);
        t.assert.equal(stop.status, 200, JSON.stringify(stop.body));

        await savedOnResult(t, page, session);
        t.assert.equal(storedOption(session, questions[0]), option(questions[0], 0), 'the correction is stored');
        await scored(t, session, 100);
        await page.getByTestId('result-score').waitFor();
        t.assert.equal(await pageScore(page), total(session), "the page's score is the database's");
      } finally {
        await student?.close();
        restore();
      }
    },
  },
  {
    name: 'phones offline across a strict end: back within the window, stored; after it, refused with the copy kept, until a reopening brings it in',
    needs: ['admin', 'student', 'db'],
    async run(t) {
      const restore = defaultSync();
      const phones = [];
      // A short grace and window, so that the test waits seconds, not minutes.
      await withServerSettings({ EXAM_DEADLINE_GRACE: '2s', EXAM_STOP_LATE_WINDOW: '20s' }, async () => {
        const { schedule, session } = exam(t, FOUR, { active: true, participant: true, title: unique('Ujian Batas ') });
        const room = [{ code: t.env.studentCode, session }, otherStudent(t, schedule)];
        sql(`UPDATE schedules SET strict_end_time = true, end_datetime = now() + interval '40 seconds' WHERE id = ${schedule}`);
        const end = Date.now() + 40_000;
        await staffLogin(t);
        for (const s of room) phones.push(await phone(t, s.code, s.session));
        // Three answers each on the phone, which goes offline before the end.
        for (const p of phones) {
          await answer(p.page, 3);
          await p.context.setOffline(true);
        }
        await t.page.waitForTimeout(Math.max(0, end - Date.now()) + 6_000);
        for (const s of room) t.assert.equal(chosen(s.session), 0, 'nothing reached the server');

        // The first phone is back a few seconds after the end (past the
        // grace, within the window): its finish carries the copy.
        await phones[0].context.setOffline(false);
        await savedOnResult(t, phones[0].page, room[0].session, 3);
        t.assert.equal(sql(`SELECT exit_mode FROM exam_sessions WHERE id = ${room[0].session}`), 'timeout');
        await phones[0].page.getByTestId('result-score').waitFor();
        t.assert.equal(await pageScore(phones[0].page), 75);

        // The second one after the window: refused, the page says so, the
        // copy stays on the phone.
        await t.page.waitForTimeout(Math.max(0, end + 22_000 - Date.now()));
        const { page } = phones[1];
        await phones[1].context.setOffline(false);
        await page.waitForURL((u) => new URL(u).pathname === `/student/exam/${room[1].session}/result`, { timeout: 20_000 });
        await page.getByTestId('result-refused').waitFor({ timeout: 20_000 });
        const refused = await page.getByTestId('result-refused').innerText();
        t.assert.ok(refused.includes('3 jawaban belum tersimpan di server'), `refused: ${refused}`);
        t.assert.ok(refused.includes('Waktu ujian berakhir lebih dari 20 detik yang lalu'), `the reason: ${refused}`);
        t.assert.equal(await page.getByTestId('finish-text').count(), 0, 'never "saved"');
        t.assert.equal(chosen(room[1].session), 0, 'nothing stored');
        const copy = JSON.parse(await page.evaluate((k) => localStorage.getItem(k), `cbt_sess_${room[1].session}`));
        t.assert.equal(Object.values(copy.answers).filter((a) => a.option_id).length, 3, 'the copy stays on the phone');
        await t.shot('result-too-late-phone', { page, fullPage: false });

        // The proctor reopens the session: the page sends the copy again and
        // the server takes it.
        const reopen = await apiCall(t, 'POST', `/admin/monitoring/session/${room[1].session}/reset`, { clear_answers: false });
        t.assert.equal(reopen.status, 200, JSON.stringify(reopen.body));
        await page.reload();
        // The reopening brought the three answers in. The reopened session has
        // time again (the grace at least): the page leads back to the exam, or,
        // once the server ended it again, says the answers are saved.
        await waitUntil(t, () => chosen(room[1].session) === 3, 'the copy reached the server');
        await page.locator('[data-testid="result-reopened"], [data-testid="finish-text"]').first().waitFor({ timeout: 20_000 });
        t.assert.equal(await page.getByTestId('result-refused').count(), 0, 'no refusal left on the page');
      }).finally(async () => {
        for (const p of phones) await p.close();
        restore();
      });
    },
  },
  {
    name: 'a tab closed at once after a stop: the dashboard sends the copy, and its card says how many answers wait until the server has them',
    needs: ['admin', 'student', 'db'],
    async run(t) {
      const restore = defaultSync();
      let student;
      try {
        const { schedule } = exam(t, FOUR, { active: true, title: unique('Ujian Tutup ') });
        // A student of a class the schedule is for, so that the dashboard
        // lists it.
        const { code, session } = otherStudent(t, schedule);
        const level = sql(`INSERT INTO levels (code, name) VALUES (${q(unique('HT'))}, 'Henti') RETURNING id`);
        const cls = sql(`INSERT INTO groups (level_id, code, name) VALUES (${level}, ${q(unique('HT'))}, 'XII Henti') RETURNING id`);
        sql(`UPDATE students SET group_id = ${cls} WHERE student_id = ${q(code)}`);
        sql(`INSERT INTO schedule_groups (schedule_id, group_id) VALUES (${schedule}, ${cls})`);
        await staffLogin(t);
        student = await phone(t, code, session);
        const { context } = student;
        await answer(student.page, 3);
        await student.page.close();
        const stop = await apiCall(t, 'POST', `/admin/monitoring/session/${session}/force-stop`);
        t.assert.equal(stop.status, 200, JSON.stringify(stop.body));
        t.assert.equal(chosen(session), 0, 'the three answers are on the phone only');

        // The school's address opened again, the network not through yet:
        // the card says how many answers wait on this phone.
        await context.route('**/sync', (r) => r.abort());
        const page = await context.newPage();
        await page.goto(t.url('/student/dashboard'));
        const card = page.getByTestId(`card-copy-${schedule}`);
        await card.waitFor();
        const waiting = await card.innerText();
        t.assert.ok(waiting.includes('3 jawaban masih menunggu dikirim'), `the card: ${waiting}`);
        await t.shot('dashboard-copy-waiting-phone', { page, fullPage: false });

        await context.unroute('**/sync');
        await card.waitFor({ state: 'detached', timeout: 30_000 });
        t.assert.equal(chosen(session), 3, 'the dashboard sent the copy');
        await scored(t, session, 75);
        t.assert.equal(await page.evaluate((k) => localStorage.getItem(k), `cbt_sess_${session}`), null, 'the copy is gone once the server has it');
        // The card shows the score of the three answers.
        await page.getByTestId('card-score').filter({ hasText: '75' }).waitFor();
      } finally {
        await student?.close();
        restore();
      }
    },
  },
  {
    name: "a phone's clock jumping ten minutes ahead half a minute before the end: the exam runs to the server's deadline, every answer kept",
    needs: ['student', 'db'],
    async run(t) {
      const restore = defaultSync();
      let student;
      try {
        const { schedule, session } = exam(t, FOUR, { active: true, participant: true, title: unique('Ujian Jam ') });
        sql(`UPDATE schedules SET strict_end_time = true, end_datetime = now() + interval '45 seconds' WHERE id = ${schedule}`);
        const end = Date.now() + 45_000;
        student = await phone(t, t.env.studentCode, session);
        const { page } = student;
        await answer(page, 2);
        await t.page.waitForTimeout(Math.max(0, end - 30_000 - Date.now()));

        // Network time arrives: the page's clock jumps ten minutes ahead.
        const finishes = [];
        page.on('request', (r) => {
          if (r.url().endsWith('/finish')) finishes.push(Date.now());
        });
        await page.evaluate((shift) => {
          const Real = Date;
          class Shifted extends Real {
            constructor(...args) {
              if (args.length === 0) super(Real.now() + shift);
              else super(...args);
            }
            static now() {
              return Real.now() + shift;
            }
          }
          window.Date = Shifted;
        }, 600_000);
        await page.waitForTimeout(5_000);
        t.assert.equal(finishes.length, 0, 'no time-out finish while the server has time left');
        t.assert.equal(new URL(page.url()).pathname, `/student/exam/${session}/runner`, 'still on the exam');
        const clock = await page.getByTestId('countdown').innerText();
        const left = Number(clock.trim().slice(-2)) + 60 * Number(clock.trim().slice(-5, -3));
        t.assert.ok(left > 5 && left <= 30 && left * 1000 <= end - Date.now() + 3_000, `the countdown follows the server: ${clock}`);
        await choose(page, 2, 0); // still answering after the jump
        t.assert.equal(sql(`SELECT status FROM exam_sessions WHERE id = ${session}`), 'ongoing');

        // The runner ends the exam at the server's deadline, with every answer.
        await page.waitForURL((u) => new URL(u).pathname === `/student/exam/${session}/result`, { timeout: Math.max(0, end - Date.now()) + 20_000 });
        await savedOnResult(t, page, session, 3);
        t.assert.ok(finishes.length > 0 && finishes[0] >= end - 3_000, `finished at the deadline (${(finishes[0] - end) / 1000} s after it)`);
        const early = Number(
          sql(
            `SELECT extract(epoch FROM (s.end_datetime - e.finished_at))::int FROM exam_sessions e JOIN schedules s ON s.id = e.schedule_id WHERE e.id = ${session}`,
          ),
        );
        t.assert.ok(early <= 5, `the session ended ${early} s before the deadline`);
      } finally {
        await student?.close();
        restore();
      }
    },
  },
  {
    name: "two runner tabs of one student, the older one finishing: the newer tab's answers stay, stored and scored",
    needs: ['student', 'db'],
    async run(t) {
      const restore = defaultSync();
      let student;
      try {
        const { session } = exam(t, FOUR, { active: true, participant: true, title: unique('Ujian Dua Tab ') });
        student = await phone(t, t.env.studentCode, session);
        const older = student.page;
        await choose(older, 0, 0);

        // The same phone opens the exam in a second tab and answers the rest;
        // the server acknowledges them.
        const newer = await student.context.newPage();
        await newer.goto(t.url(`/student/exam/${session}/runner`));
        await newer.getByTestId('question').waitFor();
        const synced = newer.waitForResponse(
          (r) => r.url().endsWith('/sync') && r.status() === 200 && (r.request().postDataJSON()?.answers || []).filter((a) => a.option_id).length >= 3,
          { timeout: 40_000 },
        );
        for (let i = 1; i < 4; i++) await choose(newer, i, 0);
        await synced;

        // The older tab, which never saw those answers, finishes.
        await older.bringToFront();
        await older.getByTestId('finish-side').click();
        const finished = older.waitForResponse((r) => r.url().endsWith('/finish'));
        await older.getByTestId('confirm-finish').click();
        const sent = (await finished).request().postDataJSON()?.answers || [];
        t.assert.equal(
          JSON.stringify(sent.map((a) => a.question_id)),
          JSON.stringify([Number(sql(`SELECT question_sequence->>0 FROM exam_sessions WHERE id = ${session}`))]),
          'the older tab sends only what it changed',
        );
        await older.waitForURL((u) => new URL(u).pathname === `/student/exam/${session}/result`);
        t.assert.equal(chosen(session), 4, 'the newer tab answers are stored');
        await scored(t, session, 100);
      } finally {
        await student?.close();
        restore();
      }
    },
  },
];
