// The monitoring screen against a student's running exam: a block shows the
// overlay in the runner (the student in a second browser), an announcement
// appears in the runner, the token refresh counts down, and a teacher without
// the action privileges sees no action buttons. Fixtures are written straight
// into the test database (ZV_DB_NAME, with PGHOST/PGPORT/PGUSER).

import { execFileSync } from 'node:child_process';
import { afterSql } from './settings.mjs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM } from './chromium.mjs';
import { RUN, staffLogin, apiCall, toastSays } from './people.e2e.mjs';
import { failUntilHeld } from './loginFailures.mjs';

function sql(query) {
  if (!process.env.ZV_DB_NAME) throw new Error('ZV_DB_NAME is not set (the test database of the server)');
  const out = execFileSync('psql', ['-q', '-At', '-v', 'ON_ERROR_STOP=1', '-d', process.env.ZV_DB_NAME, '-c', query], { encoding: 'utf8' }).trim();
  afterSql(query);
  return out;
}
const q = (s) => `'${String(s).replaceAll("'", "''")}'`;

let seq = 0;

// A running schedule of a bank owned by `ownerId` with two questions, and a
// started session of the e2e student enrolled in it.
function runningExam(t, ownerId) {
  const code = `MON${RUN}${++seq}`;
  const bank = sql(
    `INSERT INTO question_banks (owner_id, code, title, slug, question_config) VALUES (${ownerId}, ${q(code)}, ${q(code)}, ${q(code.toLowerCase())}, '{}') RETURNING id`,
  );
  for (const n of [1, 2]) {
    const id = sql(`INSERT INTO questions (bank_id, type, content) VALUES (${bank}, 'multiple_choice', 'Soal ${n}') RETURNING id`);
    sql(`INSERT INTO question_options (question_id, option_text, is_correct) VALUES (${id}, 'A', true), (${id}, 'B', false)`);
  }
  const title = `Ujian Pantau ${code}`;
  const schedule = sql(
    `INSERT INTO schedules (title, start_datetime, end_datetime, duration_minutes, is_active, prevent_cheating, must_answer_all,
       random_questions, random_options, created_at, updated_at)
     VALUES (${q(title)}, now() - interval '10 minutes', now() + interval '2 hours', 60, true, false, false, false, false, now(), now())
     RETURNING id`,
  );
  sql(`INSERT INTO schedule_banks (schedule_id, bank_id, sequence) VALUES (${schedule}, ${bank}, 1)`);
  const student = sql(`SELECT id FROM students WHERE student_id = ${q(t.env.studentCode)}`);
  sql(`INSERT INTO exam_participants (schedule_id, student_id, status, created_at) VALUES (${schedule}, ${student}, 'not_started', now())`);
  const session = sql(
    `INSERT INTO exam_sessions (schedule_id, student_id, status, started_at, device_id, user_agent, created_at, updated_at)
     VALUES (${schedule}, ${student}, 'ongoing', now(), 'E2E-DEV', 'Mozilla/5.0 (X11; Linux x86_64) Chrome/120', now(), now()) RETURNING id`,
  );
  return { schedule, session, title };
}

// The runner syncs only every 30 seconds during these tests: a proctor's
// action must reach it sooner, through its status checks between syncs.
function slowSync() {
  const before = sql(`SELECT value FROM app_settings WHERE key = 'cbt_sync_interval'`);
  sql(`INSERT INTO app_settings (key, value) VALUES ('cbt_sync_interval', '30') ON CONFLICT (key) DO UPDATE SET value = '30'`);
  return () => sql(`UPDATE app_settings SET value = ${q(before || '30')} WHERE key = 'cbt_sync_interval'`);
}

// Waits for the student's screen to show an action at most 5 s after the
// proctor's click.
async function seenWithin5s(clickedAt, locator, state = 'visible') {
  await locator.waitFor({ state, timeout: Math.max(1, 5000 - (Date.now() - clickedAt)) });
  return Date.now() - clickedAt;
}

