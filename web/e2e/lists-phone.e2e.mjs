// Every list screen at phone width (390 px) and at desktop width (1280 px):
// the page itself never scrolls sideways (only a table may), the row actions
// stay in view and can be clicked, and tab rows and filter bars wrap inside
// the screen. Screenshots of both widths go to e2e/screenshots/list-*.png.
// Long names and a finished exam with results are written straight into the
// test database (ZV_E2E_DB, with PGHOST/PGPORT/PGUSER).

import { execFileSync } from 'node:child_process';
import { RUN, staffLogin, apiCall } from './people.e2e.mjs';
import { seed as examWithResults } from './analytics.e2e.mjs';

const PHONE = { width: 390, height: 844 };
const DESKTOP = { width: 1280, height: 800 };

function sql(text) {
  return execFileSync('psql', ['-d', process.env.ZV_E2E_DB, '-v', 'ON_ERROR_STOP=1', '-qAt', '-c', text], { encoding: 'utf8' }).trim();
}

const LONG = 'Muhammad Rizky Pratama Wijayakusuma Nugroho';

// Records with long names in every list, an event with a slot and a room, and
// a finished exam with four results (the analytics fixture).
let seq = 0;
async function fixtures(t) {
  const tag = `${RUN}${++seq}`;
  const made = async (apiPath, body) => {
    const res = await apiCall(t, 'POST', apiPath, body);
    t.assert.ok(res.status === 201 || res.status === 200, `${apiPath}: ${res.status} ${JSON.stringify(res.body)}`);
    return res.body.data;
  };
  const level = await made('/admin/master/levels', { code: `HP${tag}`, name: `Tingkat Ponsel ${tag}` });
  const group = await made('/admin/master/groups', { level_id: level.id, code: `HP${tag}`, name: `XII IPA Unggulan Internasional ${tag}` });
  await made('/admin/master/students', { student_id: `HP${tag}`, name: `${LONG} ${tag}`, password: 'ponsel-1', level_id: level.id, group_id: group.id });
  await made('/admin/master/subjects', { code: `HP${tag}`, name: `Pendidikan Pancasila dan Kewarganegaraan ${tag}`, category: 'Umum' });
  const event = await made('/admin/master/events', {
    name: `Penilaian Akhir Semester Gasal Tahun Pelajaran ${tag}`,
    code: `PAS${tag}`,
    start_date: '2026-06-01T00:00:00+07:00',
    end_date: '2026-06-05T00:00:00+07:00',
  });
  const eventId = event.id;
  await made('/admin/master/sessions', { event_id: eventId, name: 'Sesi 1', start_time: '07:30', end_time: '09:30' });
  await made('/admin/master/rooms', {
    event_id: eventId,
    name: 'Laboratorium Komputer Utama Gedung B',
    code: `LAB-${tag}`,
    capacity: 36,
    display_columns: 6,
    is_active: true,
  });
  const exam = examWithResults({ title: `Ujian Akhir Semester Matematika Peminatan ${tag}` });
  // The running ones show in monitoring without the "all schedules" switch.
  sql(`UPDATE schedules SET end_datetime = now() + interval '2 hours' WHERE id = ${exam.schedule}`);
  return { eventId, exam };
}

// What a phone user would trip over on the current page.
async function layoutProblems(page) {
  return page.evaluate(() => {
    const problems = [];
    const width = window.innerWidth;
    const doc = document.scrollingElement;
    if (doc.scrollWidth > width) problems.push(`the page scrolls sideways (${doc.scrollWidth} > ${width})`);
    const outside = (el) => {
      const r = el.getBoundingClientRect();
      return r.width > 0 && (r.left < -1 || r.right > width + 1);
    };
    for (const tab of document.querySelectorAll('[role="tab"]')) if (outside(tab)) problems.push(`tab "${tab.textContent.trim()}" outside the screen`);
    for (const sel of document.querySelectorAll('main select, main .filter-bar > *'))
      if (outside(sel) && !sel.closest('.dt-scroll, .scroll-x')) problems.push(`filter ${sel.getAttribute('aria-label') || sel.className} outside the screen`);
    // The first row's actions: on screen and the topmost element where they are.
    const actions = document.querySelector('tbody .row-actions');
    if (actions) {
      for (const b of actions.querySelectorAll('button, a')) {
        const r = b.getBoundingClientRect();
        if (r.width === 0) continue;
        if (r.left < 0 || r.right > width) {
          problems.push(`row action "${b.getAttribute('aria-label') || b.title || b.textContent.trim()}" outside the screen`);
          continue;
        }
        const hit = document.elementFromPoint(r.left + r.width / 2, Math.min(r.top + r.height / 2, window.innerHeight - 1));
        if (r.top + r.height / 2 < window.innerHeight && hit && !b.contains(hit))
          problems.push(`row action "${b.getAttribute('aria-label') || b.title}" covered by ${hit.className}`);
      }
    }
    return problems;
  });
}

