// Wrong logins sent from the test's own address until the account has five
// failures within the minute, which holds it for the minute: the client's
// short waits between failures (from the fourth attempt on) are waited out.
export async function failUntilHeld(t, path, body, failures = 5) {
  let failed = 0;
  for (let i = 0; failed < failures && i < failures * 3; i++) {
    const res = await fetch(t.url(path), { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body(i)) });
    if (res.status === 401) {
      failed++;
      continue;
    }
    t.assert.equal(res.status, 429, `attempt ${i + 1}`);
    await new Promise((done) => setTimeout(done, Number(res.headers.get('retry-after') || 1) * 1000 + 100));
  }
  t.assert.equal(failed, failures, 'failures counted');
}