// The student in a browser of his own, on the runner of the session.
async function studentBrowser(t, session) {
  const profile = await mkdtemp(path.join(tmpdir(), 'zv-e2e-student-'));
  const context = await chromium.launchPersistentContext(profile, {
    ...CHROMIUM,
    viewport: { width: 1280, height: 800 },
  });
  const page = context.pages()[0] || (await context.newPage());
  page.setDefaultTimeout(20_000);
  await page.goto(t.url('/student/login'));
  // The device the fixture's session is bound to: this browser.
  await page.evaluate(() => localStorage.setItem('cbt_device_id', 'E2E-DEV'));
  await page.locator('input[name=student_id]').fill(t.env.studentCode);
  await page.locator('input[name=password]').fill(t.env.studentPassword);
  await page.getByRole('button', { name: 'Masuk', exact: true }).click();
  await page.waitForURL((u) => new URL(u).pathname === '/student/dashboard');
  await page.goto(t.url(`/student/exam/${session}/runner`));
  await page.getByTestId('question').waitFor();
  return {
    page,
    async close() {
      await context.close().catch(() => {});
      await rm(profile, { recursive: true, force: true });
    },
  };
}

async function openMonitoring(t, schedule) {
  await t.page.goto(t.url(`/admin/monitoring?schedule_id=${schedule}`));
  await t.page.getByRole('heading', { level: 1, name: 'Monitoring Ujian' }).waitFor();
  await t.page.getByTestId('live-stats').waitFor();
}

async function myId(t) {
  return JSON.parse((await t.storage()).admin_user).id;
}

