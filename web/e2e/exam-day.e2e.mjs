// A school's exam day in the browser, at a desk (1280 px) and on phones
// (360-414 px): the runner with every question type fits the phone, matching
// pairs read as text, the result page counts as the results workbook does,
// the finish dialog names the doubtful questions, a reload is no violation,
// the dashboard offers to go on with a running exam, the proctor sees
// "Progres" as answered/total and a hand block says who locked the exam, an
// inactive schedule says so, an item analysis shows what was really answered.
// Fixtures go straight into the test database (ZV_E2E_DB).

import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { sql, quote as q, setting } from './db.mjs';
import { exam, studentLogin, openRunner, studentId, unique, sidewaysOverflow, overflowingElements } from './examFixture.mjs';
import { staffLogin, apiCall, toastSays, dialog } from './people.e2e.mjs';

const DESK = { width: 1280, height: 800 };
const PHONE = { width: 390, height: 844 };
const PHONES = [360, 390, 414];

// Every question type, with what makes a phone scroll sideways: a long word,
// a wide table, wide formulas, a wide picture, rich pairs.
const WIDE =
  '<p>Perhatikan tabel dan gambar berikut. Kata panjang: Pneumonoultramicroscopicsilicovolcanoconiosis_tanpa_spasi_sama_sekali.</p>' +
  '<table><tr><th>Nama</th><th>Ibukota</th><th>Luas wilayah (km²)</th><th>Jumlah penduduk</th><th>Kepadatan</th></tr>' +
  '<tr><td>Jawa Barat</td><td>Bandung</td><td>35.377,76</td><td>49.935.858</td><td>1.411,56</td></tr></table>' +
  '<p><img src="/logo.png" alt="logo" width="900" height="900"></p>' +
  '<p>\\[ \\sum_{i=1}^{n} \\frac{x_i^2 + y_i^2 + z_i^2 + w_i^2}{\\sqrt{a_i^2 + b_i^2 + c_i^2 + d_i^2 + e_i^2}} = \\int_0^{\\infty} e^{-x^2} \\, dx \\]</p>' +
  '<p>Hitung \\( \\frac{1}{2} + \\frac{3}{4} + \\frac{5}{6} + \\frac{7}{8} + \\frac{9}{10} + \\frac{11}{12} \\) dengan teliti.</p>';

const EVERY_TYPE = [
  { type: 'multiple_choice', content: `${WIDE}<p>Pilihan ganda.</p>`, options: [{ text: 'Jakarta', correct: true }, { text: 'Bandung' }] },
  {
    type: 'complex_multiple_choice',
    content: '<p>Pilih semua bilangan prima.</p>',
    options: [{ text: '2', correct: true }, { text: '4' }, { text: '5', correct: true }],
  },
  {
    type: 'true_false',
    content: '<p>Tentukan benar atau salah setiap pernyataan berikut.</p>',
    options: [
      { text: 'Air mendidih pada suhu 100 derajat Celsius di permukaan laut', pair: 'Benar', correct: true },
      { text: 'Matahari terbit dari arah barat setiap pagi hari', pair: 'Salah' },
    ],
  },
  {
    type: 'agree_disagree',
    content: '<p>Sikap Anda terhadap pernyataan berikut.</p>',
    options: [
      { text: 'Belajar bersama teman membantu memahami pelajaran', pair: 'Setuju', correct: true },
      { text: 'Menyontek saat ujian diperbolehkan', pair: 'Tidak Setuju' },
    ],
  },
  { type: 'short_answer', content: '<p>Planet terbesar di tata surya?</p>', key: ['jupiter'] },
  { type: 'essay', content: '<p>Ceritakan pengalaman liburanmu.</p>', weight: 0 },
  {
    type: 'weighted_choice',
    content: '<p>Sikap terbaik saat melihat teman kesulitan?</p>',
    options: [
      { text: 'Diam saja', score: 0 },
      { text: 'Membantu sebisanya dengan sabar dan tulus', score: 4 },
    ],
  },
  {
    type: 'sorting',
    content: '<p>Urutkan dari yang terkecil.</p>',
    options: [
      { text: 'satu', correct: true },
      { text: 'dua puluh dua ribu tiga ratus empat puluh lima', correct: true },
      { text: 'tiga juta', correct: true },
    ],
  },
  {
    type: 'matching',
    content: '<p>Jodohkan bangun datar dengan rumus luasnya.</p>',
    options: [
      { text: 'Persegi', pair: '<p>s &times; s</p>' },
      { text: 'Lingkaran', pair: '\\( \\pi r^2 \\)' },
      { text: 'Segitiga', pair: '<p>½ × alas × <b>tinggi</b></p>' },
    ],
  },
];

