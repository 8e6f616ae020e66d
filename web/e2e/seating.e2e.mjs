// Exam events: an event with a time slot and rooms (made several at once and
// brought back through the room workbook), a serial seat allocation, the
// exam cards and room layout printouts, and the reset.

import { PNG, RUN, apiCall, dialog, phoneShot, staffLogin, toastSays } from './people.e2e.mjs';
import { quote, sql } from './db.mjs';
import { overflowingElements } from './examFixture.mjs';

// The letterhead a new server is seeded with.
const SAMPLE_LETTERHEAD =
  '{"lines":[{"size":16,"text":"ZV-Quvela Enterprise","style":"normal","weight":"extrabold"},' +
  '{"size":10,"text":"Jalan Raya Pendidikan No. 123 Telp. (021) 1234567","style":"normal","weight":"normal"}],' +
  '"width":80,"position":"left","separator":"double"}';

function rowOf(t, text) {
  return t.page.locator('tbody tr', { hasText: text });
}

export default [
  {
    name: 'events: slots, rooms, workbook import, a serial run, cards and layout, reset',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);

      // Three students of one class, made through the API.
      const level = await apiCall(t, 'POST', '/admin/master/levels', { code: `EV${RUN}`, name: `Tingkat Acara ${RUN}` });
      assert.equal(level.status, 201, 'level created');
      const className = `EV${RUN} A`;
      const group = await apiCall(t, 'POST', '/admin/master/groups', { level_id: level.body.data.id, code: 'A', name: className });
      assert.equal(group.status, 201, 'class created');
      for (const n of [1, 2, 3]) {
        const s = await apiCall(t, 'POST', '/admin/master/students', {
          student_id: `EV${RUN}${n}`,
          name: `Peserta ${RUN} ${n}`,
          password: `kartu-${n}`,
          level_id: level.body.data.id,
          group_id: group.body.data.id,
        });
        assert.equal(s.status, 201, `student ${n} created: ${JSON.stringify(s.body)}`);
      }

      // The event.
      await page.goto(t.url('/admin/events'));
      await page.getByRole('heading', { level: 1, name: 'Acara Ujian' }).waitFor();
      const eventName = `PAS Uji ${RUN}`;
      await page.getByTestId('event-add').click();
      await dialog(t).getByLabel('Nama Acara').fill(eventName);
      await dialog(t).getByLabel('Kode Acara').fill(`PAS${RUN}`);
      await dialog(t).getByLabel('Tanggal Mulai').fill('2026-06-01');
      await dialog(t).getByLabel('Tanggal Selesai').fill('2026-06-05');
      await dialog(t).getByRole('button', { name: 'Simpan' }).click();
      await rowOf(t, eventName).waitFor();
      assert.ok((await rowOf(t, eventName).innerText()).includes('1 Juni 2026'), 'the date is kept as picked');
      await t.shot('admin-events');
      await rowOf(t, eventName).getByRole('link', { name: eventName }).click();
      await page.getByRole('heading', { level: 1, name: eventName }).waitFor();
      const eventId = Number(new URL(page.url()).pathname.split('/').pop());

      // A time slot.
      await page.getByTestId('slot-add').click();
      assert.equal(await dialog(t).getByLabel('Nama Sesi').inputValue(), 'Sesi 1', 'suggested slot name');
      await dialog(t).getByLabel('Jam Mulai').fill('07:30');
      await dialog(t).getByLabel('Jam Selesai').fill('09:30');
      await dialog(t).getByRole('button', { name: 'Simpan' }).click();
      await rowOf(t, 'Sesi 1').waitFor();
      assert.ok((await rowOf(t, 'Sesi 1').innerText()).includes('07:30'), 'slot time shown');

      // Rooms: two at once, then the exported workbook imported back.
      await page.getByTestId('tab-ruang').click();
      await page.getByTestId('rooms-bulk').click();
      await dialog(t).getByLabel('Jumlah Ruang').fill('2');
      await dialog(t).getByTestId('rooms-bulk-preview').getByText('Ruang 01 (R-01)').waitFor();
      await dialog(t).getByRole('button', { name: 'Buat 2 Ruang' }).click();
      await rowOf(t, 'R-02').waitFor();
      const exported = await apiCall(t, 'GET', `/admin/master/rooms/export?event_id=${eventId}`);
      assert.equal(exported.status, 200, 'room export');
      assert.ok((exported.headers.get('content-disposition') || '').includes(`Template_Ruang_Ujian_${eventId}.xlsx`), 'export file name');
      await page.getByTestId('rooms-import').click();
      await dialog(t).locator('input[type=file]').setInputFiles({
        name: 'ruang.xlsx',
        mimeType: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
        buffer: exported.body,
      });
      await dialog(t).getByTestId('import-result').waitFor();
      const imported = await dialog(t).getByTestId('import-result').innerText();
      assert.ok(imported.includes('0 ruang baru, 2 diperbarui'), `import counts: ${imported}`);
      await t.shot('admin-event-rooms-import');
      await dialog(t).getByRole('button', { name: 'Selesai' }).click();
      await t.shot('admin-event-rooms');

      // A serial run for the class.
      await page.getByTestId('tab-alokasi').click();
      await page.getByTestId('strategy-serial').check();
      await page.getByTestId(`group-${className}`).check();
      await page.getByTestId('allocation-generate').click();
      await page.getByTestId('allocation-count').getByText('3 siswa dialokasikan.').waitFor();
      await toastSays(t, 'Alokasi tempat duduk berhasil dibuat');
      await page.getByTestId('allocation-row-Ruang 01').waitFor();
      assert.ok((await page.getByTestId('allocation-row-Ruang 01').innerText()).includes('3 / 36'), 'three seats in the first room');
      await t.shot('admin-event-allocation');

      // Printouts.
      await page.goto(t.url(`/admin/print/cards?event_id=${eventId}`));
      await page.getByTestId('print-card').first().waitFor();
      assert.equal(await page.getByTestId('print-card').count(), 3, 'one card per student');
      const card = await page.getByTestId('print-card').first().innerText();
      assert.ok(card.includes(`PAS${RUN}-EV${RUN}1`) && card.includes('kartu-1') && card.includes('Ruang 01'), `card: ${card}`);
      await t.shot('admin-print-cards');
      await page.goto(t.url(`/admin/print/layout?event_id=${eventId}`));
      await page.getByTestId('print-layout').waitFor();
      const layout = await page.getByTestId('print-layout').innerText();
      assert.ok(layout.includes(`Peserta ${RUN} 1`) && !layout.includes('kartu-1'), 'layout names students, no passwords');
      await t.shot('admin-print-layout');

      // The allocation tab with its results fits a phone: nothing scrolls sideways.
      await page.goto(t.url(`/admin/events/${eventId}?tab=alokasi`));
      await page.getByTestId('allocation-total').getByText('(3 siswa)').waitFor();
      await phoneShot(t, 'admin-event-allocation-phone');
      const fit = await page.evaluate(() => ({
        page: document.scrollingElement.scrollWidth,
        panel: document.querySelector('[data-testid="allocation-panel"]').getBoundingClientRect().right,
      }));
      assert.ok(fit.page <= 390 && fit.panel <= 390, `the allocation tab fits 390 px: ${JSON.stringify(fit)} ${(await overflowingElements(page)).join(', ')}`);
      await page.setViewportSize({ width: 1366, height: 768 });

      // Reset, after a confirmation.
      await page.getByTestId('allocation-reset').click();
      await page.getByRole('dialog').getByRole('button', { name: 'Hapus alokasi' }).click();
      await page.getByTestId('allocation-total').getByText('(0 siswa)').waitFor();
      await phoneShot(t, 'admin-event-phone');
    },
  },
  {
    name: 'printouts: while the letterhead is the seeded sample, the saved profile heads every sheet (desktop and phone)',
    needs: ['admin', 'db'],
    async run(t) {
      const { page, assert } = t;
      const before = sql(`SELECT row_to_json(i)::text FROM (SELECT name, address, contact, header FROM institutions WHERE id = 1) i`);
      sql(`UPDATE institutions SET header = ${quote(SAMPLE_LETTERHEAD)} WHERE id = 1`);
      try {
        await staffLogin(t);
        // The profile page says where its letterhead is used and that the profile stands in for the sample.
        await page.goto(t.url('/admin/institution'));
        await page.getByRole('heading', { level: 1, name: 'Profil Institusi' }).waitFor();
        await page.getByTestId('letterhead-use').waitFor();
        await page.getByTestId('letterhead-from-profile').waitFor();
        const school = `SMK Kop ${RUN}`;
        const street = `Jl. Cetak ${RUN}`;
        await page.getByLabel('Nama Sekolah').fill(school);
        await page.getByLabel('Alamat', { exact: true }).fill(street);
        await page.getByLabel('Telepon / Kontak').fill('(0262) 233445');
        const preview = await page.getByTestId('letterhead-preview').innerText();
        assert.ok(preview.includes(school.toUpperCase()) && preview.includes(street), `preview follows the profile: ${preview}`);
        await page.getByTestId('institution-save').click();
        await toastSays(t, 'Profil institusi berhasil disimpan');
        assert.equal(
          sql('SELECT header FROM institutions WHERE id = 1'),
          SAMPLE_LETTERHEAD,
          'the untouched sample is kept, so printouts keep following the profile',
        );

        // A seat plan of two students.
        const level = await apiCall(t, 'POST', '/admin/master/levels', { code: `KP${RUN}`, name: `Tingkat Kop ${RUN}` });
        const group = await apiCall(t, 'POST', '/admin/master/groups', { level_id: level.body.data.id, code: 'A', name: `KP${RUN} A` });
        for (const n of [1, 2]) {
          const s = await apiCall(t, 'POST', '/admin/master/students', {
            student_id: `KP${RUN}${n}`,
            name: `Peserta Kop ${RUN} ${n}`,
            password: `kop-sandi-${n}`,
            level_id: level.body.data.id,
            group_id: group.body.data.id,
          });
          assert.equal(s.status, 201, `student ${n}: ${JSON.stringify(s.body)}`);
        }
        const event = sql(
          `INSERT INTO exam_events (name, code, start_date, end_date, is_active, created_at, updated_at)
           VALUES (${quote(`PAS Kop ${RUN}`)}, ${quote(`KOP${RUN}`)}, '2026-06-01', '2026-06-05', true, now(), now()) RETURNING id`,
        );
        sql(
          `INSERT INTO event_sessions (event_id, name, start_time, end_time, is_active, created_at, updated_at) VALUES (${event}, 'Sesi 1', '07:30', '09:30', true, now(), now())`,
        );
        sql(
          `INSERT INTO rooms (event_id, name, code, capacity, display_columns, is_active, created_at, updated_at) VALUES (${event}, 'Ruang Kop', 'RK', 30, 5, true, now(), now())`,
        );
        const run = await apiCall(t, 'POST', '/admin/master/room-allocation/generate', {
          event_id: Number(event),
          strategy: 'serial',
          group_ids: [group.body.data.id],
        });
        assert.equal(run.status, 200, `allocation: ${JSON.stringify(run.body)}`);

        const headed = async (type, what) => {
          await page.goto(t.url(`/admin/print/${type}?event_id=${event}`));
          const kop = page.getByTestId('print-letterhead').first();
          await kop.waitFor();
          const text = await kop.innerText();
          assert.ok(text.includes(school.toUpperCase()) && text.includes(street) && text.includes('Telp. (0262) 233445'), `${what}: ${text}`);
          assert.ok(!text.includes('Quvela Enterprise') && !text.includes('Jalan Raya Pendidikan'), `${what}: no sample letterhead`);
        };
        for (const type of ['cards', 'labels', 'attendance', 'report', 'layout']) await headed(type, type);
        await t.shot('admin-print-report-profile-letterhead');
        await page.setViewportSize({ width: 390, height: 844 });
        await headed('cards', 'cards on a phone');
        await phoneShot(t, 'admin-print-cards-profile-letterhead-phone');
      } finally {
        const b = JSON.parse(before);
        sql(
          `UPDATE institutions SET name = ${quote(b.name)}, address = ${quote(b.address ?? '')}, contact = ${quote(b.contact ?? '')}, header = ${quote(b.header ?? '')} WHERE id = 1`,
        );
      }
    },
  },
  {
    name: "printouts: the school's logo or none at phone and tablet width; each room's Berita Acara names its own numbers",
    needs: ['admin', 'db'],
    async run(t) {
      const { page, assert } = t;
      const before = sql(`SELECT row_to_json(i)::text FROM (SELECT logo_path, left_logo_path, header FROM institutions WHERE id = 1) i`);
      // No school logo, no letterhead of the school's own: the profile heads the sheets.
      sql(`UPDATE institutions SET logo_path = '', left_logo_path = '', header = '{}' WHERE id = 1`);
      try {
        await staffLogin(t);
        // Two classes whose names do not follow their codes, seated class by
        // class in rooms of three: each room holds numbers that interleave
        // with the other room's.
        const level = await apiCall(t, 'POST', '/admin/master/levels', { code: `BA${RUN}`, name: `Tingkat BA ${RUN}` });
        const classes = [];
        for (const code of ['A', 'B']) {
          const g = await apiCall(t, 'POST', '/admin/master/groups', { level_id: level.body.data.id, code, name: `BA${RUN} ${code}` });
          classes.push(g.body.data.id);
        }
        const people = [
          ['Ani', 3, 0],
          ['Budi', 1, 0],
          ['Citra', 5, 0],
          ['Dedi', 2, 1],
          ['Eka', 6, 1],
          ['Fani', 4, 1],
        ];
        for (const [name, n, cls] of people) {
          const s = await apiCall(t, 'POST', '/admin/master/students', {
            student_id: `BA${RUN}-${String(n).padStart(3, '0')}`,
            name: `${name} ${RUN}`,
            password: `acara-${n}`,
            level_id: level.body.data.id,
            group_id: classes[cls],
          });
          assert.equal(s.status, 201, `student ${name}: ${JSON.stringify(s.body)}`);
        }
        const event = sql(
          `INSERT INTO exam_events (name, code, start_date, end_date, is_active, created_at, updated_at)
           VALUES (${quote(`PAS BA ${RUN}`)}, 'BA', '2026-06-01', '2026-06-05', true, now(), now()) RETURNING id`,
        );
        sql(
          `INSERT INTO event_sessions (event_id, name, start_time, end_time, is_active, created_at, updated_at) VALUES (${event}, 'Sesi 1', '07:30', '09:30', true, now(), now())`,
        );
        for (const room of ['Lab Satu', 'Lab Dua'])
          sql(
            `INSERT INTO rooms (event_id, name, code, capacity, display_columns, is_active, created_at, updated_at) VALUES (${event}, ${quote(room)}, ${quote(room)}, 3, 3, true, now(), now())`,
          );
        const run = await apiCall(t, 'POST', '/admin/master/room-allocation/generate', { event_id: Number(event), strategy: 'serial', group_ids: classes });
        assert.equal(run.status, 200, `allocation: ${JSON.stringify(run.body)}`);
        const seated = {};
        for (const line of sql(
          `SELECT r.name || '|' || a.exam_number FROM exam_allocations a JOIN rooms r ON r.id = a.room_id WHERE a.event_id = ${event} ORDER BY a.exam_number`,
        ).split('\n')) {
          const [room, number] = line.split('|');
          (seated[room] ||= []).push(number);
        }
        assert.equal(Object.keys(seated).length, 2, `two rooms used: ${JSON.stringify(seated)}`);

        // The numbers a report names: ranges spelled out against the event's numbers.
        const all = Object.values(seated).flat().sort();
        const named = (text) =>
          text.split(', ').flatMap((part) => {
            const [lo, hi] = part.split(' s.d. ');
            return hi ? all.filter((n) => n >= lo && n <= hi) : [lo];
          });
        // The printouts are read at a phone's and a tablet's width.
        const printWidths = [
          [390, 844, 'phone'],
          [768, 1024, 'tablet'],
        ];
        const logos = () =>
          page.evaluate(() => ({
            letterheads: document.querySelectorAll('[data-testid="print-letterhead"]').length,
            images: [...document.querySelectorAll('[data-testid="print-letterhead"] img')].map((i) => i.getAttribute('src')),
            productLogo: [...document.querySelectorAll('img')].some((i) => /\/logo(_white)?\.png$/.test(new URL(i.src).pathname)),
          }));

        for (const [width, height, label] of printWidths) {
          await page.setViewportSize({ width, height });
          // Without a school logo: empty logo cells, never the application's logo.
          for (const type of ['cards', 'attendance', 'report']) {
            await page.goto(t.url(`/admin/print/${type}?event_id=${event}`));
            await page.getByTestId('print-letterhead').first().waitFor();
            const seen = await logos();
            assert.ok(seen.letterheads > 0 && seen.images.length === 0 && !seen.productLogo, `${type} at ${label} width, no logo: ${JSON.stringify(seen)}`);
          }
          // Each room's report names exactly its own participants.
          const reports = page.getByTestId('report-numbers');
          assert.equal(await reports.count(), 2, 'one report per room');
          const byRoom = {};
          for (let i = 0; i < 2; i++) {
            const sheet = page.locator('section.report').nth(i);
            const roomName = (await sheet.locator('p strong').nth(1).innerText()).trim();
            const numbers = named(await reports.nth(i).innerText());
            byRoom[roomName] = numbers;
            assert.ok(seated[roomName], `${label}: a room of the plan: ${roomName}`);
            assert.equal(await sheet.getByTestId('report-count').innerText(), String(numbers.length), `${label}: the count matches the numbers named`);
          }
          const [first, second] = Object.values(byRoom);
          const same = (a, b, message) => assert.equal(JSON.stringify(a), JSON.stringify(b), message);
          same(
            first.filter((n) => second.includes(n)),
            [],
            `${label}: no number named by both rooms: ${JSON.stringify(byRoom)}`,
          );
          same([...first, ...second].sort(), all, `${label}: every participant named once`);
          for (const room of Object.keys(seated)) same([...byRoom[room]].sort(), seated[room], `${label}: ${room} names its own numbers`);
          await t.shot(`admin-print-report-numbers-${label}`);
        }

        // With a school logo: it heads every sheet, on the right of the letterhead.
        const form = new FormData();
        const profile = (await apiCall(t, 'GET', '/admin/master/institution')).body.data;
        for (const k of ['name', 'npsn', 'address', 'city', 'postal_code', 'contact', 'email', 'website', 'leader_title', 'leader_name', 'leader_nip'])
          form.append(k, profile[k] ?? '');
        form.append('header', '{}');
        form.append('logo', new Blob([PNG], { type: 'image/png' }), 'logo-sekolah.png');
        const token = (await t.storage()).admin_token;
        const saved = await fetch(t.url('/api/admin/master/institution'), { method: 'PUT', headers: { Authorization: `Bearer ${token}` }, body: form });
        assert.equal(saved.status, 200, `logo saved: ${await saved.text()}`);
        const logo = sql('SELECT logo_path FROM institutions WHERE id = 1');
        for (const [width, height, label] of printWidths) {
          await page.setViewportSize({ width, height });
          for (const type of ['cards', 'attendance', 'report']) {
            await page.goto(t.url(`/admin/print/${type}?event_id=${event}`));
            await page.getByTestId('print-logo-right').first().waitFor();
            const seen = await logos();
            assert.ok(
              seen.images.length === seen.letterheads && seen.images.every((src) => src.endsWith(logo)) && !seen.productLogo,
              `${type} at ${label} width, the school's logo: ${JSON.stringify(seen)}`,
            );
            const loaded = await page
              .getByTestId('print-logo-right')
              .first()
              .evaluate((img) => img.complete && img.naturalWidth > 0);
            assert.ok(loaded, `${type} at ${label}: the logo loads`);
          }
          await t.shot(`admin-print-report-logo-${label}`);
        }
      } finally {
        const b = JSON.parse(before);
        sql(
          `UPDATE institutions SET logo_path = ${quote(b.logo_path ?? '')}, left_logo_path = ${quote(b.left_logo_path ?? '')}, header = ${quote(b.header ?? '')} WHERE id = 1`,
        );
      }
    },
  },
];