export default [
  {
    name: "a block and an unblock on the monitoring screen reach the student's runner within 5 s",
    needs: ['admin', 'student', 'db'],
    async run(t) {
      const restore = slowSync();
      let student;
      try {
        await staffLogin(t);
        const { schedule, session } = runningExam(t, await myId(t));
        student = await studentBrowser(t, session);
        await openMonitoring(t, schedule);
        const key = `s${session}`;
        // The runner's first sync is behind it: what follows comes by its status checks.
        await student.page.waitForTimeout(1000);
        let clicked = Date.now();
        await t.page.getByTestId(`block-${key}`).click();
        await seenWithin5s(clicked, student.page.getByTestId('block-overlay'));
        await toastSays(t, 'Siswa berhasil diblokir / dikunci');
        await t.page.getByTestId(`unblock-${key}`).waitFor();
        await t.shot('monitoring-blocked-row');
        await t.shot('runner-blocked', { page: student.page, fullPage: false });

        clicked = Date.now();
        await t.page.getByTestId(`unblock-${key}`).click();
        await seenWithin5s(clicked, student.page.getByTestId('block-overlay'), 'detached');
        await toastSays(t, 'Siswa berhasil diizinkan login kembali');
      } finally {
        await student?.close();
        restore();
      }
    },
  },
  {
    name: 'extra time for all whose answer is lost: the screen says so, and its repeat gives the minutes once',
    needs: ['admin', 'student', 'db'],
    async run(t) {
      await staffLogin(t);
      const { schedule, session } = runningExam(t, await myId(t));
      await openMonitoring(t, schedule);
      const extra = () => Number(sql(`SELECT extra_time FROM exam_sessions WHERE id = ${session}`));
      // The first request reaches the server, which acts; its answer never
      // reaches the browser (the connection drops it).
      const keys = [];
      let lose = true;
      const pattern = `**/api/admin/monitoring/schedule/${schedule}/extend-time-all`;
      await t.page.route(pattern, async (route) => {
        keys.push(route.request().headers()['idempotency-key']);
        if (!lose) return route.continue();
        lose = false;
        await route.fetch();
        await route.abort('connectionfailed');
      });
      try {
        const give = async () => {
          await t.page.getByTestId('extend-all').click();
          await t.page.getByTestId('extra-minutes').fill('7');
          await t.page.getByTestId('extra-minutes-submit').click();
        };
        await give();
        const notice = t.page.getByTestId('unknown-outcome');
        await notice.waitFor();
        const said = await notice.innerText();
        t.assert.ok(said.includes('"Tambah Waktu Semua"') && said.includes('koneksi terputus'), said);
        t.assert.ok(said.includes('Sekarang: 1 mengerjakan'), `the counts read again: ${said}`);
        t.assert.equal(extra(), 7, 'the server gave the minutes');
        // The list was read again before the notice: it shows them already.
        t.assert.equal(await t.page.locator('tbody tr', { hasText: '+7 mnt' }).count(), 1, 'the list shows the minutes');
        await t.shot('monitoring-unknown-outcome');

        // The repeat sends the same key: the first outcome, no second grant.
        await t.page.getByTestId('unknown-repeat').click();
        await toastSays(t, 'Waktu ujian berhasil ditambahkan ke seluruh peserta aktif');
        await notice.waitFor({ state: 'detached' });
        t.assert.equal(keys.length, 2);
        t.assert.ok(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(keys[0]), `a key: ${keys[0]}`);
        t.assert.equal(keys[1], keys[0], "the repeat sends the click's key");
        t.assert.equal(extra(), 7, 'the minutes were given once');

        // A new click is a new action with a new key.
        await give();
        await toastSays(t, 'Waktu ujian berhasil ditambahkan');
        t.assert.equal(keys.length, 3);
        t.assert.ok(keys[2] !== keys[0], 'a new click has a new key');
        for (let i = 0; i < 50 && extra() !== 14; i++) await t.page.waitForTimeout(100);
        t.assert.equal(extra(), 14);
      } finally {
        await t.page.unroute(pattern);
      }
    },
  },
  {
    name: 'a timed-out student is reopened with minutes from the monitoring screen and runs on with them; extra time on a session ended meanwhile is refused with the reason',
    needs: ['admin', 'student', 'db'],
    async run(t) {
      await staffLogin(t);
      const { schedule, session } = runningExam(t, await myId(t));
      // His 60 minutes ran out half an hour ago, and the server ended the exam.
      sql(
        `UPDATE exam_sessions SET status = 'finished', exit_mode = 'timeout', started_at = now() - interval '90 minutes',
           finished_at = now() - interval '30 minutes' WHERE id = ${session}`,
      );
      const secondsLeft = () =>
        Number(
          sql(`SELECT floor(extract(epoch FROM (es.started_at + make_interval(mins => (s.duration_minutes + es.extra_time)::int)) - now()))
                 FROM exam_sessions es JOIN schedules s ON s.id = es.schedule_id WHERE es.id = ${session}`),
        );
      await openMonitoring(t, schedule);
      const key = `s${session}`;
      const status = t.page.getByTestId(`status-${key}`);
      await status.filter({ hasText: 'Selesai' }).waitFor();
      t.assert.equal(await t.page.getByTestId(`extend-${key}`).count(), 0, 'no extra time on a finished row');

      // "Buka kembali" asks how many minutes he gets from now.
      await t.page.getByTestId(`reopen-${key}`).click();
      const subject = t.page.getByTestId('extra-minutes-subject');
      await subject.waitFor();
      t.assert.ok((await subject.innerText()).includes('sudah habis'), await subject.innerText());
      await t.page.getByTestId('extra-minutes').fill('10');
      await t.shot('monitoring-reopen-minutes');
      await t.page.getByTestId('extra-minutes-submit').click();

      // The row shows him running with the ten minutes, and stays so.
      await status.filter({ hasText: 'Mengerjakan' }).waitFor();
      await t.page
        .getByTestId(`remaining-${key}`)
        .filter({ hasText: /^Sisa 1[01] mnt$/ })
        .waitFor();
      const left = secondsLeft();
      t.assert.ok(left > 590 && left <= 660, `ten minutes from now: ${left} s`);
      t.assert.equal(sql(`SELECT status FROM exam_sessions WHERE id = ${session}`), 'ongoing');
      await t.shot('monitoring-reopened-with-minutes');

      // The sweep ends him between the proctor's look and his click: the
      // extra time is refused with the server's reason, and the row follows.
      sql(`UPDATE exam_sessions SET status = 'finished', exit_mode = 'timeout', finished_at = now() WHERE id = ${session}`);
      await t.page.getByTestId(`extend-${key}`).click();
      await t.page.getByTestId('extra-minutes').fill('5');
      await t.page.getByTestId('extra-minutes-submit').click();
      const refusal = t.page.getByTestId('monitor-refusal');
      await refusal.filter({ hasText: 'sudah berakhir karena waktunya habis' }).waitFor();
      t.assert.ok(!(await refusal.innerText()).includes('berhasil'), await refusal.innerText());
      await status.filter({ hasText: 'Selesai' }).waitFor();
      t.assert.ok(Math.abs(secondsLeft() - left) < 30, 'no minutes were given');
    },
  },
  {
    name: 'an announcement appears in the runner within 5 s',
    needs: ['admin', 'student', 'db'],
    async run(t) {
      const restore = slowSync();
      let student;
      try {
        await staffLogin(t);
        const { schedule, session } = runningExam(t, await myId(t));
        student = await studentBrowser(t, session);
        await openMonitoring(t, schedule);
        const title = `Perhatian ${RUN}`;
        await t.page.getByTestId('broadcast-title').fill(title);
        await t.page.getByTestId('broadcast-message').fill('Sisa waktu 10 menit.');
        await t.page.getByTestId('broadcast-duration').fill('120');
        await student.page.waitForTimeout(1000);
        const clicked = Date.now();
        await t.page.getByTestId('broadcast-send').click();
        const banner = student.page.getByTestId('broadcast');
        await seenWithin5s(clicked, banner.filter({ hasText: title }));
        await toastSays(t, 'Pengumuman berhasil disiarkan ke seluruh peserta ujian');
        await t.page.getByTestId('broadcast-item').filter({ hasText: title }).waitFor();
        t.assert.ok((await banner.innerText()).includes('Sisa waktu 10 menit.'), 'the message shows');
        // The text came once: later status checks name the announcement the
        // runner holds and are told its id alone, and the text stays.
        const held = await student.page.waitForResponse((r) => r.url().includes('/status?broadcast=bc_'), { timeout: 10000 });
        t.assert.equal(Object.keys((await held.json()).data.broadcast).join(), 'id');
        await student.page.waitForTimeout(500);
        t.assert.ok((await banner.filter({ hasText: title }).innerText()).includes('Sisa waktu 10 menit.'), 'the message stays');

        // A blank title is refused in the server's words.
        await t.page.getByTestId('broadcast-title').fill('   ');
        await t.page.getByTestId('broadcast-message').fill('isi');
        await t.page.getByTestId('broadcast-send').click();
        t.assert.equal((await t.page.getByTestId('broadcast-error').innerText()).trim(), 'judul dan isi pengumuman tidak boleh kosong');
      } finally {
        await student?.close();
        restore();
      }
    },
  },
  {
    name: "a held student's login is lifted from the monitoring screen and the student gets in",
    needs: ['admin', 'db'],
    async run(t) {
      const code = `TAHAN${RUN}`;
      sql(
        `INSERT INTO students (student_id, name, password_hash, password_plain, room_name, session_name) VALUES (${q(code)}, 'Tertahan', '', 'benar-1', '', '')`,
      );
      await failUntilHeld(t, '/api/auth/student/login', (i) => ({ student_id: code, password: `salah-${i}` }));
      const login = () =>
        fetch(t.url('/api/auth/student/login'), {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ student_id: code, password: 'benar-1' }),
        });
      t.assert.equal((await login()).status, 429, 'held, the right password too');
      await staffLogin(t);
      const { schedule } = runningExam(t, await myId(t));
      await openMonitoring(t, schedule);
      const row = t.page.getByTestId(`login-hold-${code}`);
      await row.waitFor();
      t.assert.ok(/Peserta · \d+ detik lagi/.test(await row.innerText()), 'kind and wait shown');
      await t.shot('monitoring-login-holds');
      await row.getByTestId('login-hold-lift').click();
      await toastSays(t, `Login ${code} dibuka kembali`);
      await row.waitFor({ state: 'detached' });
      t.assert.equal((await login()).status, 200, 'the student gets in');
    },
  },
  {
    name: 'the token refresh shows six characters counting down',
    needs: ['admin', 'db'],
    async run(t) {
      sql(`UPDATE app_settings SET value = '2000-01-01T00:00:00Z' WHERE key = 'cbt_active_token_expires_at'`);
      await staffLogin(t);
      const { schedule } = runningExam(t, await myId(t));
      await openMonitoring(t, schedule);
      await t.page.getByTestId('token-refresh').click();
      await toastSays(t, 'Token baru berhasil dibuat');
      const token = (await t.page.getByTestId('token-value').innerText()).trim();
      t.assert.ok(/^[A-HJKMNP-Z2-9]{6}$/.test(token), `token: ${token}`);
      const first = (await t.page.getByTestId('token-countdown').innerText()).trim();
      t.assert.ok(/1[45]:\d\d/.test(first), `countdown: ${first}`);
      await t.page.waitForFunction((before) => document.querySelector('[data-testid="token-countdown"]')?.textContent.trim() !== before, first, {
        timeout: 5_000,
      });
      t.assert.equal(sql(`SELECT value FROM app_settings WHERE key = 'cbt_active_token'`), token, 'stored');
      await t.shot('monitoring-token');
      // While it lives the button stays off.
      t.assert.ok(await t.page.getByTestId('token-refresh').isDisabled(), 'no second token while it lives');
      sql(`UPDATE app_settings SET value = '2000-01-01T00:00:00Z' WHERE key = 'cbt_active_token_expires_at'`);
    },
  },
  {
    name: 'on a tablet the row actions are labelled, the destructive ones apart, and no column header is cut',
    needs: ['admin', 'student', 'db'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      const { schedule, session } = runningExam(t, await myId(t));
      const key = `s${session}`;
      try {
        // Two tablets, and a desktop beside the navigation.
        for (const viewport of [
          { width: 768, height: 1024 },
          { width: 1024, height: 768 },
          { width: 1280, height: 800 },
        ]) {
          await page.setViewportSize(viewport);
          await openMonitoring(t, schedule);
          await page.getByTestId(`actions-${key}`).waitFor();
          const at = `${viewport.width} px`;
          // Every action names itself on the button.
          for (const b of await page.getByTestId(`actions-${key}`).locator('button').all()) {
            const text = (await b.innerText()).trim();
            assert.ok(text.length >= 4, `${at}: the button "${await b.getAttribute('title')}" shows its name: "${text}"`);
          }
          // "Reset total" stands apart from "Buka kembali": in the group of
          // the destructive actions, on a line below the others.
          assert.equal(await page.getByTestId(`actions-danger-${key}`).getByTestId(`wipe-${key}`).count(), 1, `${at}: reset total apart`);
          assert.equal(await page.getByTestId(`actions-safe-${key}`).getByTestId(`reopen-${key}`).count(), 1, `${at}: reopen with the others`);
          const reopen = await page.getByTestId(`reopen-${key}`).boundingBox();
          const wipe = await page.getByTestId(`wipe-${key}`).boundingBox();
          assert.ok(wipe.y >= reopen.y + reopen.height + 8, `${at}: reset total below the others with a gap: ${JSON.stringify({ reopen, wipe })}`);
          // Every column header shows whole: not cut by its width, not covered.
          await page.getByTestId(`actions-${key}`).scrollIntoViewIfNeeded();
          await t.shot(`monitoring-tablet-${viewport.width}`, { fullPage: false });
          const cut = await page.evaluate(() =>
            [...document.querySelector(`main thead`).querySelectorAll('th')]
              .filter((th) => th.textContent.trim())
              .filter((th) => {
                const r = th.getBoundingClientRect();
                const hit = document.elementFromPoint(r.left + Math.min(r.width, 30) / 2, r.top + r.height / 2);
                return th.scrollWidth > th.clientWidth + 1 || r.right > window.innerWidth + 1 || !th.contains(hit);
              })
              .map((th) => th.textContent.trim()),
          );
          assert.equal(cut.join(', '), '', `${at}: headers cut`);
        }
      } finally {
        await page.setViewportSize({ width: 1366, height: 768 });
      }
    },
  },
  {
    name: 'a teacher without the action privileges sees no action buttons',
    needs: ['admin', 'student', 'db'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      const email = `guru.pantau.${RUN.toLowerCase()}@sekolah.local`;
      const made = await apiCall(t, 'POST', '/admin/users', { name: `Guru Pantau ${RUN}`, email, role: 'guru', password: 'guru-pantau-2' });
      assert.equal(made.status, 201, 'teacher created');
      const saved = await apiCall(t, 'PUT', '/admin/master/privilege/guru', {
        config: {
          monitoring: true,
          'monitoring.reset_session': false,
          'monitoring.extend_time': false,
          'monitoring.force_stop': false,
          'monitoring.broadcast': false,
        },
      });
      assert.equal(saved.status, 200, 'privileges saved');
      const { schedule, session } = runningExam(t, made.body.data.id);

      await page.evaluate(() => localStorage.clear());
      await page.goto(t.url('/admin/login'));
      await page.locator('input[name=email]').fill(email);
      await page.locator('input[name=password]').fill('guru-pantau-2');
      await page.getByRole('button', { name: 'Masuk', exact: true }).click();
      await t.waitForPath('/admin/dashboard');
      await openMonitoring(t, schedule);
      await page.getByTestId(`status-s${session}`).waitFor();
      await t.shot('monitoring-teacher-read-only');
      for (const id of [`actions-s${session}`, 'stop-all', 'reset-all', 'extend-all', 'broadcast-form', 'token-refresh', 'logout-refresh']) {
        assert.equal(await page.getByTestId(id).count(), 0, `${id} hidden`);
      }
      // Reading stays open: the token panel and the violations tab.
      await page.getByTestId('token-value').waitFor();
      await page.getByTestId('tab-violations').click();
      await page.getByTestId('violation-kpi').waitFor();
    },
  },
  {
    name: "the room column and the room filter name the seat plan's room, on a desktop and on a phone",
    needs: ['admin', 'student', 'db'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      const { schedule } = runningExam(t, await myId(t));
      // The e2e student is seated by the schedule's event plan; a classmate
      // without a seat keeps the room of his own record.
      const student = sql(`SELECT id FROM students WHERE student_id = ${q(t.env.studentCode)}`);
      const name = sql(`SELECT name FROM students WHERE id = ${student}`);
      const event = sql(
        `INSERT INTO exam_events (name, code, start_date, end_date, is_active, created_at, updated_at)
         VALUES (${q(`Acara Ruang ${RUN}`)}, ${q(`RM${RUN}`)}, current_date, current_date, true, now(), now()) RETURNING id`,
      );
      const slot = sql(
        `INSERT INTO event_sessions (event_id, name, start_time, end_time, is_active, created_at, updated_at)
         VALUES (${event}, 'Sesi 1', '00:00', '23:59', true, now(), now()) RETURNING id`,
      );
      const planRoom = `X-1 ${RUN}`;
      const room = sql(
        `INSERT INTO rooms (event_id, name, code, capacity, display_columns, is_active, created_at, updated_at)
         VALUES (${event}, ${q(planRoom)}, ${q(`X1${RUN}`)}, 30, 5, true, now(), now()) RETURNING id`,
      );
      sql(`UPDATE schedules SET event_id = ${event} WHERE id = ${schedule}`);
      sql(
        `INSERT INTO exam_allocations (event_id, student_id, room_id, session_id, seat_number, exam_number, created_at, updated_at)
         VALUES (${event}, ${student}, ${room}, ${slot}, 1, ${q(`RM${RUN}-1`)}, now(), now())`,
      );
      const mate = `Teman Ruang ${RUN}`;
      const ownRoom = `R01 ${RUN}`;
      const mateId = sql(
        `INSERT INTO students (student_id, name, password_hash, password_plain, status, room_name, created_at, updated_at)
         VALUES (${q(`RM${RUN}`)}, ${q(mate)}, '', 'sandi-rm', 'active', ${q(ownRoom)}, now(), now()) RETURNING id`,
      );
      sql(`INSERT INTO exam_participants (schedule_id, student_id, status, created_at) VALUES (${schedule}, ${mateId}, 'not_started', now())`);
      try {
        for (const [width, height, shot] of [
          [1366, 768, 'monitoring-room-filter'],
          [390, 844, 'monitoring-room-filter-phone'],
        ]) {
          await page.setViewportSize({ width, height });
          await openMonitoring(t, schedule);
          const row = (who) => page.locator('tbody tr', { hasText: who });
          await row(name).waitFor();
          assert.ok((await row(name).innerText()).includes(planRoom), `${width} px: the plan's room in the column`);
          assert.ok((await row(mate).innerText()).includes(ownRoom), `${width} px: the record's room without a plan`);
          const filter = page.getByLabel('Filter ruang');
          const choices = await filter.locator('option').allInnerTexts();
          assert.ok(choices.includes(planRoom) && choices.includes(ownRoom), `${width} px: room choices ${choices}`);
          await filter.selectOption(planRoom);
          await row(mate).waitFor({ state: 'detached' });
          await row(name).waitFor();
          await t.shot(shot);
          await filter.selectOption(ownRoom);
          await row(name).waitFor({ state: 'detached' });
          await row(mate).waitFor();
        }
      } finally {
        sql(`DELETE FROM exam_allocations WHERE event_id = ${event}`);
        sql(`UPDATE schedules SET event_id = NULL WHERE id = ${schedule}`);
      }
    },
  },
];