async function openList(t, p, heading, ready) {
  await t.page.goto(t.url(p));
  await t.page.getByRole('heading', { level: 1, name: heading }).first().waitFor();
  if (ready) await ready(t.page);
  await t.page.waitForLoadState('networkidle').catch(() => {});
}

// Each screen at desktop, then at phone width: screenshots of both, problems
// gathered so one run names every broken screen.
async function checkScreens(t, screens) {
  const { page, assert } = t;
  const found = [];
  for (const s of screens) {
    await page.setViewportSize(DESKTOP);
    await openList(t, s.path, s.heading, s.ready);
    await t.shot(`list-${s.name}-desktop`);
    await page.setViewportSize(PHONE);
    await page.waitForTimeout(350); // the navigation drawer slides away
    if (s.ready) await s.ready(page);
    await t.shot(`list-${s.name}-phone`);
    // The first row as a phone shows it, for a closer look.
    const firstRow = page.locator('main tbody tr').first();
    if (await firstRow.count()) {
      await firstRow.scrollIntoViewIfNeeded();
      await t.shot(`list-${s.name}-phone-row`, { fullPage: false });
    }
    for (const p of await layoutProblems(page)) found.push(`${s.name}: ${p}`);
    if (s.rowAction) {
      // The row's first action really opens what it names.
      const action = page.locator('tbody .row-actions').first().locator('button').first();
      await action.scrollIntoViewIfNeeded();
      await action.click();
      await s.rowAction(page);
    }
  }
  assert.ok(found.length === 0, `layout problems at ${PHONE.width} px:\n  ${found.join('\n  ')}`);
}

// A row with the text: on the first page, or else found through the search box
// of one of the page's tables (other tests fill the lists too).
const hasRow = (text) => async (page) => {
  const row = page.locator('tbody tr', { hasText: text }).first();
  if (
    await row.waitFor({ timeout: 4000 }).then(
      () => true,
      () => false,
    )
  )
    return;
  for (const box of await page.locator('.dt-search input').all()) {
    await box.fill(text);
    if (
      await row.waitFor({ timeout: 4000 }).then(
        () => true,
        () => false,
      )
    )
      return;
    await box.fill('');
  }
  await row.waitFor({ timeout: 1000 });
};
const dialogOpens = async (page) => {
  await page.getByRole('dialog').waitFor();
  await page.keyboard.press('Escape');
  await page.getByRole('dialog').waitFor({ state: 'detached' });
};

