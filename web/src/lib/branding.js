// The school's branding record as the client reads it, and the rules of the
// branding form (the server checks the same and has the last word).

export const DEFAULT_BRANDING = Object.freeze({
  brand_name: 'ZV-Quvela',
  brand_tagline: 'Platform Asesmen & Ujian Digital Enterprise',
  logo_url: '/logo.png',
  logo_white_url: '/logo_white.png',
  favicon_url: '/favicon.ico',
  login_banner_url: '',
  primary_color: '#0284c7',
  secondary_color: '#4f46e5',
  copilot_name: 'Quvela Copilot',
  copilot_avatar_url: '',
  copilot_greeting: 'Halo! Saya asisten pintar pendamping ujian. Ada yang bisa dibantu?',
  footer_copyright: '© {year} ZV-Quvela. Seluruh hak cipta dilindungi.',
  hide_badge: false,
  school_name: '',
  school_npsn: '',
  school_logo_url: '',
  school_left_logo_url: '',
  school_city: '',
});

/** A record from the server with every field in place: a missing or empty text takes the default. */
export function brandingFrom(record) {
  const r = record && typeof record === 'object' ? record : {};
  const out = {};
  for (const [key, fallback] of Object.entries(DEFAULT_BRANDING)) {
    if (key === 'hide_badge') out[key] = r.hide_badge === true;
    else out[key] = typeof r[key] === 'string' && r[key].trim() ? r[key] : fallback;
  }
  return out;
}

/**
 * The logo for a light or a dark background. On a dark one (the coloured
 * panel of the login page, the dark theme) the white logo serves when the
 * school uploaded one, or when it uploaded no logo at all; a school that
 * uploaded only its main logo sees that logo there too, never the product's.
 */
export function logoFor(record, dark = false) {
  const r = brandingFrom(record);
  if (!dark) return r.logo_url;
  const ownWhite = r.logo_white_url !== DEFAULT_BRANDING.logo_white_url;
  const ownLogo = r.logo_url !== DEFAULT_BRANDING.logo_url;
  return ownWhite || !ownLogo ? r.logo_white_url : r.logo_url;
}

/** The footer as shown: {year} becomes the year. */
export function footerText(text, year = new Date().getFullYear()) {
  return String(text || '').replaceAll('{year}', String(year));
}

// The texts of the form: name, label, longest length (0: a colour).
export const BRANDING_TEXTS = Object.freeze([
  { key: 'brand_name', label: 'Nama brand', max: 100 },
  { key: 'brand_tagline', label: 'Tagline', max: 200 },
  { key: 'primary_color', label: 'Warna utama', max: 0 },
  { key: 'secondary_color', label: 'Warna sekunder', max: 0 },
  { key: 'copilot_name', label: 'Nama asisten', max: 100 },
  { key: 'copilot_greeting', label: 'Sapaan asisten', max: 1000 },
  { key: 'footer_copyright', label: 'Teks footer', max: 300 },
]);

// The pictures of the form: field, the record's address, label, hint.
export const BRANDING_IMAGES = Object.freeze([
  { field: 'logo', url: 'logo_url', label: 'Logo utama', hint: 'Tampil di halaman masuk dan menu staf.' },
  { field: 'logo_white', url: 'logo_white_url', label: 'Logo putih', hint: 'Untuk latar gelap dan mode gelap.' },
  { field: 'favicon', url: 'favicon_url', label: 'Favicon', hint: 'Ikon kecil di tab browser (ico atau png).' },
  { field: 'login_banner', url: 'login_banner_url', label: 'Banner login', hint: 'Latar panel kiri halaman masuk.' },
  { field: 'copilot_avatar', url: 'copilot_avatar_url', label: 'Avatar asisten', hint: 'Gambar asisten AI.' },
]);

export const IMAGE_EXTENSIONS = Object.freeze(['png', 'jpg', 'jpeg', 'webp', 'gif', 'ico']);
export const IMAGE_TYPES = Object.freeze(['image/png', 'image/jpeg', 'image/webp', 'image/gif', 'image/x-icon', 'image/vnd.microsoft.icon']);
export const IMAGE_MAX_MB = 5;

const HEX = /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i;

/** { field: message } of the texts that may not be saved. */
export function brandingErrors(form) {
  const out = {};
  for (const t of BRANDING_TEXTS) {
    const v = String(form?.[t.key] ?? '');
    if (!v) continue;
    if (t.max === 0) {
      if (!HEX.test(v.trim())) out[t.key] = `${t.label} harus berupa kode warna #rgb atau #rrggbb`;
    } else if ([...v].length > t.max) {
      out[t.key] = `${t.label} maksimal ${t.max} karakter`;
    }
  }
  return out;
}

/**
 * The fields to send: each text that differs from the stored record (an
 * emptied text is not sent: the stored one stays), the badge switch when it
 * changed.
 */
export function brandingChanges(stored, form) {
  const out = {};
  for (const t of BRANDING_TEXTS) {
    const v = String(form?.[t.key] ?? '');
    const value = t.max === 0 ? v.trim() : v;
    if (value && value !== String(stored?.[t.key] ?? '')) out[t.key] = value;
  }
  if (Boolean(form?.hide_badge) !== Boolean(stored?.hide_badge)) out.hide_badge = form.hide_badge ? 'true' : 'false';
  return out;
}

/** Whether a chosen file may be sent as a branding picture; '' when it may, else the reason. */
export function imageProblem(file) {
  if (!file) return '';
  const name = String(file.name || '');
  const ext = name.includes('.') ? name.split('.').pop().toLowerCase() : '';
  if (!(IMAGE_TYPES.includes(file.type) || IMAGE_EXTENSIONS.includes(ext)) || ext === 'svg') {
    return 'Format gambar tidak didukung (png, jpg, jpeg, webp, gif, ico)';
  }
  if (file.size > IMAGE_MAX_MB * 1024 * 1024) return `Ukuran gambar maksimal ${IMAGE_MAX_MB} MB.`;
  return '';
}