async function questionTexts(page) {
  return page.evaluate(() => [...document.querySelectorAll('[data-testid^="nav-"]')].length);
}

/** Goes to question i and waits until its formulas are typeset. */
async function goTo(page, i) {
  await page.getByTestId(`nav-${i}`).click();
  await page.getByTestId('question').waitFor();
  await page.waitForFunction(() => !document.querySelector('.question-text')?.textContent.includes('\\('), null, { timeout: 15_000 }).catch(() => {});
  await page.waitForTimeout(150);
}

// A second browser for the student, beside the staff page of the test.
async function studentPage(t, viewport = DESK) {
  const context = await t.context.browser()?.newContext?.({ viewport });
  if (context) {
    const page = await context.newPage();
    return { page, close: () => context.close() };
  }
  // A persistent context has no browser handle: the student gets a page of
  // the same context (the two tokens live side by side).
  const page = await t.context.newPage();
  await page.setViewportSize(viewport);
  return { page, close: () => page.close() };
}

/** The results workbook of a schedule, its first sheet's counts for one student name. */
function workbookCounts(bytes, name) {
  const dir = mkdtempSync(path.join(tmpdir(), 'zv-wb-'));
  try {
    const file = path.join(dir, 'hasil.xlsx');
    writeFileSync(file, bytes);
    const out = execFileSync(
      '/usr/bin/python3',
      [
        '-c',
        `import json,sys,openpyxl
ws=openpyxl.load_workbook(sys.argv[1])['Hasil Ujian']
head=[c.value for c in ws[5]]
for row in ws.iter_rows(min_row=6, values_only=True):
    if row[3]==sys.argv[2]:
        print(json.dumps({h: v for h, v in zip(head, row)}))`,
        file,
        name,
      ],
      { encoding: 'utf8' },
    );
    return JSON.parse(out.trim());
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

async function resultCounts(page) {
  const read = (key) => page.getByTestId(`count-${key}`).innerText();
  return {
    correct: Number(await read('correct')),
    partial: Number(await read('partial')),
    wrong: Number(await read('wrong')),
    unanswered: Number(await read('unanswered')),
    total: Number(await read('total')),
  };
}

export default [
  {
    name: 'the runner with every question type fits phones of 360 to 414 px and a desk; matching pairs read as text',
    needs: ['student', 'db'],
    async run(t) {
      const { page, assert } = t;
      const { session } = exam(t, EVERY_TYPE);
      await studentLogin(t);
      for (const width of PHONES) {
        await page.setViewportSize({ width, height: 844 });
        await openRunner(t, session);
        const count = await questionTexts(page);
        assert.equal(count, EVERY_TYPE.length, 'every question drawn');
        for (let i = 0; i < count; i++) {
          await goTo(page, i);
          const type = await page.getByTestId('question').locator('.question-type').innerText();
          if (type === 'Menjodohkan') {
            // Open a pair list too: it must fit as well.
            await page.getByRole('combobox').first().click();
          }
          const over = await sidewaysOverflow(page);
          assert.equal(over, 0, `${width} px, question ${i + 1} (${type}) scrolls sideways: ${(await overflowingElements(page)).join(', ')}`);
          if (width === 390) await t.shot(`runner-phone-${i + 1}-${type.replace(/[^A-Za-z]+/g, '-').toLowerCase()}`, { fullPage: true });
          if (type === 'Menjodohkan') await page.keyboard.press('Escape');
        }
      }

      // At a desk: the pairs are rendered rich text, never their tags.
      await page.setViewportSize(DESK);
      await openRunner(t, session);
      for (let i = 0; i < EVERY_TYPE.length; i++) {
        await goTo(page, i);
        if ((await page.getByTestId('question').locator('.question-type').innerText()) !== 'Menjodohkan') continue;
        const first = page.getByRole('combobox').first();
        await first.click();
        const options = page.getByRole('option');
        const texts = await options.allInnerTexts();
        assert.ok(
          texts.some((x) => x.includes('s × s')),
          `pairs: ${texts.join(' | ')}`,
        );
        assert.ok(!texts.some((x) => /<\/?p>|&times;|<b>/.test(x)), `no tags: ${texts.join(' | ')}`);
        assert.ok((await page.locator('[role=listbox] mjx-container').count()) > 0, 'the formula pair is typeset');
        await options.filter({ hasText: 's × s' }).click();
        assert.ok((await first.innerText()).includes('s × s'), 'the chosen pair shows as text');
        await t.shot('runner-matching-desk');
      }
      assert.equal(await sidewaysOverflow(page), 0, 'the desk does not scroll sideways either');
    },
  },
  {
    name: 'the result page counts right, partly right, wrong and unanswered as the results workbook does',
    needs: ['admin', 'student', 'db'],
    async run(t) {
      const { page, assert } = t;
      const { schedule, session } = exam(
        t,
        [
          { type: 'multiple_choice', content: 'Satu', options: [{ text: 'Benar', correct: true }, { text: 'Salah' }] },
          { type: 'multiple_choice', content: 'Dua', options: [{ text: 'Benar', correct: true }, { text: 'Salah' }] },
          { type: 'complex_multiple_choice', content: 'Tiga', options: [{ text: 'P', correct: true }, { text: 'Q', correct: true }, { text: 'R' }] },
          {
            type: 'true_false',
            content: 'Empat',
            options: [
              { text: 'Pernyataan satu', pair: 'Benar' },
              { text: 'Pernyataan dua', pair: 'Salah' },
            ],
          },
          { type: 'short_answer', content: 'Lima', key: ['jupiter'] },
          { type: 'sorting', content: 'Enam', options: [{ text: 'a' }, { text: 'b' }] },
          { type: 'matching', content: 'Tujuh', options: [{ text: 'Jepang', pair: 'Tokyo' }] },
          { type: 'multiple_choice', content: 'Delapan', options: [{ text: 'Benar', correct: true }, { text: 'Salah' }] },
        ],
        { title: unique('Hitung Sama '), complexMode: 'partial' },
      );
      await studentLogin(t);
      await openRunner(t, session);
      const card = page.getByTestId('question');
      for (let i = 0; i < 8; i++) {
        await goTo(page, i);
        const text = await card.locator('.question-text').innerText();
        if (text.startsWith('Satu')) await card.getByRole('radio', { name: /Benar$/ }).click();
        else if (text.startsWith('Dua')) await card.getByRole('radio', { name: /Salah$/ }).click();
        else if (text.startsWith('Tiga')) await card.getByRole('checkbox', { name: /P$/ }).click();
        else if (text.startsWith('Empat')) {
          // One statement right, one wrong: partly right.
          await card.locator('tbody tr', { hasText: 'satu' }).getByRole('button', { name: 'Benar', exact: true }).click();
          await card.locator('tbody tr', { hasText: 'dua' }).getByRole('button', { name: 'Benar', exact: true }).click();
        } else if (text.startsWith('Lima')) await page.getByTestId('short-answer').fill('Jupiter');
        else if (text.startsWith('Enam')) {
          const first = (await page.getByTestId('sort-item-0').innerText()).trim();
          if (first.endsWith('b')) await page.getByTestId('sort-down-0').click();
          else {
            await page.getByTestId('sort-down-0').click();
            await page.getByTestId('sort-up-1').click();
          }
        } else if (text.startsWith('Tujuh')) {
          await card.getByRole('combobox').click();
          await card.getByRole('option', { name: 'Tokyo' }).click();
        }
        // "Delapan" stays unanswered.
      }
      await page.getByTestId('finish-side').click();
      await page.getByTestId('confirm-finish').click();
      await t.waitForPath(`/student/exam/${session}/result`);
      await page.getByTestId('result-counts').waitFor();
      const shown = await resultCounts(page);
      assert.equal(shown.correct + shown.partial + shown.wrong + shown.unanswered, shown.total, `the counts add up: ${JSON.stringify(shown)}`);
      assert.equal(shown.total, 8, 'eight questions');
      assert.equal(shown.unanswered, 1, 'one unanswered');
      assert.ok(shown.partial >= 2, `two partly right: ${JSON.stringify(shown)}`);
      await t.shot('result-counts');
      await page.setViewportSize(PHONE);
      await t.shot('result-counts-phone');
      await page.setViewportSize(DESK);

      // The explanation counts alike.
      sql(`UPDATE schedules SET end_datetime = now() - interval '1 minute' WHERE id = ${schedule}`);
      await page.goto(t.url(`/student/exam/${session}/explanation`));
      await page.getByTestId('explanation-counts').waitFor();
      assert.equal(JSON.stringify(await resultCounts(page)), JSON.stringify(shown), 'the explanation counts alike');
      await t.shot('explanation-counts');
      await page.setViewportSize(PHONE);
      assert.equal(await sidewaysOverflow(page), 0, 'the explanation fits a phone');
      await t.shot('explanation-counts-phone');
      await page.setViewportSize(DESK);

      // The results workbook of the schedule, for the same session.
      await staffLogin(t);
      const wb = await apiCall(t, 'GET', `/admin/analytics/results/${schedule}/export`);
      assert.equal(wb.status, 200, 'the workbook');
      const name = sql(`SELECT name FROM students WHERE id = ${studentId(t)}`);
      const row = workbookCounts(wb.body, name);
      assert.equal(
        JSON.stringify([row.Benar, row['Sebagian Benar'], row.Salah, row['Tidak Dijawab']]),
        JSON.stringify([shown.correct, shown.partial, shown.wrong, shown.unanswered]),
        `workbook ${JSON.stringify(row)} against the result page ${JSON.stringify(shown)}`,
      );
      // And the answer sheet of the results screen.
      await page.goto(t.url(`/admin/analytics/results/${schedule}`));
      await page.getByTestId(`result-${session}`).click();
      await dialog(t).getByTestId('sheet-counts').waitFor();
      const sheet = {
        correct: Number(await dialog(t).getByTestId('sheet-count-correct').innerText()),
        partial: Number(await dialog(t).getByTestId('sheet-count-partial').innerText()),
        wrong: Number(await dialog(t).getByTestId('sheet-count-wrong').innerText()),
        unanswered: Number(await dialog(t).getByTestId('sheet-count-unanswered').innerText()),
      };
      assert.equal(
        JSON.stringify(sheet),
        JSON.stringify({ correct: shown.correct, partial: shown.partial, wrong: shown.wrong, unanswered: shown.unanswered }),
        'the answer sheet counts alike',
      );
      await t.shot('answer-sheet-counts');
    },
  },
  {
    name: 'the finish dialog names the doubtful questions; a reload is no violation, leaving the page is',
    needs: ['student', 'db'],
    async run(t) {
      const { page, assert } = t;
      const restore = setting('cbt_blur_limit', '10');
      try {
        const { session } = exam(
          t,
          [1, 2, 3, 4].map((n) => ({ type: 'multiple_choice', content: `Soal ${n}`, options: [{ text: 'A', correct: true }, { text: 'B' }] })),
          { preventCheating: true },
        );
        await studentLogin(t);
        await openRunner(t, session);
        for (const i of [1, 3]) {
          await goTo(page, i);
          await page.getByTestId('doubtful').check();
        }
        await page.getByTestId('finish-side').click();
        const note = await page.getByTestId('finish-doubtful').innerText();
        assert.ok(note.includes('Ragu-ragu') && note.includes('Soal 2') && note.includes('Soal 4'), `note: ${note}`);
        await t.shot('finish-doubtful');
        await page.setViewportSize(PHONE);
        await t.shot('finish-doubtful-phone');
        await page.setViewportSize(DESK);
        await page.getByTestId('finish-doubtful-4').click();
        assert.ok((await page.getByTestId('question').innerText()).includes('Soal 4'), 'the button leads to the question');

        const violations = () => Number(sql(`SELECT count(*) FROM exam_violations WHERE session_id = ${session}`));
        for (let i = 0; i < 3; i++) {
          await page.reload();
          await page.getByTestId('question').waitFor();
          await page.waitForTimeout(300);
        }
        assert.equal(violations(), 0, 'three reloads are no violation');
        // Leaving the page for another and coming back is.
        await page.goto(t.url('/student/dashboard'));
        await page.goBack();
        await page.getByTestId('question').waitFor();
        for (let i = 0; i < 20 && violations() === 0; i++) await page.waitForTimeout(200);
        assert.equal(violations(), 1, 'leaving the page is one violation');
      } finally {
        restore();
      }
    },
  },
  {
    name: 'the dashboard offers to go on with a running exam, on the first screen of a phone',
    needs: ['student', 'db'],
    async run(t) {
      const { page, assert } = t;
      const level = sql(`INSERT INTO levels (code, name) VALUES (${q(unique('HD'))}, 'Hari Ujian') RETURNING id`);
      const cls = sql(`INSERT INTO groups (level_id, code, name) VALUES (${level}, ${q(unique('HD'))}, 'XII Hari Ujian') RETURNING id`);
      sql(`UPDATE students SET group_id = ${cls}, religion = '' WHERE id = ${studentId(t)}`);
      const { schedule } = exam(t, [{ type: 'essay', content: 'Tulis.' }], { active: true, title: unique('Ujian Berjalan ') });
      sql(`INSERT INTO schedule_groups (schedule_id, group_id) VALUES (${schedule}, ${cls})`);
      await page.setViewportSize(PHONE);
      await studentLogin(t);
      const start = page.getByTestId(`start-${schedule}`);
      await start.waitFor();
      assert.equal((await start.innerText()).trim(), 'Lanjutkan Ujian', 'a running exam goes on');
      const box = await page.getByTestId(`schedule-card-${schedule}`).boundingBox();
      assert.ok(box && box.y < PHONE.height, `the card starts on the first screen (at ${box?.y})`);
      assert.equal(await sidewaysOverflow(page), 0, 'the dashboard fits the phone');
      await t.shot('dashboard-running-phone', { fullPage: false });
      await page.setViewportSize(DESK);
      await t.shot('dashboard-running');
    },
  },
  {
    name: 'the proctor sees "Progres" 3/8 and the student a hand block as the proctor\'s',
    needs: ['admin', 'student', 'db'],
    async run(t) {
      const { page, assert } = t;
      const restore = setting('cbt_sync_interval', '5');
      let student;
      try {
        await staffLogin(t);
        const eight = Array.from({ length: 8 }, (_, n) => ({
          type: 'multiple_choice',
          content: `Soal progres ${n + 1}`,
          options: [{ text: 'A', correct: true }, { text: 'B' }],
        }));
        const { schedule, session } = exam(t, eight, { active: true, participant: true, title: unique('Ujian Progres ') });
        // Open to the student's class, as a schedule on the dashboard is (the
        // device is bound again through the start).
        sql(
          `INSERT INTO schedule_groups (schedule_id, group_id) SELECT ${schedule}, group_id FROM students WHERE id = ${studentId(t)} AND group_id IS NOT NULL`,
        );
        student = await studentPage(t);
        await studentLogin(t, student.page);
        await openRunner(t, session, student.page);
        for (const i of [0, 2, 5]) {
          await student.page.getByTestId(`nav-${i}`).click();
          await student.page.getByTestId('question').getByRole('radio').first().click();
        }
        await page.goto(t.url(`/admin/monitoring?schedule_id=${schedule}`));
        const key = `s${session}`;
        const progress = page
          .locator('tbody tr', { has: page.getByTestId(`status-${key}`) })
          .locator('td')
          .nth(5);
        await page.waitForFunction(
          (k) => [...document.querySelectorAll('tbody tr')].some((r) => r.querySelector(`[data-testid="status-${k}"]`) && r.innerText.includes('3/8')),
          key,
          { timeout: 30_000 },
        );
        assert.ok(
          (await page.locator('tbody tr', { has: page.getByTestId(`status-${key}`) }).innerText()).includes('3/8'),
          `progress ${await progress.innerText()}`,
        );

        // At 1280 px the whole table fits: score and extra time in view, a name on two lines.
        await page.setViewportSize(DESK);
        await page.waitForTimeout(300);
        const table = await page
          .locator('.dt-scroll')
          .first()
          .evaluate((el) => ({ scroll: el.scrollWidth, box: el.clientWidth }));
        assert.ok(table.scroll <= table.box + 1, `the participants table fits at 1280 px (${table.scroll} > ${table.box})`);
        for (const head of ['Nilai', 'Tambah']) {
          const box = await page
            .locator('th', { hasText: new RegExp(`^${head}$`, 'i') })
            .first()
            .boundingBox();
          assert.ok(box && box.x + box.width <= DESK.width, `${head} in view`);
        }
        const name = await page
          .locator('tbody tr', { has: page.getByTestId(`status-${key}`) })
          .locator('.who.name')
          .evaluate((el) => el.getBoundingClientRect().height);
        assert.ok(name < 48, `the name cell is two lines at most (${name} px)`);
        await t.shot('monitoring-progress');
        await page.getByTestId('tab-score').click();
        await page.getByTestId('live-score').waitFor();
        await t.shot('monitoring-live-score');
        await page.getByTestId('tab-participants').click();
        await page.setViewportSize(PHONE);
        await page.waitForTimeout(350);
        assert.equal(await sidewaysOverflow(page), 0, 'the monitoring page fits the phone');
        await t.shot('monitoring-progress-phone');
        await page.setViewportSize(DESK);

        // A block by hand: the student reads that the proctor blocked the exam.
        await page.getByTestId(`block-${key}`).click();
        await toastSays(t, 'Siswa berhasil diblokir / dikunci');
        await student.page.getByTestId('block-overlay').waitFor({ timeout: 20_000 });
        const reason = await student.page.getByTestId('block-reason').innerText();
        assert.ok(reason.includes('diblokir oleh pengawas'), `the lock says who: ${reason}`);
        await student.page.screenshot({ path: path.join(path.dirname(new URL(import.meta.url).pathname), 'screenshots', 'runner-blocked-by-proctor.png') });

        // Unblocked: the device binding comes back with the student's next sync
        // (every 5 s here; up to 30 s on a busy machine).
        await page.getByTestId(`unblock-${key}`).click();
        await student.page.getByTestId('block-overlay').waitFor({ state: 'detached', timeout: 20_000 });
        for (let i = 0; i < 120 && !sql(`SELECT device_id FROM exam_sessions WHERE id = ${session}`); i++) await page.waitForTimeout(250);
        assert.ok(sql(`SELECT device_id FROM exam_sessions WHERE id = ${session}`), 'the session is bound to the device again');
      } finally {
        await student?.close();
        restore();
      }
    },
  },
  {
    name: 'the token panel says when the token runs out and who renews it',
    needs: ['admin', 'db'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      await page.goto(t.url('/admin/monitoring'));
      await page.getByTestId('token-hint').waitFor();
      const hint = await page.getByTestId('token-hint').innerText();
      assert.ok(/token/i.test(hint), `hint: ${hint}`);
      await t.shot('monitoring-token');
      await page.setViewportSize(PHONE);
      await t.shot('monitoring-token-phone');
    },
  },
  {
    name: 'an inactive schedule in its window says so first; the form has its active switch beside the window',
    needs: ['admin', 'db'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      const title = unique('Jadwal Nonaktif ');
      const id = sql(
        `INSERT INTO schedules (title, start_datetime, end_datetime, duration_minutes, is_active, created_at, updated_at)
         VALUES (${q(title)}, now() - interval '10 minutes', now() + interval '2 hours', 60, false, now(), now()) RETURNING id`,
      );
      await page.goto(t.url('/admin/schedules'));
      await page.getByPlaceholder('Cari judul jadwal…').fill(title);
      await page.getByTestId(`state-${id}`).waitFor();
      assert.equal((await page.getByTestId(`state-${id}`).innerText()).trim(), 'Nonaktif · berlangsung', 'the badge reads the inactive state first');
      await t.shot('schedules-inactive');
      await page.setViewportSize(PHONE);
      await page.waitForTimeout(350);
      await t.shot('schedules-inactive-phone');
      await page.setViewportSize(DESK);

      await page.goto(t.url('/admin/schedules/create'));
      const toggle = page.getByTestId('form-active');
      await toggle.waitFor();
      assert.ok(!(await toggle.locator('input').isChecked()), 'off by default, as the server creates a schedule');
      const start = await page.locator('input[name=start]').boundingBox();
      const sw = await toggle.boundingBox();
      assert.ok(sw && start && Math.abs(sw.y - start.y) < 60, 'the switch sits beside the window');
      await t.shot('schedule-form-active');
      await page.setViewportSize(PHONE);
      await t.shot('schedule-form-active-phone');
    },
  },
  {
    name: 'item analysis of true/false and matching questions with wrong answers shows the real spread',
    needs: ['admin', 'db'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      const { schedule, questions } = exam(t, [
        {
          type: 'true_false',
          content: 'Nilai \\( \\frac{1}{2} \\) sama dengan 0,5. Tentukan benar atau salah.',
          options: [
            { text: 'Langit berwarna biru', pair: 'Benar' },
            { text: 'Es itu panas', pair: 'Salah' },
          ],
        },
        {
          type: 'matching',
          content: 'Jodohkan negara dan ibukotanya.',
          options: [
            { text: 'Jepang', pair: 'Tokyo' },
            { text: 'Prancis', pair: 'Paris' },
          ],
        },
      ]);
      sql(`DELETE FROM exam_sessions WHERE schedule_id = ${schedule}`);
      const [tf, match] = questions;
      const opts = (qid) => sql(`SELECT string_agg(id::text, ',' ORDER BY id) FROM question_options WHERE question_id = ${qid}`).split(',');
      const [sky, ice] = opts(tf);
      const [japan, france] = opts(match);
      const given = [
        ['Benar', 'Salah', 'Tokyo', 'Paris'],
        ['Benar', 'Benar', 'Tokyo', 'Tokyo'],
        ['Salah', 'Salah', 'Paris', 'Paris'],
      ];
      given.forEach(([a, b, c, d], n) => {
        const st = sql(
          `INSERT INTO students (student_id, name, password_hash, password_plain, status, created_at, updated_at)
           VALUES (${q(unique('SP'))}, 'Sebaran ${n}', 'x', 'x', 'active', now(), now()) RETURNING id`,
        );
        const answers = {
          [tf]: { essay_answer: JSON.stringify({ [sky]: a, [ice]: b }), score_obtained: 1, is_doubtful: false },
          [match]: { essay_answer: JSON.stringify({ [japan]: c, [france]: d }), score_obtained: 1, is_doubtful: false },
        };
        sql(
          `INSERT INTO exam_sessions (schedule_id, student_id, status, started_at, finished_at, total_score, answers, question_sequence)
           VALUES (${schedule}, ${st}, 'finished', now() - interval '1 hour', now(), ${50 + n}, ${q(JSON.stringify(answers))}, '[${tf},${match}]')`,
        );
      });
      await page.goto(t.url(`/admin/analytics?schedule=${schedule}&tab=analysis`));
      const row = page.getByTestId(`analysis-row-${tf}`);
      await row.waitFor();
      // The preview shows the formula typeset, not its TeX.
      await row.getByTestId('analysis-preview').locator('mjx-container').first().waitFor();
      assert.ok(!(await row.getByTestId('analysis-preview').innerText()).includes('\\frac'), 'the formula renders');
      const skyRow = await page.getByTestId(`analysis-option-${sky}`).innerText();
      assert.ok(skyRow.includes('Benar 2') && skyRow.includes('Salah 1') && skyRow.includes('66,7% benar'), `statement row: ${skyRow}`);
      assert.ok(!skyRow.includes('100%'), 'not 100 % for a statement answered wrong');
      const franceRow = await page.getByTestId(`analysis-option-${france}`).innerText();
      assert.ok(franceRow.includes('Paris 2') && franceRow.includes('Tokyo 1') && franceRow.includes('66,7% benar'), `matching row: ${franceRow}`);
      await row.scrollIntoViewIfNeeded();
      await t.shot('item-analysis-spread');
      await page.setViewportSize(PHONE);
      await page.waitForTimeout(350);
      await t.shot('item-analysis-spread-phone');
    },
  },
];
