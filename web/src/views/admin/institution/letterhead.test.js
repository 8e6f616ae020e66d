import { describe, expect, test } from 'vitest';
import {
  parseLetterhead,
  serializeLetterhead,
  defaultLetterhead,
  printLetterhead,
  printLogos,
  isSampleLetterhead,
  showsLeftLogo,
  showsRightLogo,
  weightCss,
} from './letterhead.js';

const seeded =
  '{"lines":[{"size":16,"text":"ZV-Quvela Enterprise","style":"normal","weight":"extrabold"},{"size":10,"text":"Jalan Raya Pendidikan No. 123 Telp. (021) 1234567","style":"normal","weight":"normal"}],"width":80,"position":"left","separator":"double"}';

describe('parseLetterhead', () => {
  test('reads a stored letterhead as it is', () => {
    const { header, fresh } = parseLetterhead(seeded);
    expect(fresh).toBe(false);
    expect(header.position).toBe('left');
    expect(header.lines).toHaveLength(2);
    expect(header.lines[0]).toEqual({ text: 'ZV-Quvela Enterprise', size: 16, weight: 'extrabold', style: 'normal' });
  });

  test.each([['{}'], [''], ['not json'], ['{"lines":[]}'], ['{"position":"both"}'], [null], ['[1,2]']])('%j offers the default', (text) => {
    const { header, fresh } = parseLetterhead(text, { name: 'SMA Negeri 1 Contoh', address: 'Jl. Merdeka 1', city: 'Bandung' });
    expect(fresh).toBe(true);
    expect(header).toMatchObject({ position: 'both', width: 80, separator: 'double' });
    expect(header.lines).toHaveLength(4);
    expect(header.lines[2].text).toBe('SMA NEGERI 1 CONTOH');
    expect(header.lines[3].text).toContain('Jl. Merdeka 1, Bandung');
  });

  test('unknown values fall back, sizes and widths stay in range', () => {
    const { header } = parseLetterhead(
      '{"position":"top","width":9000,"separator":"wavy","lines":[{"text":5,"size":"x","weight":"black","style":"oblique"},{"text":"b","size":2}]}',
    );
    expect(header).toMatchObject({ position: 'both', width: 200, separator: 'double' });
    expect(header.lines[0]).toEqual({ text: '5', size: 12, weight: 'normal', style: 'normal' });
    expect(header.lines[1].size).toBe(6);
  });
});

test.each([
  ['Telp. (021) 1234567', 'Jl. Jakarta, Indonesia, Jakarta Tenggara · Telp. (021) 1234567'],
  ['(021) 555', 'Jl. Jakarta, Indonesia, Jakarta Tenggara · Telp. (021) 555'],
  ['0812 3456', 'Jl. Jakarta, Indonesia, Jakarta Tenggara · Telp. 0812 3456'],
  ['HP 0812 3456', 'Jl. Jakarta, Indonesia, Jakarta Tenggara · HP 0812 3456'],
  ['   ', 'Jl. Jakarta, Indonesia, Jakarta Tenggara'],
])('the default address line with contact %j names the telephone once', (contact, line) => {
  const h = defaultLetterhead({ address: 'Jl. Jakarta, Indonesia', city: 'Jakarta Tenggara', contact });
  expect(h.lines[3].text).toBe(line);
});

test('serialize then parse gives the same letterhead', () => {
  const h = defaultLetterhead({ name: 'SMK 2' });
  h.position = 'right';
  h.lines[1].style = 'italic';
  const back = parseLetterhead(serializeLetterhead(h));
  expect(back.fresh).toBe(false);
  expect(back.header).toEqual(h);
  expect(Object.keys(JSON.parse(serializeLetterhead(h)))).toEqual(['position', 'width', 'separator', 'lines']);
});

test.each([
  ['left', true, false],
  ['right', false, true],
  ['both', true, true],
])('position %s: left logo %s, right logo %s', (p, l, r) => {
  expect(showsLeftLogo(p)).toBe(l);
  expect(showsRightLogo(p)).toBe(r);
});

test('weights map to 400, 700, 900', () => {
  expect(['normal', 'bold', 'extrabold'].map(weightCss)).toEqual([400, 700, 900]);
});

describe('printLetterhead', () => {
  const profile = {
    name: 'SMA Negeri 3 Sukamaju',
    address: 'Jl. Pahlawan 7',
    city: 'Garut',
    postal_code: '44151',
    contact: '(0262) 233445',
    email: 'tu@sman3.sch.id',
  };
  const texts = (h) => h.lines.map((l) => l.text);

  test.each([
    ['the seeded sample', seeded],
    ['the sample saved back by the profile page', serializeLetterhead(parseLetterhead(seeded).header)],
    ['nothing stored', '{}'],
    ['an empty text', ''],
  ])('%s: the profile heads the printouts', (_, header) => {
    const { header: h, fromProfile } = printLetterhead({ ...profile, header });
    expect(fromProfile).toBe(true);
    expect(texts(h)).toEqual(['SMA NEGERI 3 SUKAMAJU', 'Jl. Pahlawan 7, Garut, 44151', 'Telp. (0262) 233445 · tu@sman3.sch.id']);
    expect(texts(h).join(' ')).not.toContain('Quvela');
    expect(h.position).toBe('both');
  });

  test('a profile without address or contact prints its name alone', () => {
    expect(texts(printLetterhead({ name: 'MTs Al-Ikhlas', header: seeded }).header)).toEqual(['MTS AL-IKHLAS']);
  });

  test("the school's own letterhead is printed as it stands", () => {
    const own = serializeLetterhead({ ...defaultLetterhead(profile), lines: [{ text: 'YAYASAN PENDIDIKAN', size: 12, weight: 'bold', style: 'normal' }] });
    const { header, fromProfile } = printLetterhead({ ...profile, header: own });
    expect(fromProfile).toBe(false);
    expect(texts(header)).toEqual(['YAYASAN PENDIDIKAN']);
  });

  test("a sample with one line changed is the school's own", () => {
    const h = parseLetterhead(seeded).header;
    expect(isSampleLetterhead(h)).toBe(true);
    h.lines[0].text = 'SMP Tunas Bangsa';
    expect(isSampleLetterhead(h)).toBe(false);
  });
});

describe('printLogos', () => {
  const school = '/uploads/images/institutions/logo_1.png';
  const agency = '/uploads/images/institutions/left_2.png';
  test.each([
    ['no logo at all, both cells', {}, 'both', { left: '', right: '' }],
    ['no logo at all, left only', {}, 'left', { left: '', right: '' }],
    ['no logo at all, right only', {}, 'right', { left: '', right: '' }],
    ['the school logo, both cells', { logo_path: school }, 'both', { left: '', right: school }],
    ['the school logo, left only', { logo_path: school }, 'left', { left: school, right: '' }],
    ['both logos, both cells', { logo_path: school, left_logo_path: agency }, 'both', { left: agency, right: school }],
    ['both logos, right only', { logo_path: school, left_logo_path: agency }, 'right', { left: '', right: school }],
    ['the agency logo alone', { left_logo_path: agency }, 'both', { left: agency, right: '' }],
  ])("%s: the school's own logos or none", (_, profile, position, want) => {
    const got = printLogos(profile, position);
    expect(got).toEqual(want);
    expect(JSON.stringify(got)).not.toContain('/logo.png');
  });
});
