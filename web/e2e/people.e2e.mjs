// People and classes screens: classes, subjects, students, staff accounts,
// the institution profile and the own-profile dialog. Each test creates its
// own records (names carry a run mark, so a test can run twice against the
// same database) and checks one refusal the server words.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

export const RUN = Date.now().toString(36).slice(-5).toUpperCase();

// A 1×1 PNG.
export const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkaPhfDwAEtgG+3kSwHAAAAABJRU5ErkJggg==', 'base64');

export async function staffLogin(t) {
  await t.page.goto(t.url('/admin/login'));
  await submitStaffLogin(t, t.env.adminEmail, t.env.adminPassword);
}

/** Signs in another staff account, after clearing the stored session. */
export async function staffLoginAs(t, email, password) {
  await t.page.goto(t.url('/admin/login'));
  await t.page.evaluate(() => localStorage.clear());
  await t.page.reload();
  await submitStaffLogin(t, email, password);
}

async function submitStaffLogin(t, email, password) {
  await t.page.locator('input[name=email]').fill(email);
  await t.page.locator('input[name=password]').fill(password);
  await t.page.getByRole('button', { name: 'Masuk', exact: true }).click();
  await t.waitForPath('/admin/dashboard');
  await t.page.getByTestId('staff-welcome').waitFor();
}

