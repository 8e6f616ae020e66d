import { chromium } from 'playwright-core';
const base = process.env.ZV_BASE_URL;
const b = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
const p = await b.newPage({ viewport: { width: 390, height: 844 } });
await p.goto(base + '/admin/login');
await p.locator('input[name=email]').fill(process.env.ZV_ADMIN_EMAIL);
await p.locator('input[name=password]').fill(process.env.ZV_ADMIN_PASSWORD);
await p.getByRole('button', { name: 'Masuk', exact: true }).click();
await p.waitForURL(/dashboard/);
await p.goto(base + '/admin/privilege');
await p.getByTestId('privilege-grid').waitFor();
console.log(
  await p.evaluate(() => {
    const out = [];
    const sc = document.querySelector('.grid-scroll');
    out.push(['scroll', sc.clientWidth, sc.scrollWidth]);
    for (const sel of ['thead th', 'tfoot td', 'tfoot th', '.section-row td']) {
      out.push([sel, [...document.querySelectorAll(sel)].slice(0, 3).map((e) => [Math.round(e.getBoundingClientRect().width), e.scrollWidth])]);
    }
    const btn = document.querySelector('.section-toggle');
    out.push(['toggle', getComputedStyle(btn).whiteSpace, btn.getBoundingClientRect().width]);
    const fb = document.querySelector('tfoot td .btn');
    out.push(['footbtn', getComputedStyle(fb).whiteSpace, fb.getBoundingClientRect().width]);
    return JSON.stringify(out);
  }),
);
await b.close();
