import { describe, expect, test } from 'vitest';
import { DEFAULT_BRANDING, brandingChanges, brandingErrors, brandingFrom, footerText, imageProblem, logoFor } from './branding.js';

describe('branding record', () => {
  test('missing and empty texts take the defaults; only true hides the badge', () => {
    const r = brandingFrom({ brand_name: 'SMK Bina', brand_tagline: '  ', hide_badge: 'true', school_name: 'SMK' });
    expect(r.brand_name).toBe('SMK Bina');
    expect(r.brand_tagline).toBe(DEFAULT_BRANDING.brand_tagline);
    expect(r.logo_url).toBe('/logo.png');
    expect(r.hide_badge).toBe(false);
    expect(r.school_name).toBe('SMK');
    expect(brandingFrom({ hide_badge: true }).hide_badge).toBe(true);
    expect(brandingFrom(null)).toEqual({ ...DEFAULT_BRANDING });
  });

  test.each([
    ['nothing uploaded', {}, '/logo.png', '/logo_white.png'],
    ['only the main logo', { logo_url: '/uploads/branding/logo_1.png' }, '/uploads/branding/logo_1.png', '/uploads/branding/logo_1.png'],
    ['only the white logo', { logo_white_url: '/uploads/branding/logo_white_2.png' }, '/logo.png', '/uploads/branding/logo_white_2.png'],
    [
      'both',
      { logo_url: '/uploads/branding/logo_1.png', logo_white_url: '/uploads/branding/logo_white_2.png' },
      '/uploads/branding/logo_1.png',
      '/uploads/branding/logo_white_2.png',
    ],
  ])('logos on light and dark backgrounds: %s', (_name, record, light, dark) => {
    expect(logoFor(record, false)).toBe(light);
    expect(logoFor(record, true)).toBe(dark);
  });

  test('footer year', () => {
    expect(footerText('© {year} Sekolah, {year}', 2031)).toBe('© 2031 Sekolah, 2031');
    expect(footerText(undefined, 2031)).toBe('');
  });
});

describe('branding form', () => {
  const stored = brandingFrom({ brand_name: 'Lama', primary_color: '#0284c7' });

  test.each([
    ['a colour name', { primary_color: 'blue' }, { primary_color: 'Warna utama harus berupa kode warna #rgb atau #rrggbb' }],
    ['a short colour with blanks', { secondary_color: ' #0a7 ' }, {}],
    ['five digits', { secondary_color: '#12345' }, { secondary_color: 'Warna sekunder harus berupa kode warna #rgb atau #rrggbb' }],
    ['a long name (characters, not bytes)', { brand_name: 'é'.repeat(101) }, { brand_name: 'Nama brand maksimal 100 karakter' }],
    ['a name of 100 characters', { brand_name: 'é'.repeat(100) }, {}],
    ['empty texts are not checked', { brand_name: '', primary_color: '' }, {}],
  ])('%s', (_name, form, expected) => {
    expect(brandingErrors(form)).toEqual(expected);
  });

  test('only changed, non-empty texts and a changed badge are sent', () => {
    const form = { ...stored, brand_name: 'Baru', brand_tagline: '', primary_color: ' #0284C7 ', hide_badge: true };
    expect(brandingChanges(stored, form)).toEqual({ brand_name: 'Baru', primary_color: '#0284C7', hide_badge: 'true' });
    expect(brandingChanges(stored, { ...stored })).toEqual({});
  });

  test.each([
    [{ name: 'logo.png', type: 'image/png', size: 10 }, ''],
    [{ name: 'favicon.ico', type: '', size: 10 }, ''],
    [{ name: 'logo.svg', type: 'image/svg+xml', size: 10 }, 'Format gambar tidak didukung (png, jpg, jpeg, webp, gif, ico)'],
    [{ name: 'logo.png', type: 'image/png', size: 6 * 1024 * 1024 }, 'Ukuran gambar maksimal 5 MB.'],
  ])('picture %o', (file, expected) => {
    expect(imageProblem(file)).toBe(expected);
  });
});
