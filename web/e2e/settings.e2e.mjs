// The settings screen and the privilege grid.

import { staffLogin, apiCall, toastSays, phoneShot } from './people.e2e.mjs';

export default [
  {
    name: 'settings: a changed value is the only key sent and stays after a reload; a bad number is refused',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      const puts = [];
      page.on('request', (r) => {
        if (r.method() === 'PUT' && r.url().endsWith('/api/admin/master/settings')) puts.push(JSON.parse(r.postData() || '{}'));
      });
      await page.goto(t.url('/admin/settings'));
      await page.getByRole('heading', { level: 1, name: 'Pengaturan Aplikasi' }).waitFor();
      await page.evaluate(() => document.fonts.ready);
      await t.shot('admin-settings-text');
      await page.getByRole('tab', { name: /Keamanan/ }).click();
      const life = page.locator('[data-key=cbt_token_life] input');
      const before = await life.inputValue();
      const next = String(Number(before) + 5);

      await life.fill('lima');
      await page.getByTestId('settings-save').click();
      await page.locator('[data-key=cbt_token_life]').getByText('Isi dengan bilangan bulat').waitFor();
      assert.equal(puts.length, 0, 'nothing sent while a value is wrong');

      await life.fill(next);
      // A switch turned on and off again is no change.
      const inspect = page.locator('[data-key=cbt_block_inspect] label.switch');
      await inspect.click();
      await inspect.click();
      await t.shot('admin-settings-security');
      await page.getByTestId('settings-save').click();
      await toastSays(t, 'pengaturan berhasil disimpan');
      assert.equal(puts.length, 1, 'one save');
      assert.equal(JSON.stringify(puts[0]), JSON.stringify({ cbt_token_life: next }), 'only the changed key');

      await page.reload();
      await page.getByRole('tab', { name: /Keamanan/ }).click();
      assert.equal(await page.locator('[data-key=cbt_token_life] input').inputValue(), next, 'kept after reload');
      const stored = await apiCall(t, 'GET', '/admin/master/settings');
      assert.equal(stored.body.data.security.find((s) => s.key === 'cbt_token_life').value, next, 'stored');

      await page.getByRole('tab', { name: /Branding/ }).click();
      await t.shot('admin-settings-branding');
      await page.getByRole('tab', { name: /Teks Ujian/ }).click();
      await phoneShot(t, 'admin-settings-phone');
    },
  },
  {
    name: 'privileges: give operators the staff page, see it after a reload, back to the defaults',
    needs: ['admin'],
    async run(t) {
      const { page, assert } = t;
      await staffLogin(t);
      await page.goto(t.url('/admin/privilege'));
      await page.getByTestId('privilege-grid').waitFor();
      const cell = page.locator('input[data-role=operator][data-key=users]');
      assert.equal(await cell.isChecked(), false, 'operators lack users by default');
      assert.equal(await page.locator('input[data-role=operator][data-key=students]').isChecked(), true, 'operators hold students by default');
      await cell.check();
      await t.shot('admin-privilege');
      await page.getByTestId('privilege-save').click();
      await toastSays(t, 'Hak akses berhasil diperbarui');
      await page.reload();
      await page.getByTestId('privilege-grid').waitFor();
      assert.equal(await page.locator('input[data-role=operator][data-key=users]').isChecked(), true, 'kept after reload');
      const maps = await apiCall(t, 'GET', '/admin/master/privilege');
      assert.equal(maps.body.data.operator.users, true, 'stored');

      // Back to the defaults: the stored map is replaced by an empty one.
      const operatorColumn = page.locator('tfoot td').nth(1);
      await operatorColumn.getByRole('button', { name: /Kembalikan/ }).click();
      await page.getByRole('dialog').getByRole('button', { name: 'Kembalikan' }).click();
      await page.locator('input[data-role=operator][data-key=users]:not(:checked)').waitFor();
      await toastSays(t, 'kembali ke bawaan');
      await phoneShot(t, 'admin-privilege-phone');
    },
  },
];
