// Staff login, the staff shell and the end of a staff session.
import { failUntilHeld } from './loginFailures.mjs';

const STAFF_KEYS = ['admin_token', 'admin_user', 'admin_permissions'];

async function staffLogin(t) {
  await t.page.goto(t.url('/admin/login'));
  await t.page.locator('input[name=email]').fill(t.env.adminEmail);
  await t.page.locator('input[name=password]').fill(t.env.adminPassword);
  await t.page.getByRole('button', { name: 'Masuk', exact: true }).click();
  await t.waitForPath('/admin/dashboard');
  await t.page.getByTestId('staff-welcome').waitFor();
}

/** Base64url without padding. */
function b64url(s) {
  return Buffer.from(s).toString('base64').replace(/=+$/, '').replace(/\+/g, '-').replace(/\//g, '_');
}

export default [
  {
    name: 'staff login lands on /admin/dashboard with the keys stored',
    needs: ['admin'],
    async run(t) {
      await staffLogin(t);
      const s = await t.storage();
      t.assert.ok(s.admin_token && s.admin_token.split('.').length === 3, 'admin_token is a token');
      const user = JSON.parse(s.admin_user || 'null');
      t.assert.equal(user?.email, t.env.adminEmail, 'admin_user.email');
      for (const k of ['id', 'name', 'role']) t.assert.ok(k in user, `admin_user.${k}`);
      if (user.role === 'admin') t.assert.ok(!('admin_permissions' in s), 'no admin_permissions for an administrator');
      else t.assert.ok(typeof JSON.parse(s.admin_permissions) === 'object', 'admin_permissions holds the role map');
      const welcome = await t.page.getByTestId('staff-welcome').innerText();
      t.assert.ok(welcome.includes(user.name), `greeting names the user: ${welcome}`);
      await t.page.evaluate(() => document.fonts.ready);
      await t.shot('admin-dashboard');

      // A logged-in user who opens the login page goes on to the dashboard.
      await t.page.goto(t.url('/admin/login'));
      await t.waitForPath('/admin/dashboard');
      await t.page.goto(t.url('/admin'));
      await t.waitForPath('/admin/dashboard');
    },
  },
  {
    name: 'the theme switch is remembered in cbt_theme',
    needs: ['admin'],
    async run(t) {
      await staffLogin(t);
      await t.page.getByTestId('theme-toggle').click();
      t.assert.equal((await t.storage()).cbt_theme, 'dark', 'cbt_theme');
      await t.page.reload();
      await t.page.getByTestId('staff-welcome').waitFor();
      t.assert.equal(await t.page.evaluate(() => document.documentElement.dataset.theme), 'dark', 'theme after reload');
      await t.shot('admin-dashboard-dark');
      await t.page.setViewportSize({ width: 390, height: 844 });
      await t.shot('admin-dashboard-dark-phone');
      await t.page.getByTestId('theme-toggle').click();
      t.assert.equal((await t.storage()).cbt_theme, 'light', 'cbt_theme');
      await t.page.getByRole('button', { name: 'Buka menu' }).click();
      await t.page.waitForTimeout(300); // drawer slide-in, for the screenshot only
      await t.shot('admin-drawer-phone');
    },
  },
  {
    name: "a wrong password shows the screen's message and stores nothing",
    needs: ['admin'],
    async run(t) {
      await t.page.goto(t.url('/admin/login'));
      await t.page.locator('input[name=email]').fill(t.env.adminEmail);
      await t.page.locator('input[name=password]').fill(`${t.env.adminPassword}-salah`);
      await t.page.getByRole('button', { name: 'Masuk', exact: true }).click();
      const text = await t.page.getByTestId('login-error').innerText();
      t.assert.ok(text.includes('Email atau kata sandi salah'), `message: ${text}`);
      t.assert.ok(!text.includes('invalid'), 'the server text is not shown');
      t.assert.equal(t.path(), '/admin/login', 'stays on the login');
      const s = await t.storage();
      for (const k of STAFF_KEYS) t.assert.ok(!(k in s), `${k} not stored`);
      await t.shot('admin-login-failed');
    },
  },
  {
    name: 'a login held by the throttle shows the server sentence with the wait',
    async run(t) {
      // An address of no account: the five failures count against it alone.
      const email = `terkunci.${Date.now().toString(36)}@sekolah.local`;
      await failUntilHeld(t, '/api/auth/admin/login', (i) => ({ email, password: `salah-${i}` }));
      await t.page.goto(t.url('/admin/login'));
      await t.page.locator('input[name=email]').fill(email);
      await t.page.locator('input[name=password]').fill('salah-lagi');
      const answered = t.page.waitForResponse((r) => r.url().endsWith('/api/auth/admin/login'));
      await t.page.getByRole('button', { name: 'Masuk', exact: true }).click();
      t.assert.equal((await answered).status(), 429);
      const text = (await t.page.getByTestId('login-error').innerText()).trim();
      t.assert.ok(/^Terlalu banyak percobaan login yang gagal\. Silakan coba lagi dalam \d+ detik/.test(text), `message: ${text}`);
      await t.shot('admin-login-throttled');
      await t.page.setViewportSize({ width: 390, height: 844 });
      await t.shot('admin-login-throttled-phone');
    },
  },
  {
    name: 'an expired or tampered staff token leads to /admin/login at the next call, student keys kept',
    needs: ['admin'],
    async run(t) {
      await staffLogin(t);
      const good = (await t.storage()).admin_token;
      const [h, p, sig] = good.split('.');
      const expiredClaims = { ...JSON.parse(Buffer.from(p, 'base64').toString()), exp: Math.floor(Date.now() / 1000) - 3600 };
      const cases = {
        'tampered signature': `${h}.${p}.${sig.slice(0, -4)}${sig.slice(-4) === 'AAAA' ? 'BBBB' : 'AAAA'}`,
        'claims changed to an expired time': `${h}.${b64url(JSON.stringify(expiredClaims))}.${sig}`,
        'not a token': 'abc',
      };
      for (const [label, bad] of Object.entries(cases)) {
        if (t.path() !== '/admin/dashboard') await staffLogin(t);
        await t.page.evaluate((token) => {
          localStorage.setItem('admin_token', token);
          localStorage.setItem('student_token', 'student-token-kept');
          localStorage.setItem('student_user', '{"name":"Siswa"}');
        }, bad);
        // Opening the staff area makes its first call with the bad token.
        await t.page.reload();
        await t.waitForPath('/admin/login');
        const s = await t.storage();
        for (const k of STAFF_KEYS) t.assert.ok(!(k in s), `${label}: ${k} removed`);
        t.assert.equal(s.student_token, 'student-token-kept', `${label}: student_token kept`);
        t.assert.equal(s.student_user, '{"name":"Siswa"}', `${label}: student_user kept`);
      }
      await t.shot('admin-session-ended');
    },
  },
  {
    name: 'logout removes the staff keys only',
    needs: ['admin'],
    async run(t) {
      await staffLogin(t);
      await t.page.evaluate(() => localStorage.setItem('student_token', 'keep'));
      await t.page.getByTestId('user-menu').click();
      await t.shot('admin-user-menu', { fullPage: false });
      await t.page.getByTestId('logout').click();
      await t.waitForPath('/admin/login');
      const s = await t.storage();
      for (const k of STAFF_KEYS) t.assert.ok(!(k in s), `${k} removed`);
      t.assert.equal(s.student_token, 'keep', 'student_token kept');
      await t.page.goto(t.url('/admin/dashboard'));
      await t.waitForPath('/admin/login');
    },
  },
];
