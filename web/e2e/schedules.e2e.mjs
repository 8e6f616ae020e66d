// Exam schedule screens: the form, the list with its switch, archive and
// delete (with the forced step), the void panel, and a teacher's bank choices.
// Banks, questions and exam sessions have no screen here yet, so they are
// written straight into the test database (ZV_DB_NAME, with PGHOST/PGPORT/
// PGUSER from the environment, as scripts/lib/e2e.sh provides them).

import { execFileSync } from 'node:child_process';
import { RUN, staffLogin, apiCall, dialog, toastSays, until } from './people.e2e.mjs';

function sql(query) {
  if (!process.env.ZV_DB_NAME) throw new Error('ZV_DB_NAME is not set (the test database of the server)');
  return execFileSync('psql', ['-q', '-At', '-v', 'ON_ERROR_STOP=1', '-d', process.env.ZV_DB_NAME, '-c', query], { encoding: 'utf8' }).trim();
}

let seq = 0;
function bank(ownerId, title) {
  const code = `E2E${RUN}${++seq}`;
  return Number(
    sql(
      `INSERT INTO question_banks (owner_id, code, title, slug, is_active) VALUES (${ownerId}, '${code}', '${title}', '${code.toLowerCase()}', true) RETURNING id`,
    ),
  );
}

function question(bankId, content) {
  const id = Number(sql(`INSERT INTO questions (bank_id, type, content) VALUES (${bankId}, 'multiple_choice', '${content}') RETURNING id`));
  sql(`INSERT INTO question_options (question_id, option_text, is_correct) VALUES (${id}, 'A', true), (${id}, 'B', false)`);
  return id;
}

async function adminId(t) {
  const me = JSON.parse((await t.storage()).admin_user);
  return me.id;
}

/** A class with one student, through the routes. */
async function classWithStudent(t, name) {
  const level = await apiCall(t, 'POST', '/admin/master/levels', { code: `L${RUN}${++seq}`, name: `Tingkat ${RUN}${seq}` });
  const group = await apiCall(t, 'POST', '/admin/master/groups', { level_id: level.body.data.id, code: name, name });
  await apiCall(t, 'POST', '/admin/master/students', {
    student_id: `S${RUN}${++seq}`,
    name: `Siswa ${name}`,
    password: 'rahasia',
    level_id: level.body.data.id,
    group_id: group.body.data.id,
  });
  return group.body.data.id;
}

function body(title, bankIds, groupIds) {
  return {
    title,
    start_datetime: '2030-01-05T07:30:00+07:00',
    end_datetime: '2030-01-05T09:30:00+07:00',
    duration_minutes: 90,
    type_order: '[]',
    bank_ids: bankIds,
    group_ids: groupIds,
  };
}

async function createViaApi(t, title, bankIds, groupIds) {
  const res = await apiCall(t, 'POST', '/admin/schedules', body(title, bankIds, groupIds));
  t.assert.equal(res.status, 201, `schedule ${title} created`);
  return res.body.data.id;
}

async function openList(t, search) {
  await t.page.goto(t.url('/admin/schedules'));
  await t.page.getByRole('heading', { level: 1, name: 'Jadwal Ujian' }).waitFor();
  if (search) await t.page.getByPlaceholder('Cari judul jadwal…').fill(search);
}

function row(t, text) {
  return t.page.locator('tbody tr', { hasText: text });
}

async function confirmWith(t, name) {
  await dialog(t).getByRole('button', { name, exact: true }).click();
}

