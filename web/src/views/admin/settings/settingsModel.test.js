import { describe, expect, test } from 'vitest';
import { orderGroups, isOn, switchText, checkValue, normalizeValue, changedValues, settingLabel, settingTabs } from './settingsModel.js';

describe('changedValues', () => {
  const originals = { cbt_token_life: '15', cbt_block_inspect: '1', app_brand_name: 'ZV-Quvela', cbt_welcome_text: '<h3>Halo</h3>' };

  test('sends only the keys whose text changed', () => {
    const current = { ...originals, cbt_token_life: '20', app_brand_name: 'SMA Negeri 1' };
    expect(changedValues(originals, current)).toEqual({ cbt_token_life: '20', app_brand_name: 'SMA Negeri 1' });
  });

  test('a value changed and changed back is not sent', () => {
    const once = switchText(false, originals.cbt_block_inspect);
    const back = switchText(true, originals.cbt_block_inspect);
    expect(once).toBe('0');
    expect(changedValues(originals, { ...originals, cbt_block_inspect: back })).toEqual({});
  });

  test('keys the screen did not load are never sent', () => {
    expect(changedValues(originals, { ...originals, cbt_active_token: 'ABCDEF' })).toEqual({});
  });

  test('an emptied text counts as a change', () => {
    expect(changedValues(originals, { ...originals, cbt_welcome_text: '' })).toEqual({ cbt_welcome_text: '' });
  });
});

describe('switches', () => {
  test.each([
    ['1', true],
    ['true', true],
    ['TRUE', true],
    ['0', false],
    ['false', false],
    ['', false],
    ['yes', false],
  ])('isOn(%j) is %s', (v, on) => expect(isOn(v)).toBe(on));

  test.each([
    [true, '0', '1'],
    [false, '1', '0'],
    [true, 'false', 'true'],
    [false, 'true', 'false'],
    [true, '', '1'],
  ])('switchText(%s) keeps the form of %j', (on, original, out) => expect(switchText(on, original)).toBe(out));
});

describe('checkValue', () => {
  test.each([
    ['integer', '15', ''],
    ['integer', ' 0 ', ''],
    ['integer', '1.5', 'bilangan bulat'],
    ['integer', '', 'bilangan bulat'],
    ['integer', '-3', 'negatif'],
    ['color', '#0284c7', ''],
    ['color', '#abc', ''],
    ['color', '0284c7', 'HEX'],
    ['color', '#12345g', 'HEX'],
    ['string', '', ''],
    ['editor', '<p>x</p>', ''],
    // The runner's own numbers: what it cannot apply is refused here too.
    ['integer', '0', '5 sampai 3600', 'cbt_sync_interval'],
    ['integer', '4', '5 sampai 3600', 'cbt_sync_interval'],
    ['integer', '5', '', 'cbt_sync_interval'],
    ['integer', '3601', '5 sampai 3600', 'cbt_sync_interval'],
    ['integer', '0', '', 'cbt_max_audio_plays'],
    ['integer', '0', '', 'cbt_blur_limit'],
  ])('%s %j', (type, value, part, key) => {
    const msg = checkValue(type, value, key);
    if (part) expect(msg).toContain(part);
    else expect(msg).toBe('');
  });

  test('numbers and colours are stored without blanks, texts as typed', () => {
    expect(normalizeValue('integer', ' 30 ')).toBe('30');
    expect(normalizeValue('string', ' Nama ')).toBe(' Nama ');
  });
});

describe('orderGroups', () => {
  test('known groups in the screen order, unknown ones after them by name, empty groups dropped', () => {
    const tabs = orderGroups({
      zeta: [{ key: 'z' }],
      branding: [{ key: 'app_brand_name' }],
      security: [{ key: 'cbt_token_life' }],
      general: [{ key: 'x' }],
      ai_limits: [{ key: 'y' }],
      copilot: [],
    });
    expect(tabs.map((t) => t.id)).toEqual(['security', 'branding', 'general', 'ai_limits', 'zeta']);
    expect(tabs.find((t) => t.id === 'ai_limits').label).toBe('Ai Limits');
    expect(tabs.find((t) => t.id === 'general').label).toBe('Umum');
  });
});

describe('settingLabel', () => {
  test.each([
    ['the stored label', { key: 'cbt_token_life', label: 'Masa Berlaku Token (Menit)' }, 'Masa Berlaku Token (Menit)'],
    ['the screen name of a key stored without label', { key: 'ai_share_to_teachers', label: '' }, 'Bagikan Layanan AI ke Guru'],
    ['the screen name when the label is blank', { key: 'cbt_block_mobile', label: '  ' }, 'Blokir Perangkat HP/Tablet'],
    ['the words of an unknown key', { key: 'cbt_enable_token' }, 'Aktifkan token'],
    ['a name for an empty key', { key: '' }, 'Pengaturan tanpa nama'],
  ])('%s', (_name, setting, expected) => {
    expect(settingLabel(setting)).toBe(expected);
  });

  test('no label is the raw key', () => {
    for (const key of ['cbt_enable_token', 'app_something_new', 'ai_allow_teacher_custom_keys']) expect(settingLabel({ key })).not.toBe(key);
  });
});

describe('settingTabs', () => {
  const tab = (id) => ({ id, settings: [{ key: `${id}_x` }] });
  test.each([
    [
      'branding groups give way to one panel where the first stood',
      ['text', 'security', 'appearance', 'branding', 'copilot', 'ai'],
      ['text', 'security', 'branding', 'ai', 'seb', 'server'],
    ],
    ['no branding group: the panel comes after the others', ['text', 'general'], ['text', 'general', 'branding', 'seb', 'server']],
    ['nothing stored', [], ['branding', 'seb', 'server']],
  ])('%s', (_name, groups, expected) => {
    const tabs = settingTabs(groups.map(tab));
    expect(tabs.map((t) => t.id)).toEqual(expected);
    expect(tabs.filter((t) => t.panel).map((t) => t.id)).toEqual(['branding', 'seb', 'server']);
  });

  test('the backup panel is an administrator tab, last', () => {
    expect(settingTabs([tab('text')], { admin: true }).map((t) => t.id)).toEqual(['text', 'branding', 'seb', 'server', 'backup']);
  });
});