export default [
  {
    name: 'people and master lists at phone width',
    needs: ['admin', 'db'],
    async run(t) {
      await staffLogin(t);
      await fixtures(t);
      await checkScreens(t, [
        { name: 'students', path: '/admin/students', heading: 'Data Siswa', ready: hasRow(LONG), rowAction: dialogOpens },
        { name: 'users', path: '/admin/users', heading: 'Manajemen Pengguna', ready: hasRow('admin@sekolah.local') },
        { name: 'classes', path: '/admin/classes', heading: 'Kelas & Jurusan', ready: hasRow('Unggulan'), rowAction: dialogOpens },
        { name: 'subjects', path: '/admin/subjects', heading: 'Mata Pelajaran', ready: hasRow('Pancasila'), rowAction: dialogOpens },
        { name: 'banks', path: '/admin/banks', heading: 'Bank Soal', ready: hasRow('Bank Analisis') },
      ]);
    },
  },
  {
    name: 'exam lists at phone width: schedules, events, rooms, slots',
    needs: ['admin', 'db'],
    async run(t) {
      await staffLogin(t);
      const { eventId, exam } = await fixtures(t);
      const bank = sql(`SELECT bank_id FROM schedule_banks WHERE schedule_id = ${exam.schedule}`);
      await checkScreens(t, [
        { name: 'bank-questions', path: `/admin/banks/${bank}`, heading: `Bank Analisis ${exam.tag}` },
        { name: 'schedules', path: '/admin/schedules', heading: 'Jadwal Ujian', ready: hasRow('Matematika Peminatan') },
        { name: 'events', path: '/admin/events', heading: 'Acara Ujian', ready: hasRow('Gasal'), rowAction: dialogOpens },
        { name: 'event-slots', path: `/admin/events/${eventId}?tab=sesi`, heading: 'Penilaian Akhir', ready: hasRow('Sesi 1'), rowAction: dialogOpens },
        { name: 'event-rooms', path: `/admin/events/${eventId}?tab=ruang`, heading: 'Penilaian Akhir', ready: hasRow('Laboratorium'), rowAction: dialogOpens },
        { name: 'event-allocation', path: `/admin/events/${eventId}?tab=alokasi`, heading: 'Penilaian Akhir' },
      ]);
    },
  },
  {
    name: 'monitoring, analytics, remedial and ledger at phone width',
    needs: ['admin', 'db'],
    async run(t) {
      const { page } = t;
      await staffLogin(t);
      const { exam } = await fixtures(t);
      const s = exam.schedule;
      const participant = hasRow(`Ani ${exam.tag}`);
      await checkScreens(t, [
        { name: 'monitoring-participants', path: `/admin/monitoring?schedule_id=${s}`, heading: 'Monitoring Ujian', ready: participant },
        {
          name: 'monitoring-violations',
          path: `/admin/monitoring?schedule_id=${s}`,
          heading: 'Monitoring Ujian',
          ready: async (p) => {
            await p.getByTestId('tab-violations').click();
            await p.getByTestId('violation-kpi').waitFor();
          },
        },
        {
          name: 'monitoring-score',
          path: `/admin/monitoring?schedule_id=${s}`,
          heading: 'Monitoring Ujian',
          ready: (p) => p.getByTestId('tab-score').click(),
        },
        { name: 'analytics-results', path: `/admin/analytics?schedule=${s}&tab=results`, heading: 'Hasil & Analisis', ready: participant },
        {
          name: 'analytics-items',
          path: `/admin/analytics?schedule=${s}&tab=analysis`,
          heading: 'Hasil & Analisis',
          ready: (p) => p.getByTestId('analysis-export').waitFor(),
        },
        { name: 'analytics-grading', path: `/admin/analytics?schedule=${s}&tab=grading`, heading: 'Hasil & Analisis' },
        { name: 'results', path: `/admin/analytics/results/${s}`, heading: 'Hasil Ujian', ready: participant },
        { name: 'grading-focus', path: `/admin/analytics/schedules/${s}/grading-focus`, heading: 'Koreksi Esai' },
        { name: 'remedial', path: '/admin/remedial', heading: 'Remedial' },
        {
          name: 'ledger',
          path: '/admin/ledger',
          heading: 'Leger Nilai',
          ready: async (p) => {
            if (await p.getByTestId('ledger-row').count()) return;
            await p.getByTestId('ledger-schedule').selectOption(String(s));
            await p.getByTestId('ledger-show').click();
            await p.getByTestId('ledger-row').first().waitFor();
          },
        },
      ]);
      // The ledger's name column stays in view when the matrix scrolls sideways.
      await page.setViewportSize(PHONE);
      await page.getByTestId('ledger-table').evaluate((table) => (table.parentElement.scrollLeft = table.parentElement.scrollWidth));
      const name = page.getByTestId('ledger-row').first().locator('td').nth(2);
      const box = await name.boundingBox();
      t.assert.ok(box && box.x >= 0 && box.x < PHONE.width / 2, `the name column stays in view: ${JSON.stringify(box)}`);
      await t.shot('list-ledger-scrolled-phone');
    },
  },
  {
    name: 'letterhead sample names the telephone once',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      await page.goto(t.url('/admin/institution'));
      await page.getByTestId('letterhead-preview').waitFor();
      const preview = page.getByTestId('letterhead-preview');
      for (const [contact, line] of [
        ['Telp. (021) 1234567', 'Telp. (021) 1234567'],
        ['(022) 7654321', 'Telp. (022) 7654321'],
      ]) {
        await page.getByLabel('Telepon / Kontak').fill(contact);
        await page.getByRole('button', { name: 'Contoh bawaan' }).click();
        await page.getByRole('dialog').getByRole('button', { name: 'Ganti' }).click();
        await preview.getByText(line).waitFor();
        const text = await preview.innerText();
        assert.ok(!/Telp\.\s*Telp\./.test(text), `the sample prints the label twice: ${text}`);
      }
      await t.shot('letterhead-sample');
    },
  },
];