export default [
  {
    name: 'a class schedule made through the form appears in the list',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      const className = `XE${RUN}`;
      await classWithStudent(t, className);
      const bankId = bank(await adminId(t), `Bank Form ${RUN}`);
      const title = `Ujian Form ${RUN}`;

      await openList(t);
      await page.getByTestId('schedule-create').click();
      await t.waitForPath('/admin/schedules/create');
      await page.getByRole('heading', { level: 1, name: 'Buat Jadwal Ujian' }).waitFor();
      await page.getByLabel(/^Judul Jadwal/).fill(title);
      await page.getByLabel(/^Mulai\s*\*?$/).fill('2030-03-01T07:30');
      await page.getByLabel(/^Selesai\s*\*?$/).fill('2030-03-01T09:30');
      await page.getByLabel(/^Durasi \(menit\)/).fill('60');
      await page.getByLabel('Pilih bank soal').selectOption(String(bankId));
      await page.getByRole('button', { name: 'Tambah', exact: true }).first().click();
      await page.getByTestId('bank-order').getByText(`Bank Form ${RUN}`).waitFor();
      // The order of question types can be changed.
      await page.getByRole('button', { name: 'Turunkan Pilihan Ganda', exact: true }).click();
      assert.ok((await page.getByTestId('type-order').locator('li').first().innerText()).includes('Pilihan Ganda Kompleks'), 'types reordered');
      await page.getByLabel('Cari kelas').fill(className);
      await page.locator('.class-item', { hasText: className }).locator('input').check();
      // A rule switched off on the form stays off.
      await page.getByLabel('Semua soal wajib dijawab').uncheck();
      await t.shot('schedule-form', { fullPage: true });
      await page.getByTestId('schedule-save').click();
      await t.waitForPath('/admin/schedules');
      await openList(t, title);
      const r = row(t, title);
      await r.waitFor();
      await toastSays(t, 'Jadwal ujian berhasil dibuat');
      const text = await r.innerText();
      assert.ok(text.includes(className), 'class shown');
      assert.ok(text.includes(`Bank Form ${RUN}`), 'bank shown');
      assert.ok(/\b1\b/.test(text), 'one participant');
      const stored = await apiCall(t, 'GET', `/admin/schedules?search=${encodeURIComponent(title)}`);
      const s = stored.body.data.schedules[0];
      assert.equal(Date.parse(s.start_datetime), Date.parse('2030-03-01T07:30:00+07:00'), 'window read in the server zone');
      assert.equal(s.type_order.startsWith('["complex_multiple_choice"'), true, 'type order stored');
      assert.equal(s.must_answer_all, false, 'a rule switched off is stored off');
      assert.equal(s.random_questions, true, 'a rule left on is stored on');
      await t.shot('schedules-list', { fullPage: false });
    },
  },
  {
    name: 'switch on, archive and restore from the list',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      const group = await classWithStudent(t, `XS${RUN}`);
      const title = `Ujian Saklar ${RUN}`;
      const id = await createViaApi(t, title, [bank(await adminId(t), `Bank Saklar ${RUN}`)], [group]);

      await openList(t, title);
      await row(t, title).waitFor();
      await page.getByTestId(`toggle-${id}`).locator('.switch-track').click();
      await until(() => sql(`SELECT is_active FROM schedules WHERE id = ${id}`) === 't', 'the schedule stored active');
      await toastSays(t, 'Jadwal berhasil diaktifkan');
      assert.equal(await page.getByTestId(`toggle-${id}`).locator('input').isChecked(), true, 'switched on');

      await row(t, title)
        .getByRole('button', { name: `Arsipkan ${title}` })
        .click();
      await confirmWith(t, 'Arsipkan');
      await row(t, title).waitFor({ state: 'detached' });
      await toastSays(t, 'Jadwal berhasil diarsipkan');
      await page.getByTestId('tab-archived').click();
      await row(t, title).waitFor();
      await row(t, title)
        .getByRole('button', { name: `Pulihkan ${title}` })
        .click();
      await row(t, title).waitFor({ state: 'detached' });
      await page.getByRole('tab', { name: /^Jadwal/ }).click();
      await row(t, title).waitFor();
      await toastSays(t, 'Jadwal berhasil dipulihkan dari arsip');
      assert.equal(await page.getByTestId(`toggle-${id}`).locator('input').isChecked(), false, 'restored switched off');
    },
  },
  {
    name: 'a schedule with exam history is deleted only through the forced step',
    needs: ['admin', 'student'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      const group = await classWithStudent(t, `XD${RUN}`);
      const title = `Ujian Hapus ${RUN}`;
      const id = await createViaApi(t, title, [bank(await adminId(t), `Bank Hapus ${RUN}`)], [group]);
      sql(`INSERT INTO exam_sessions (schedule_id, student_id, status) SELECT ${id}, id, 'finished' FROM students WHERE student_id = '${t.env.studentCode}'`);

      await openList(t, title);
      await row(t, title)
        .getByRole('button', { name: `Hapus ${title}` })
        .click();
      await confirmWith(t, 'Hapus');
      await dialog(t).getByText('1 data riwayat pengerjaan siswa').waitFor();
      await t.shot('schedule-force-delete', { fullPage: false });
      await confirmWith(t, 'Hapus paksa');
      await row(t, title).waitFor({ state: 'detached' });
      await toastSays(t, 'Jadwal berhasil dihapus permanen');
      assert.equal(sql(`SELECT count(*) FROM exam_sessions WHERE schedule_id = ${id}`), '0', 'sessions removed');
    },
  },
  {
    name: 'void and restore a question in the panel',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      const group = await classWithStudent(t, `XV${RUN}`);
      const b = bank(await adminId(t), `Bank Anulir ${RUN}`);
      const q1 = question(b, `Berapakah dua tambah dua ${RUN}?`);
      question(b, 'Ibu kota Indonesia adalah?');
      const title = `Ujian Anulir ${RUN}`;
      const id = await createViaApi(t, title, [b], [group]);

      await openList(t, title);
      await row(t, title)
        .getByRole('button', { name: `Anulir soal ${title}` })
        .click();
      const panel = page.getByTestId('void-panel');
      const item = panel.getByTestId(`question-${q1}`);
      await item.waitFor();
      await item.getByLabel('Kebijakan anulir soal 1').selectOption('drop');
      await item.getByRole('button', { name: 'Anulir', exact: true }).click();
      await item.getByText('Dianulir · Gugurkan').waitFor();
      await toastSays(t, 'Soal berhasil dianulir');
      await item.getByText('Soal dianulir oleh pengawas/admin').waitFor();
      await t.shot('schedule-void-panel', { fullPage: false });
      const stored = JSON.parse(sql(`SELECT voided_questions::text FROM schedules WHERE id = ${id}`));
      assert.equal(stored.length, 1, 'one voided item');
      assert.equal(stored[0].policy, 'drop');

      await item.getByRole('button', { name: 'Batalkan anulir' }).click();
      await item.getByText('Berlaku').waitFor();
      await toastSays(t, 'Anulir soal berhasil dibatalkan');
      assert.equal(sql(`SELECT voided_questions::text FROM schedules WHERE id = ${id}`), '[]');
    },
  },
  {
    name: "a teacher's form offers only his own banks",
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      const email = `guru.jadwal.${RUN.toLowerCase()}@sekolah.local`;
      const made = await apiCall(t, 'POST', '/admin/users', { name: `Guru Jadwal ${RUN}`, email, role: 'guru', password: 'guru-rahasia-2' });
      assert.equal(made.status, 201, 'teacher created');
      const guruId = made.body.data.id;
      bank(guruId, `Bank Milik Guru ${RUN}`);
      bank(await adminId(t), `Bank Milik Admin ${RUN}`);

      await page.evaluate(() => localStorage.clear());
      await page.goto(t.url('/admin/login'));
      await page.locator('input[name=email]').fill(email);
      await page.locator('input[name=password]').fill('guru-rahasia-2');
      await page.getByRole('button', { name: 'Masuk', exact: true }).click();
      await t.waitForPath('/admin/dashboard');
      await page.goto(t.url('/admin/schedules/create'));
      await page.getByRole('heading', { level: 1, name: 'Buat Jadwal Ujian' }).waitFor();
      const options = await page.getByLabel('Pilih bank soal').locator('option').allInnerTexts();
      assert.ok(
        options.some((o) => o.includes(`Bank Milik Guru ${RUN}`)),
        'own bank offered',
      );
      assert.ok(!options.some((o) => o.includes(`Bank Milik Admin ${RUN}`)), "another's bank not offered");
      // A teacher may not delete or void by default: those buttons stay hidden.
      await openList(t);
      assert.equal(await page.getByRole('button', { name: /^Hapus / }).count(), 0, 'no delete buttons');
    },
  },
];
