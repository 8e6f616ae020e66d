// Student login, dashboard and logout.
import { sql, quote } from './db.mjs';
import { failUntilHeld } from './loginFailures.mjs';

async function studentLogin(t) {
  await t.page.goto(t.url('/student/login'));
  await t.page.locator('input[name=student_id]').fill(t.env.studentCode);
  await t.page.locator('input[name=password]').fill(t.env.studentPassword);
  await t.page.getByRole('button', { name: 'Masuk', exact: true }).click();
  await t.waitForPath('/student/dashboard');
  await t.page.getByTestId('student-profile').waitFor();
}

export default [
  {
    name: 'student login lands on /student/dashboard with the keys stored',
    needs: ['student'],
    async run(t) {
      await studentLogin(t);
      const s = await t.storage();
      t.assert.ok(s.student_token && s.student_token.split('.').length === 3, 'student_token is a token');
      const student = JSON.parse(s.student_user || 'null');
      t.assert.equal(student?.nis, t.env.studentCode, 'student_user.nis');
      t.assert.equal(await t.page.getByTestId('student-name').innerText(), student.name, 'name shown');
      t.assert.equal(await t.page.getByTestId('student-class').innerText(), student.participant_group, 'class shown');
      await t.page.evaluate(() => document.fonts.ready);
      await t.shot('student-dashboard');
      await t.page.setViewportSize({ width: 390, height: 844 });
      await t.shot('student-dashboard-phone');

      await t.page.goto(t.url('/student/login'));
      await t.waitForPath('/student/dashboard');
      await t.page.goto(t.url('/'));
      await t.waitForPath('/student/dashboard');
    },
  },
  {
    name: "a wrong student password shows the screen's message",
    needs: ['student'],
    async run(t) {
      await t.page.goto(t.url('/student/login'));
      await t.page.locator('input[name=student_id]').fill(t.env.studentCode);
      await t.page.locator('input[name=password]').fill(`${t.env.studentPassword}-salah`);
      await t.page.getByRole('button', { name: 'Masuk', exact: true }).click();
      const text = await t.page.getByTestId('login-error').innerText();
      t.assert.ok(text.includes('Nomor peserta atau kata sandi salah'), `message: ${text}`);
      const s = await t.storage();
      t.assert.ok(!('student_token' in s) && !('student_user' in s), 'nothing stored');
      await t.shot('student-login-failed');
    },
  },
  {
    name: 'a student login held by the throttle shows the server sentence with the wait',
    needs: ['db'],
    async run(t) {
      // A student of its own: the five failures hold this account alone.
      const code = `TERKUNCI${Date.now().toString(36).toUpperCase()}`;
      sql(
        `INSERT INTO students (student_id, name, password_hash, password_plain, room_name, session_name) VALUES (${quote(code)}, 'Tertahan', '', 'benar-1', '', '')`,
      );
      await failUntilHeld(t, '/api/auth/student/login', (i) => ({ student_id: code, password: `salah-${i}` }));
      await t.page.goto(t.url('/student/login'));
      await t.page.locator('input[name=student_id]').fill(code);
      await t.page.locator('input[name=password]').fill('salah-lagi');
      await t.page.getByRole('button', { name: 'Masuk', exact: true }).click();
      const text = (await t.page.getByTestId('login-error').innerText()).trim();
      t.assert.ok(/^Terlalu banyak percobaan login yang gagal\. Silakan coba lagi dalam \d+ detik/.test(text), `message: ${text}`);
      await t.page.setViewportSize({ width: 390, height: 844 });
      await t.shot('student-login-throttled-phone');
    },
  },
  {
    name: 'student logout removes the student keys only',
    needs: ['student'],
    async run(t) {
      await studentLogin(t);
      await t.page.evaluate(() => localStorage.setItem('admin_token', 'keep'));
      await t.page.getByTestId('student-logout').click();
      await t.waitForPath('/student/login');
      const s = await t.storage();
      t.assert.ok(!('student_token' in s) && !('student_user' in s), 'student keys removed');
      t.assert.equal(s.admin_token, 'keep', 'admin_token kept');
      await t.page.goto(t.url('/student/dashboard'));
      await t.waitForPath('/student/login');
    },
  },
  {
    name: 'calls carry the token of their side',
    needs: ['student', 'admin'],
    async run(t) {
      await studentLogin(t);
      const studentToken = (await t.storage()).student_token;
      await t.page.goto(t.url('/admin/login'));
      await t.page.locator('input[name=email]').fill(t.env.adminEmail);
      await t.page.locator('input[name=password]').fill(t.env.adminPassword);
      const seen = [];
      t.page.on('request', (r) => {
        if (r.url().includes('/api/')) seen.push({ url: new URL(r.url()).pathname, auth: r.headers().authorization || '' });
      });
      await t.page.getByRole('button', { name: 'Masuk', exact: true }).click();
      await t.waitForPath('/admin/dashboard');
      const staffToken = (await t.storage()).admin_token;
      t.assert.ok(staffToken && staffToken !== studentToken, 'two sessions');
      // Start-up settings call from a student page carries the student token,
      // from a staff page the staff token.
      seen.length = 0;
      await t.page.goto(t.url('/student/dashboard'));
      await t.page.getByTestId('student-profile').waitFor();
      const fromStudent = seen.find((c) => c.url === '/api/public/settings');
      t.assert.equal(fromStudent?.auth, `Bearer ${studentToken}`, 'settings call from a student page');
      seen.length = 0;
      await t.page.goto(t.url('/admin/dashboard'));
      await t.page.getByTestId('staff-welcome').waitFor();
      await t.page.waitForLoadState('networkidle');
      const fromStaff = seen.filter((c) => c.url.startsWith('/api/'));
      t.assert.ok(fromStaff.length > 0, 'staff page made calls');
      for (const c of fromStaff) t.assert.equal(c.auth, `Bearer ${staffToken}`, `${c.url} from a staff page`);
    },
  },
];
