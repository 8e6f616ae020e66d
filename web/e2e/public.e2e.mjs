// Screens and start-up without any login.

const DEFAULT_COLOR = '#4338ca';

async function primary(page) {
  return page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--primary').trim());
}

function normalizeHex(v) {
  const m = /^#?([0-9a-f]{6})$/i.exec(String(v || '').trim());
  if (m) return `#${m[1].toLowerCase()}`;
  const s = /^#?([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(String(v || '').trim());
  return s ? `#${s[1]}${s[1]}${s[2]}${s[2]}${s[3]}${s[3]}`.toLowerCase() : '';
}

export default [
  {
    name: '/ opens the student login',
    async run(t) {
      await t.page.goto(t.url('/'));
      await t.waitForPath('/student/login');
      await t.page.getByTestId('student-login-form').waitFor();
      await t.page.evaluate(() => document.fonts.ready);
      await t.shot('student-login');
      await t.page.setViewportSize({ width: 390, height: 844 });
      await t.shot('student-login-phone');
    },
  },
  {
    name: '/admin without a token opens the staff login',
    async run(t) {
      await t.page.goto(t.url('/admin'));
      await t.waitForPath('/admin/login');
      await t.page.getByTestId('admin-login-form').waitFor();
      await t.page.evaluate(() => document.fonts.ready);
      await t.shot('admin-login');
    },
  },
  {
    name: 'unknown and older paths lead on',
    async run(t) {
      for (const [from, to] of [
        ['/tidak/ada', '/student/login'],
        ['/student/nothing', '/student/login'],
        ['/admin/nothing', '/admin/login'], // → /admin/dashboard → no token → login
        ['/admin/master/levels', '/admin/login'],
      ]) {
        await t.page.goto(t.url(from));
        await t.waitForPath(to);
      }
    },
  },
  {
    name: 'the theme colour comes from the public branding record',
    async run(t) {
      const res = await t.page.request.get(t.url('/api/public/branding'));
      t.assert.equal(res.status(), 200, 'GET /api/public/branding');
      const body = await res.json();
      const expected = normalizeHex(body?.data?.primary_color) || DEFAULT_COLOR;
      await t.page.goto(t.url('/student/login'));
      await t.page.getByTestId('student-login-form').waitFor();
      t.assert.equal(await primary(t.page), expected, '--primary');
    },
  },
  {
    name: 'with the settings and branding calls failing the client starts in the default colour',
    async run(t) {
      for (const mode of ['error', 'abort', 'garbage']) {
        await t.page.unrouteAll();
        await t.page.route('**/api/public/{settings,branding}', (route) => {
          if (mode === 'abort') return route.abort('connectionrefused');
          if (mode === 'garbage') return route.fulfill({ status: 200, contentType: 'text/html', body: '<html>proxy page</html>' });
          return route.fulfill({ status: 500, contentType: 'application/json', body: '{"status":"error","message":"db down"}' });
        });
        await t.page.goto(t.url('/student/login'));
        await t.page.getByTestId('student-login-form').waitFor();
        t.assert.equal(await primary(t.page), DEFAULT_COLOR, `--primary (${mode})`);
      }
      await t.shot('student-login-default-colour');
    },
  },
  {
    name: 'a bad colour in the branding record falls back to the default',
    async run(t) {
      await t.page.route('**/api/public/branding', (route) =>
        route.fulfill({ status: 200, contentType: 'application/json', body: '{"status":"success","data":{"primary_color":"javascript:alert(1)"}}' }),
      );
      await t.page.goto(t.url('/admin/login'));
      await t.page.getByTestId('admin-login-form').waitFor();
      t.assert.equal(await primary(t.page), DEFAULT_COLOR, '--primary');
    },
  },
  {
    name: 'server HTML is sanitised and its formulas typeset',
    async run(t) {
      const welcome =
        '<h3>Selamat datang</h3><p>Luas lingkaran $\\pi r^2$ dan \\[\\frac{a}{b}\\]</p>' +
        '<p><img src="banks/1/media/gambar.png" onerror="window.__xss=1"><script>window.__xss=2</script>' +
        '<a href="javascript:window.__xss=3">tautan</a></p>';
      await t.page.route('**/api/public/settings', (route) =>
        route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ status: 'success', data: { cbt_welcome_text: welcome } }) }),
      );
      // The dashboard's own calls answer as for a student without exams, so the made-up token stands.
      await t.page.route('**/api/student/dashboard/**', (route) => {
        const type = new URL(route.request().url()).pathname.split('/').pop();
        const data = type === 'profile' ? { id: 1, name: 'Peserta Uji' } : type === 'grades' ? {} : null;
        return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ status: 'success', data }) });
      });
      await t.page.goto(t.url('/student/login'));
      await t.page.evaluate(() => {
        localStorage.setItem('student_token', 'uji');
        localStorage.setItem('student_user', JSON.stringify({ id: 1, name: 'Peserta Uji', nis: '1', participant_group: 'X IPA 1' }));
      });
      await t.page.goto(t.url('/student/dashboard'));
      await t.page.locator('.rich-content mjx-container').first().waitFor();
      t.assert.equal(await t.page.locator('.rich-content mjx-container').count(), 2, 'formulas typeset');
      t.assert.equal(await t.page.locator('.rich-content mjx-container svg').count(), 2, 'as SVG');
      t.assert.equal(await t.page.evaluate(() => window.__xss), undefined, 'no script ran');
      t.assert.equal(await t.page.locator('.rich-content img').getAttribute('src'), '/uploads/banks/1/media/gambar.png', 'media path');
      t.assert.equal(await t.page.locator('.rich-content img').getAttribute('onerror'), null, 'handler dropped');
      t.assert.equal(await t.page.locator('.rich-content a').getAttribute('href'), null, 'javascript: link dropped');
      await t.shot('student-dashboard-formulas');
    },
  },
  {
    name: 'the client files are served',
    async run(t) {
      for (const [p, type] of [
        ['/favicon.png', 'image/png'],
        ['/logo.png', 'image/png'],
        ['/logo_white.png', 'image/png'],
        ['/favicon.ico', ''],
        ['/icons.svg', 'image/svg'],
      ]) {
        const res = await t.page.request.get(t.url(p));
        t.assert.equal(res.status(), 200, p);
        if (type) t.assert.ok((res.headers()['content-type'] || '').startsWith(type), `${p} content type ${res.headers()['content-type']}`);
      }
    },
  },
];
