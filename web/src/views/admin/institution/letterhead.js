// The letterhead (kop surat) of the school profile. The server keeps it as the
// JSON text the screen sends and never reads it; this screen reads it
// leniently, so a damaged or partial value still opens in the editor.

export const POSITIONS = Object.freeze([
  { value: 'both', label: 'Logo kiri dan kanan' },
  { value: 'left', label: 'Logo kiri saja' },
  { value: 'right', label: 'Logo kanan saja' },
]);
export const SEPARATORS = Object.freeze([
  { value: 'double', label: 'Garis ganda' },
  { value: 'solid', label: 'Garis tipis' },
  { value: 'thick', label: 'Garis tebal' },
  { value: 'none', label: 'Tanpa garis' },
]);
export const WEIGHTS = Object.freeze([
  { value: 'normal', label: 'Normal', css: 400 },
  { value: 'bold', label: 'Tebal', css: 700 },
  { value: 'extrabold', label: 'Sangat tebal', css: 900 },
]);
export const STYLES = Object.freeze([
  { value: 'normal', label: 'Tegak' },
  { value: 'italic', label: 'Miring' },
]);

const SIZE_MIN = 6;
const SIZE_MAX = 48;
const WIDTH_MIN = 40;
const WIDTH_MAX = 200;

function pick(value, list, fallback) {
  return list.some((o) => o.value === value) ? value : fallback;
}
function clamp(n, lo, hi, fallback) {
  const v = Number(n);
  if (!Number.isFinite(v)) return fallback;
  return Math.min(hi, Math.max(lo, Math.round(v)));
}

export function newLine(text = '', size = 12) {
  return { text, size, weight: 'normal', style: 'normal' };
}

// A contact that already names itself ("Telp. (021) 1234567", "HP 0812…",
// "Email: …") is printed as it stands; a bare number gets the "Telp." label.
function phoneLine(contact) {
  const text = String(contact || '').trim();
  if (!text) return '';
  return /^\p{L}/u.test(text) ? text : `Telp. ${text}`;
}

/** The screen's own letterhead for a profile that has none yet. */
export function defaultLetterhead(profile = {}) {
  const address = [profile.address, profile.city, profile.postal_code]
    .map((s) => String(s || '').trim())
    .filter(Boolean)
    .join(', ');
  const contact = phoneLine(profile.contact);
  return {
    position: 'both',
    width: 80,
    separator: 'double',
    lines: [
      { text: 'PEMERINTAH PROVINSI', size: 12, weight: 'normal', style: 'normal' },
      { text: 'DINAS PENDIDIKAN', size: 13, weight: 'bold', style: 'normal' },
      { text: String(profile.name || 'Nama Sekolah').toUpperCase(), size: 16, weight: 'extrabold', style: 'normal' },
      { text: [address || 'Alamat sekolah', contact].filter(Boolean).join(' · '), size: 10, weight: 'normal', style: 'italic' },
    ],
  };
}

// The letterhead a new server is seeded with: a sample nobody chose, which
// must never head a school's printouts.
const SAMPLE_LINES = Object.freeze(['ZV-Quvela Enterprise', 'Jalan Raya Pendidikan No. 123 Telp. (021) 1234567']);

/** Whether a parsed letterhead is still the seeded sample (its lines as seeded). */
export function isSampleLetterhead(header) {
  const lines = (header?.lines || []).map((l) => String(l.text || '').trim());
  return lines.length === SAMPLE_LINES.length && lines.every((t, i) => t === SAMPLE_LINES[i]);
}

/** A letterhead made of the saved profile alone: the school's name, address and contact. */
export function profileLetterhead(profile = {}) {
  const address = [profile.address, profile.city, profile.postal_code]
    .map((s) => String(s || '').trim())
    .filter(Boolean)
    .join(', ');
  const contact = [phoneLine(profile.contact), String(profile.email || '').trim()].filter(Boolean).join(' · ');
  const lines = [
    {
      text:
        String(profile.name || '')
          .trim()
          .toUpperCase() || 'NAMA SEKOLAH',
      size: 16,
      weight: 'extrabold',
      style: 'normal',
    },
  ];
  if (address) lines.push({ text: address, size: 10, weight: 'normal', style: 'normal' });
  if (contact) lines.push({ text: contact, size: 10, weight: 'normal', style: 'normal' });
  return { position: 'both', width: 80, separator: 'double', lines };
}

/**
 * → { header, fromProfile }: what heads the printouts. The school's own
 * letterhead once it has one; while the stored one is empty or still the
 * seeded sample, the letterhead made of the saved profile (fromProfile true).
 */
export function printLetterhead(profile = {}) {
  const { header, fresh } = parseLetterhead(profile.header, profile);
  if (fresh || isSampleLetterhead(header)) return { header: profileLetterhead(profile), fromProfile: true };
  return { header, fromProfile: false };
}

/**
 * → { header, fresh }: the stored letterhead in a clean form, or the default
 * (fresh true) when the text is empty, "{}", not JSON, or has no lines.
 */
export function parseLetterhead(text, profile = {}) {
  let raw = null;
  if (typeof text === 'string' && text.trim()) {
    try {
      raw = JSON.parse(text);
    } catch {
      raw = null;
    }
  } else if (text && typeof text === 'object') {
    raw = text;
  }
  if (!raw || typeof raw !== 'object' || !Array.isArray(raw.lines) || raw.lines.length === 0) {
    return { header: defaultLetterhead(profile), fresh: true };
  }
  const lines = raw.lines
    .filter((l) => l && typeof l === 'object')
    .map((l) => ({
      text: typeof l.text === 'string' ? l.text : String(l.text ?? ''),
      size: clamp(l.size, SIZE_MIN, SIZE_MAX, 12),
      weight: pick(l.weight, WEIGHTS, 'normal'),
      style: pick(l.style, STYLES, 'normal'),
    }));
  if (lines.length === 0) return { header: defaultLetterhead(profile), fresh: true };
  return {
    header: {
      position: pick(raw.position, POSITIONS, 'both'),
      width: clamp(raw.width, WIDTH_MIN, WIDTH_MAX, 80),
      separator: pick(raw.separator, SEPARATORS, 'double'),
      lines,
    },
    fresh: false,
  };
}

/** The JSON text saved with the profile, members in a fixed order. */
export function serializeLetterhead(h) {
  return JSON.stringify({
    position: h.position,
    width: clamp(h.width, WIDTH_MIN, WIDTH_MAX, 80),
    separator: h.separator,
    lines: h.lines.map((l) => ({ text: l.text, size: clamp(l.size, SIZE_MIN, SIZE_MAX, 12), weight: l.weight, style: l.style })),
  });
}

export function weightCss(weight) {
  return WEIGHTS.find((w) => w.value === weight)?.css ?? 400;
}

export const showsLeftLogo = (position) => position === 'left' || position === 'both';
export const showsRightLogo = (position) => position === 'right' || position === 'both';

/**
 * → { left, right }: the stored paths of the logos a printout draws beside a
 * letterhead of this position, '' for an empty cell. The school logo stands on
 * the right; the left cell takes the agency logo, or the school logo when the
 * letterhead has its logo on the left only. A school without a logo prints
 * none: never the application's own logo.
 */
export function printLogos(profile = {}, position = 'both') {
  const school = String(profile.logo_path || '').trim();
  const agency = String(profile.left_logo_path || '').trim();
  const left = showsLeftLogo(position) ? agency || (position === 'left' ? school : '') : '';
  const right = showsRightLogo(position) ? school : '';
  return { left, right };
}