/** A call to the API with the staff token of the page, from the test itself. */
export async function apiCall(t, method, apiPath, body) {
  const token = (await t.storage()).admin_token;
  const res = await fetch(t.url(`/api${apiPath}`), {
    method,
    headers: { Authorization: `Bearer ${token}`, ...(body ? { 'Content-Type': 'application/json' } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  const type = res.headers.get('content-type') || '';
  return { status: res.status, headers: res.headers, body: type.includes('json') ? await res.json() : Buffer.from(await res.arrayBuffer()) };
}

/** A screenshot at phone size, after the navigation drawer has slid away. */
export async function phoneShot(t, name) {
  await t.page.setViewportSize({ width: 390, height: 844 });
  await t.page.waitForTimeout(350); // drawer transition, for the screenshot only
  await t.shot(name);
}

export function dialog(t) {
  return t.page.getByRole('dialog');
}

/**
 * The page said `text` in a toast (waits for it; each toast counts once). The
 * run records every toast as it appears (t.toasts), so one already gone
 * counts: the check never races the toast's few seconds on screen. Wait for
 * the state the action leaves first (a row, a stored value): that stays.
 */
export async function toastSays(t, text, { timeout = 30_000 } = {}) {
  await until(
    () => t.takeToast(text),
    () => `a toast saying "${text}" (shown: ${JSON.stringify(t.toasts())})`,
    { timeout },
  );
}

/**
 * Waits until `check` (sync or async) returns a true value, asking every
 * 100 ms; fails after `timeout` naming `what`. Resolves with that value.
 */
export async function until(check, what, { timeout = 30_000 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out after ${timeout / 1000} s waiting for ${typeof what === 'function' ? what() : what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function openPage(t, p, heading) {
  await t.page.goto(t.url(p));
  await t.page.getByRole('heading', { level: 1, name: heading }).waitFor();
}

function rowOf(t, text) {
  return t.page.locator('tbody tr', { hasText: text });
}

/** A ZIP made with Python's standard library (no npm package needed). */
export function makeZip(entries) {
  const dir = mkdtempSync(path.join(tmpdir(), 'zv-zip-'));
  try {
    const out = path.join(dir, 'photos.zip');
    const spec = path.join(dir, 'spec.json');
    writeFileSync(spec, JSON.stringify(entries.map(([name, data]) => [name, Buffer.from(data).toString('base64')])));
    execFileSync('/usr/bin/python3', [
      '-c',
      'import json,sys,zipfile,base64\nz=zipfile.ZipFile(sys.argv[2],"w")\nfor n,d in json.load(open(sys.argv[1])): z.writestr(n, base64.b64decode(d))\nz.close()',
      spec,
      out,
    ]);
    return readFileSync(out);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/**
 * A workbook's sample row (the one under the "Username*" heading) repeated
 * at the end with another username and the required column headed
 * `blank` + "*" left empty (a row the import refuses).
 */
function withRefusedRow(workbook, username, blank) {
  const dir = mkdtempSync(path.join(tmpdir(), 'zv-xlsx-'));
  try {
    const src = path.join(dir, 'in.xlsx');
    const out = path.join(dir, 'out.xlsx');
    writeFileSync(src, workbook);
    execFileSync('/usr/bin/python3', [
      '-c',
      `import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
for ws in wb.worksheets:
    heads = {str(c.value).strip(): c for row in ws.iter_rows() for c in row if isinstance(c.value, str)}
    if sys.argv[4] + '*' in heads and 'Username*' in heads:
        break
hr = heads['Username*'].row
new = ws.max_row + 1
for c in ws[hr + 1]:
    ws.cell(row=new, column=c.column, value=c.value)
ws.cell(row=new, column=heads['Username*'].column, value=sys.argv[3])
ws.cell(row=new, column=heads[sys.argv[4] + '*'].column).value = None
wb.save(sys.argv[2])`,
      src,
      out,
      username,
      blank,
    ]);
    return readFileSync(out);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export default [
  {
    name: 'classes: create a level and a class, see them listed, a level in use is refused',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      await openPage(t, '/admin/classes?tab=tingkat', 'Kelas & Jurusan');
      const levelCode = `E${RUN}`;
      await page.getByRole('button', { name: 'Tambah Tingkat' }).click();
      await dialog(t)
        .getByLabel(/^Kode\*?$/)
        .fill(levelCode);
      await dialog(t)
        .getByLabel(/^Nama\*?$/)
        .fill(`Kelas Uji ${RUN}`);
      await dialog(t).getByRole('button', { name: 'Simpan' }).click();
      await rowOf(t, levelCode).waitFor();

      // An empty form is refused by the screen before anything is sent.
      await page.getByRole('button', { name: 'Tambah Tingkat' }).click();
      await dialog(t).getByRole('button', { name: 'Simpan' }).click();
      await dialog(t).getByText('Kode wajib diisi.').waitFor();
      await dialog(t).getByRole('button', { name: 'Batal' }).click();

      // A second level with the same code: the server's sentence, under the code field.
      await page.getByRole('button', { name: 'Tambah Tingkat' }).click();
      await dialog(t)
        .getByLabel(/^Kode\*?$/)
        .fill(levelCode);
      await dialog(t)
        .getByLabel(/^Nama\*?$/)
        .fill('Duplikat');
      await dialog(t).getByRole('button', { name: 'Simpan' }).click();
      await dialog(t).getByText('Kode unik ini sudah digunakan oleh data lain').waitFor();
      await t.shot('admin-classes-duplicate');
      await dialog(t).getByRole('button', { name: 'Batal' }).click();

      await page.getByTestId('tab-kelas').click();
      await page.getByRole('button', { name: 'Tambah Kelas' }).click();
      await dialog(t)
        .getByLabel('Tingkat')
        .selectOption({ label: `Kelas Uji ${RUN} (${levelCode})` });
      await dialog(t).getByLabel('Kode / Label Kelas').fill('7');
      assert.equal(await dialog(t).getByLabel('Nama Kelas').inputValue(), `${levelCode} 7`, 'suggested class name');
      await dialog(t).getByRole('button', { name: 'Simpan' }).click();
      await rowOf(t, `${levelCode} 7`).waitFor();
      await t.shot('admin-classes');

      await page.getByTestId('tab-tingkat').click();
      await rowOf(t, levelCode)
        .getByRole('button', { name: /^Hapus/ })
        .click();
      await page.getByRole('dialog').getByRole('button', { name: 'Hapus', exact: true }).click();
      const refusal = await page.getByTestId('refusal').innerText();
      assert.ok(refusal.includes('Tingkat tidak dapat dihapus karena masih terhubung dengan data Kelas/Rombel'), `refusal: ${refusal}`);
      await rowOf(t, levelCode).waitFor();
      await t.shot('admin-classes-refusal');
      await phoneShot(t, 'admin-classes-phone');
    },
  },
  {
    name: 'subjects: create one with a normalised code, a duplicate is refused, the template imports',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      await openPage(t, '/admin/subjects', 'Mata Pelajaran');
      const code = `uji ${RUN.toLowerCase()}`;
      const stored = `UJI${RUN}`;
      await page.getByRole('button', { name: 'Tambah Mapel' }).click();
      await dialog(t)
        .getByLabel(/^Kode\*?$/)
        .fill(code);
      await dialog(t).getByText(`Disimpan sebagai ${stored}`).waitFor();
      await dialog(t).getByLabel('Nama Mata Pelajaran').fill(`Mapel Uji ${RUN}`);
      await dialog(t).getByLabel('Kategori').selectOption('Peminatan');
      await dialog(t).getByRole('button', { name: 'Simpan' }).click();
      await dialog(t).waitFor({ state: 'hidden' });
      // Other tests add subjects too: the new one need not be on the first page.
      await page.locator('.dt-search input').first().fill(stored);
      await rowOf(t, stored).waitFor();
      assert.ok((await rowOf(t, stored).innerText()).includes('Peminatan'), 'category shown');

      await page.getByRole('button', { name: 'Tambah Mapel' }).click();
      await dialog(t)
        .getByLabel(/^Kode\*?$/)
        .fill(stored);
      await dialog(t).getByLabel('Nama Mata Pelajaran').fill('Duplikat');
      await dialog(t).getByRole('button', { name: 'Simpan' }).click();
      await dialog(t).getByText('Kode unik ini sudah digunakan oleh data lain').waitFor();
      await dialog(t).getByRole('button', { name: 'Batal' }).click();
      await t.shot('admin-subjects');

      const template = await apiCall(t, 'GET', '/admin/master/subjects/template');
      assert.equal(template.status, 200, 'template download');
      assert.ok(/filename=/.test(template.headers.get('content-disposition') || ''), 'template has a file name');
      await page.getByTestId('subjects-import').click();
      await dialog(t)
        .locator('input[type=file]')
        .setInputFiles({ name: 'Template_Mapel.xlsx', mimeType: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', buffer: template.body });
      await dialog(t).getByTestId('import-result').waitFor();
      const result = await dialog(t).getByTestId('import-result').innerText();
      assert.ok(result.includes('Mata Pelajaran berhasil diimpor'), `import message: ${result}`);
      await t.shot('admin-subjects-import');
    },
  },
  {
    name: 'students: create one, find it, a taken username is refused, import and photo archive report counts',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      // A class to place the student in.
      const level = await apiCall(t, 'POST', '/admin/master/levels', { code: `S${RUN}`, name: `Tingkat Siswa ${RUN}` });
      assert.equal(level.status, 201, 'level created');
      const group = await apiCall(t, 'POST', '/admin/master/groups', { level_id: level.body.data.id, code: 'A', name: `S${RUN} A` });
      assert.equal(group.status, 201, 'class created');

      await openPage(t, '/admin/students', 'Data Siswa');
      const nis = `NIS${RUN}`;
      await page.getByRole('button', { name: 'Tambah Siswa' }).click();
      const form = page.getByTestId('student-form');
      await form.getByLabel('NIS / Username').fill(nis);
      await form.getByLabel('Password').fill('kartu-123');
      await form.getByLabel('Nama Lengkap').fill(`Siswa Uji ${RUN}`);
      await form.getByLabel('Kelas / Rombel').selectOption({ label: `S${RUN} A` });
      assert.equal(await form.getByLabel('Tingkat').inputValue(), String(level.body.data.id), 'the class brings its level');
      await form.getByLabel('Agama').selectOption('Islam');
      await form.getByTestId('student-photo').setInputFiles({ name: 'foto.png', mimeType: 'image/png', buffer: PNG });
      await t.shot('admin-student-form');
      await page.getByTestId('student-save').click();
      await page.getByPlaceholder('Cari nama atau NIS/username…').fill(nis);
      await rowOf(t, nis).waitFor();
      await toastSays(t, 'Siswa berhasil ditambahkan');
      const row = await rowOf(t, nis).innerText();
      assert.ok(row.includes('kartu-123'), `clear password listed: ${row}`);
      assert.ok(row.includes(`S${RUN} A`), 'class listed');
      assert.ok((await rowOf(t, nis).locator('img').count()) === 1, 'photo shown');
      await t.shot('admin-students');

      await page.getByRole('button', { name: 'Tambah Siswa' }).click();
      await form.getByLabel('NIS / Username').fill(nis);
      // The server's one password rule, told in the form before anything is sent.
      await form.getByLabel('Password').fill('1234');
      await form.getByLabel('Nama Lengkap').fill('Duplikat');
      await form.getByLabel('Kelas / Rombel').selectOption({ label: `S${RUN} A` });
      await page.getByTestId('student-save').click();
      await form.getByText('Password minimal 6 karakter (terisi 4).').waitFor();
      await form.getByLabel('Password').fill('kartu-456');
      await page.getByTestId('student-save').click();
      const dup = await page
        .getByText(/sudah (terdaftar|digunakan)/)
        .first()
        .innerText();
      assert.ok(dup.length > 0, 'duplicate refused');
      await t.shot('admin-student-duplicate');
      await dialog(t).getByRole('button', { name: 'Batal' }).click();

      // Import the server's template: one sample row comes back as taken.
      const template = await apiCall(t, 'GET', '/admin/master/students/template');
      assert.equal(template.status, 200, 'template download');
      await page.getByTestId('students-import').click();
      const imp = page.getByTestId('students-import-dialog');
      await imp.locator('input[type=file]').setInputFiles({
        name: 'Template_Import_Siswa.xlsx',
        mimeType: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
        buffer: template.body,
      });
      await imp.getByTestId('import-result').waitFor();
      const impText = await imp.getByTestId('import-result').innerText();
      assert.ok(impText.includes('Import data siswa berhasil'), `import message: ${impText}`);
      assert.equal(await imp.getByTestId('outcome-taken').count(), 1, 'import outcome shown');
      assert.equal(await imp.getByTestId('outcome-taken').innerText(), '1', 'rows taken');
      assert.equal(await imp.getByTestId('import-attention').count(), 0, 'nothing refused: a plain success');
      await t.shot('admin-students-import');
      await page.getByRole('dialog').getByRole('button', { name: 'Selesai' }).click();

      // The same with a row the import refuses: the headline counts it, never a green success.
      await page.getByTestId('students-import').click();
      await imp.locator('input[type=file]').setInputFiles({
        name: 'Siswa_Sebagian.xlsx',
        mimeType: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
        buffer: withRefusedRow(template.body, `TANPANAMA${RUN}`, 'Nama Lengkap'),
      });
      await imp.getByTestId('import-result').waitFor();
      assert.equal(
        (await imp.getByTestId('import-attention').innerText()).trim(),
        'Sebagian diimpor: 1 baris diterima, 1 baris ditolak. Alasannya tercantum di bawah.',
        'partial headline',
      );
      assert.equal(await imp.getByTestId('import-success').count(), 0, 'no success headline');
      assert.ok((await imp.getByTestId('import-result').innerText()).includes('Kolom wajib belum diisi: Nama Lengkap'), 'the reason is listed');
      await t.shot('admin-students-import-refused');
      await phoneShot(t, 'admin-students-import-refused-phone');
      await page.setViewportSize({ width: 1366, height: 768 });
      await page.getByRole('dialog').getByRole('button', { name: 'Selesai' }).click();

      // A photo archive: one photo for our student, one for nobody, one text file.
      const zip = makeZip([
        [`kelas/${nis}.PNG`, PNG],
        [`TIDAKADA${RUN}.png`, PNG],
        ['catatan.txt', Buffer.from('bukan foto')],
      ]);
      await page.getByTestId('students-photos').click();
      const zd = page.getByTestId('students-zip-dialog');
      await zd.locator('input[type=file]').setInputFiles({ name: 'foto.zip', mimeType: 'application/zip', buffer: zip });
      await zd.getByTestId('import-result').waitFor();
      assert.equal(await zd.getByTestId('outcome-taken').count(), 1, 'photo outcome shown');
      assert.equal(await zd.getByTestId('outcome-taken').innerText(), '1', 'photos linked');
      // Refused files: the headline counts them as a warning, never a green success.
      const refusedFiles = (await zd.getByTestId('outcome-refused').innerText()).trim();
      assert.ok(Number(refusedFiles) > 0, `files refused: ${refusedFiles}`);
      assert.equal(
        (await zd.getByTestId('import-attention').innerText()).trim(),
        `Sebagian diimpor: 1 berkas diterima, ${refusedFiles} berkas ditolak. Alasannya tercantum di bawah.`,
        'partial headline',
      );
      assert.equal(await zd.getByTestId('import-success').count(), 0, 'no success headline');
      await t.shot('admin-students-zip');
      await page.getByRole('dialog').getByRole('button', { name: 'Selesai' }).click();

      await phoneShot(t, 'admin-students-phone');
    },
  },
  {
    name: 'students: the list at phone and tablet width shows each religion whole and names the default room',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      const level = await apiCall(t, 'POST', '/admin/master/levels', { code: `LS${RUN}`, name: `Tingkat Lebar ${RUN}` });
      const group = await apiCall(t, 'POST', '/admin/master/groups', { level_id: level.body.data.id, code: 'A', name: `XII IPA Unggulan ${RUN}` });
      const made = [
        [`LS${RUN}1`, 'Khonghucu', 'R01'],
        [`LS${RUN}2`, 'Islam', ''],
        [`LS${RUN}3`, 'Katolik', 'Laboratorium Komputer 1'],
      ];
      for (const [code, religion, room] of made) {
        const res = await apiCall(t, 'POST', '/admin/master/students', {
          student_id: code,
          name: `Muhammad Rizky Pratama Wijayakusuma ${code}`,
          password: `lebar-${code}`,
          level_id: level.body.data.id,
          group_id: group.body.data.id,
          religion,
          room_name: room,
        });
        assert.equal(res.status, 201, `student ${code}: ${JSON.stringify(res.body)}`);
      }

      for (const [width, height, label] of [
        [768, 1024, 'tablet'],
        [1024, 768, 'tablet-landscape'],
        [390, 844, 'phone'],
      ]) {
        await page.setViewportSize({ width, height });
        await openPage(t, '/admin/students', 'Data Siswa');
        await page.getByPlaceholder('Cari nama atau NIS/username…').fill(`LS${RUN}`);
        await rowOf(t, `LS${RUN}3`).waitFor();
        await page.waitForTimeout(350); // the navigation drawer slides away
        for (const [code, religion, room] of made) {
          const row = rowOf(t, code);
          // The religion is seen whole: not cut by its cell, nor hidden under
          // another column or beyond the table's visible part.
          const cell = row.locator('td[data-label="Agama"]');
          await cell.evaluate((td) => td.scrollIntoView({ block: 'center' }));
          const seen = await cell.evaluate((td) => {
            const range = document.createRange();
            range.selectNodeContents(td);
            const text = range.getBoundingClientRect();
            const box = td.getBoundingClientRect();
            const scroller = td.closest('.dt-scroll').getBoundingClientRect();
            const hit = document.elementFromPoint(text.left + text.width / 2, text.top + text.height / 2);
            return {
              text: td.innerText.trim(),
              inCell: text.left >= box.left - 0.5 && text.right <= box.right + 0.5,
              inView: text.left >= Math.max(0, scroller.left) - 0.5 && text.right <= Math.min(window.innerWidth, scroller.right) + 0.5,
              lines: Math.round(text.height / parseFloat(getComputedStyle(td).lineHeight || '20')),
              onTop: Boolean(hit && td.contains(hit)),
              hit: hit ? `${hit.tagName}.${hit.className}` : '',
            };
          });
          assert.ok(
            seen.text === religion && seen.inCell && seen.inView && seen.onTop,
            `${label} (${width} px), ${code}: the religion "${religion}" whole and in view: ${JSON.stringify(seen)}`,
          );
          // The workbook's room is named as the default one.
          const placement = await row.locator('[data-testid="student-default-room"]').innerText();
          assert.equal(placement, room ? `${room} (bawaan)` : 'Tanpa ruang bawaan', `${label}: default room of ${code}`);
        }
        assert.ok((await page.getByTestId('students-room-note').innerText()).includes('denah tempat duduk'), 'the list says where the default room counts');
        const header = await page.evaluate(() => [...document.querySelectorAll('thead th')].map((th) => th.innerText.trim()).join('|'));
        if (width > 640) assert.ok(header.toUpperCase().includes('SESI / RUANG BAWAAN'), `${label}: the placement column named as the default: ${header}`);
        await t.shot(`admin-students-list-${label}`);
      }
    },
  },
  {
    name: 'users: create an operator with classes, switch it off, bulk delete with the conflict dialog',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      const groups = await apiCall(t, 'GET', '/admin/master/groups');
      const firstGroup = groups.body.data[0];
      assert.ok(firstGroup, 'a class exists');

      await openPage(t, '/admin/users', 'Manajemen Pengguna');
      const email = `operator.${RUN.toLowerCase()}@sekolah.local`;
      await page.getByRole('button', { name: 'Tambah Pengguna' }).click();
      const form = page.getByTestId('user-form');
      await form.getByLabel('Nama Lengkap').fill(`Operator ${RUN}`);
      await form.getByLabel('Email').fill(email);
      await form.getByLabel('Peran').selectOption('operator');
      await form.getByLabel(/^Password\*?$/).fill('operator-123');
      await form.locator('.chip', { hasText: firstGroup.name }).first().click();
      await t.shot('admin-user-form');
      await page.getByTestId('user-save').click();
      await page.getByRole('tab', { name: /Operator/ }).click();
      await rowOf(t, email).waitFor();
      await toastSays(t, 'Pengguna berhasil ditambahkan');
      assert.ok((await rowOf(t, email).innerText()).includes(firstGroup.name), 'class listed');

      // The same e-mail again: the server's sentence.
      await page.getByRole('button', { name: 'Tambah Pengguna' }).click();
      await form.getByLabel('Nama Lengkap').fill('Duplikat');
      await form.getByLabel('Email').fill(email);
      await form.getByLabel(/^Password\*?$/).fill('x');
      await page.getByTestId('user-save').click();
      await page.getByText('Alamat email ini sudah terdaftar').first().waitFor();
      await dialog(t).getByRole('button', { name: 'Batal' }).click();

      await rowOf(t, email).locator('label.switch').click();
      const list = await until(async () => {
        const users = await apiCall(t, 'GET', '/admin/users');
        return users.body.data.find((u) => u.email === email)?.is_active === false && users;
      }, 'the user stored inactive');
      await toastSays(t, 'dinonaktifkan');
      await t.shot('admin-users');

      // Bulk delete: the server's conflict answer opens the dialog; forcing
      // sends the conflicting ids with the chosen transfer account.
      const me = JSON.parse((await t.storage()).admin_user);
      const sent = [];
      await page.route('**/api/admin/users/bulk-delete', async (route) => {
        const body = JSON.parse(route.request().postData() || '{}');
        sent.push(body);
        const opUser = list.body.data.find((u) => u.email === email);
        const data = body.force
          ? {
              deleted_count: 1,
              skipped_count: 0,
              skipped_self: false,
              has_conflicts: false,
              conflicts: [],
              message: 'Berhasil menghapus 1 pengguna secara aman.',
            }
          : {
              deleted_count: 0,
              skipped_count: 1,
              skipped_self: false,
              has_conflicts: true,
              conflicts: [{ user_id: opUser.id, name: opUser.name, role: 'operator', email, bank_count: 2, schedule_count: 1 }],
              message: '0 pengguna berhasil dihapus. 1 pengguna memiliki data terhubung dan memerlukan konfirmasi lanjutan.',
            };
        await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ status: 'success', message: data.message, data }) });
      });
      await rowOf(t, email).getByRole('checkbox', { name: 'Pilih baris' }).check();
      await page.getByTestId('users-bulk-delete').click();
      await page.getByRole('dialog').getByRole('button', { name: 'Hapus terpilih' }).click();
      const conflict = page.getByTestId('conflict-dialog');
      await conflict.waitFor();
      assert.ok((await page.getByTestId('conflict-message').innerText()).includes('memerlukan konfirmasi lanjutan'), 'server message shown');
      assert.ok(await page.getByTestId('force-delete').isDisabled(), 'banks need a transfer account');
      await page.getByTestId('transfer-target').selectOption(String(me.id));
      await t.shot('admin-users-conflict');
      await page.getByTestId('force-delete').click();
      await conflict.waitFor({ state: 'detached' });
      await toastSays(t, 'Berhasil menghapus 1 pengguna secara aman.');
      assert.equal(sent.length, 2, 'two calls');
      assert.equal(sent[1].force, true, 'forced');
      assert.equal(sent[1].transfer_to_user_id, me.id, 'transfer account sent');
      await page.unroute('**/api/admin/users/bulk-delete');

      // Import the server's template: counts come back.
      const template = await apiCall(t, 'GET', '/admin/users/template');
      assert.equal(template.status, 200, 'template download');
      await page.getByTestId('users-import').click();
      const imp = page.getByTestId('users-import-dialog');
      await imp.locator('input[type=file]').setInputFiles({
        name: 'Template_Pengguna.xlsx',
        mimeType: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
        buffer: template.body,
      });
      await imp.getByTestId('import-result').waitFor();
      // The template's sample row carries the published sample password: refused,
      // and the headline says nothing was imported (never a green success).
      assert.equal(await imp.getByTestId('outcome-refused').innerText(), '1', 'sample row refused');
      assert.equal(
        (await imp.getByTestId('import-attention').innerText()).trim(),
        'Tidak ada baris yang diimpor: 1 baris ditolak. Alasannya tercantum di bawah.',
        'nothing-imported headline',
      );
      assert.equal(await imp.getByTestId('import-success').count(), 0, 'no success headline');
      await t.shot('admin-users-import');
    },
  },
  {
    name: 'institution: save the profile with a logo and a letterhead line, a non-image is refused',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      await openPage(t, '/admin/institution', 'Profil Institusi');
      const name = `SMA Uji ${RUN}`;
      await page.getByLabel('Nama Sekolah').fill(name);
      await page.getByLabel('Kota / Kabupaten').fill('Bandung');
      await page.getByTestId('lh-line-0').fill(`KOP ${RUN}`);
      await page.getByTestId('lh-position').selectOption('both');
      await page.getByTestId('image-logo').locator('input[type=file]').setInputFiles({ name: 'logo.png', mimeType: 'image/png', buffer: PNG });
      await page.getByTestId('institution-save').click();
      await toastSays(t, 'Profil institusi berhasil disimpan');

      await page.reload();
      await page.getByRole('heading', { level: 1, name: 'Profil Institusi' }).waitFor();
      assert.equal(await page.getByLabel('Nama Sekolah').inputValue(), name, 'name kept');
      assert.ok((await page.getByTestId('letterhead-preview').innerText()).includes(`KOP ${RUN}`), 'letterhead kept');
      await page.getByTestId('letterhead-preview').locator('img[alt="Logo sekolah"]').waitFor();
      const stored = await apiCall(t, 'GET', '/admin/master/institution');
      assert.ok(stored.body.data.logo_path.startsWith('/uploads/images/institutions/logo_'), `logo path: ${stored.body.data.logo_path}`);
      assert.equal(JSON.parse(stored.body.data.header).lines[0].text, `KOP ${RUN}`, 'letterhead stored as JSON text');
      await t.shot('admin-institution');

      // A text file named like a picture: the server refuses it and keeps the logo.
      await page
        .getByTestId('image-signature')
        .locator('input[type=file]')
        .setInputFiles({ name: 'ttd.png', mimeType: 'image/png', buffer: Buffer.from('bukan gambar') });
      await page.getByTestId('institution-save').click();
      const err = await page.getByTestId('form-error').innerText();
      assert.ok(err.includes('Format file tidak didukung'), `refusal: ${err}`);
      await t.shot('admin-institution-refusal');

      await page.getByLabel('Nama Sekolah').fill('');
      await page.getByTestId('institution-save').click();
      await page.getByText('Nama sekolah wajib diisi.').waitFor();
      await phoneShot(t, 'admin-institution-phone');
    },
  },
  {
    name: 'profile dialog: rename oneself, a wrong current password is refused',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      const before = JSON.parse((await t.storage()).admin_user);
      await page.getByTestId('user-menu').click();
      await page.getByTestId('open-profile').click();
      const d = page.getByTestId('profile-dialog');
      await d.waitFor();
      const newName = `${before.name.replace(/ \(uji .*\)$/, '')} (uji ${RUN})`;
      await d.getByLabel('Nama').fill(newName);
      await page.getByTestId('profile-save').click();
      await until(async () => JSON.parse((await t.storage()).admin_user).name === newName, 'the stored user renamed');
      await toastSays(t, 'Profil berhasil diperbarui');
      assert.ok((await page.getByTestId('user-menu').innerText()).includes(newName), 'shell shows the new name');

      await d.getByTestId('profile-avatar').setInputFiles({ name: 'saya.png', mimeType: 'image/png', buffer: PNG });
      await page.getByTestId('user-menu').locator('img').waitFor();
      await toastSays(t, 'Foto profil berhasil diperbarui');

      await page.getByTestId('profile-tab-password').click();
      await d.getByLabel('Password saat ini').fill('bukan-password-saya');
      await d.getByLabel(/^Password\ baru\*?$/).fill('baru-12345');
      await d.getByLabel('Ulangi password baru').fill('baru-12345');
      await page.getByTestId('password-save').click();
      await d.getByText('password saat ini tidak sesuai').waitFor();
      await t.shot('admin-profile-dialog', { fullPage: false });
    },
  },
  {
    name: 'a teacher sees only the menus of its role and still edits its own profile',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      const email = `guru.${RUN.toLowerCase()}@sekolah.local`;
      const made = await apiCall(t, 'POST', '/admin/users', { name: `Guru ${RUN}`, email, role: 'guru', password: 'guru-rahasia-1' });
      assert.equal(made.status, 201, 'teacher created');
      // The staff list needs the administrator's token: kept for the last check.
      const adminToken = (await t.storage()).admin_token;
      await page.evaluate(() => localStorage.clear());

      await page.goto(t.url('/admin/login'));
      await page.locator('input[name=email]').fill(email);
      await page.locator('input[name=password]').fill('guru-rahasia-1');
      await page.getByRole('button', { name: 'Masuk', exact: true }).click();
      await t.waitForPath('/admin/dashboard');
      const nav = await page.getByTestId('staff-nav').innerText();
      for (const hidden of ['Data Siswa', 'Kelas & Jurusan', 'Pengguna', 'Pengaturan', 'Hak Akses'])
        assert.ok(!nav.includes(hidden), `no ${hidden} for a teacher`);
      // A page the role lacks says so in place of its content.
      await page.goto(t.url('/admin/users'));
      await page.getByTestId('no-access').getByText('Anda tidak memiliki hak akses ke halaman ini.').waitFor();
      assert.equal(t.path(), '/admin/users', 'the address stays');
      await page
        .getByTestId('no-access')
        .getByRole('link', { name: /Dasbor/ })
        .click();
      await t.waitForPath('/admin/dashboard');

      await page.getByTestId('user-menu').click();
      await page.getByTestId('open-profile').click();
      await page.getByTestId('profile-dialog').getByLabel('Nama').fill(`Bu Guru ${RUN}`);
      await page.getByTestId('profile-save').click();
      await until(async () => {
        const list = await (await fetch(t.url('/api/admin/users/role/guru'), { headers: { Authorization: `Bearer ${adminToken}` } })).json();
        return list.data.find((u) => u.email === email)?.name === `Bu Guru ${RUN}`;
      }, 'the own name stored');
      await toastSays(t, 'Profil berhasil diperbarui');
      await t.shot('guru-dashboard', { fullPage: false });

      // Wrong current passwords count as failed logins: from the fourth on
      // each waits a moment, and after five within the minute the account is
      // held; the server's wait shows under the current password.
      const d = page.getByTestId('profile-dialog');
      await page.getByTestId('profile-tab-password').click();
      await d.getByLabel(/^Password\ baru\*?$/).fill('guru-baru-1');
      await d.getByLabel('Ulangi password baru').fill('guru-baru-1');
      let wrong = 0;
      for (let i = 0; wrong < 5 && i < 15; i++) {
        await d.getByLabel('Password saat ini').fill(`salah-${i}`);
        const answered = page.waitForResponse((r) => r.request().method() === 'PUT' && r.url().includes('/api/admin/users/'));
        await page.getByTestId('password-save').click();
        const res = await answered;
        if (res.status() === 400) {
          await d.getByText('password saat ini tidak sesuai').waitFor();
          wrong++;
        } else {
          assert.equal(res.status(), 429, `attempt ${i + 1}`);
          await page.waitForTimeout(Number(res.headers()['retry-after'] || 1) * 1000 + 100);
        }
      }
      assert.equal(wrong, 5, 'five wrong current passwords');
      await d.getByLabel('Password saat ini').fill('guru-rahasia-1');
      await page.getByTestId('password-save').click();
      await d.getByText(/^Terlalu banyak percobaan login yang gagal\. Silakan coba lagi dalam \d+ detik\.$/).waitFor();
      const errId = (await d.getByLabel('Password saat ini').getAttribute('aria-describedby')).split(' ')[0];
      const told = await d.locator(`[id="${errId}"]`).innerText();
      assert.ok(told.startsWith('Terlalu banyak percobaan login'), `the wait is told under the current password, got ${told}`);
    },
  },
];
