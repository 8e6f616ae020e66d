// What the settings screen needs besides the editors: the tab order and
// titles, how a switch is written back, input checks, and the set of keys that
// really changed (only those are sent, so a save never rewrites values another
// administrator changed meanwhile on another tab of the screen).

export const GROUPS = Object.freeze([
  { id: 'text', label: 'Teks Ujian', icon: 'file', description: 'Teks yang dibaca peserta sebelum dan sesudah ujian.' },
  { id: 'security', label: 'Keamanan', icon: 'shield', description: 'Aturan token, pindah tab, perangkat dan browser peserta.' },
  { id: 'system', label: 'Sistem', icon: 'settings', description: 'Perilaku ujian dan pemantauan.' },
  { id: 'appearance', label: 'Tampilan', icon: 'sun', description: 'Warna aplikasi.' },
  { id: 'branding', label: 'Branding', icon: 'school', description: 'Nama, logo dan teks yang tampil di aplikasi.' },
  { id: 'copilot', label: 'Asisten AI', icon: 'sparkles', description: 'Nama, avatar dan sapaan asisten AI.' },
  { id: 'general', label: 'Umum', icon: 'layers', description: 'Pengaturan lain.' },
]);

const KNOWN = new Map(GROUPS.map((g, i) => [g.id, { ...g, order: i }]));

function titleCase(id) {
  return String(id)
    .split(/[_\s-]+/)
    .filter(Boolean)
    .map((w) => w[0].toUpperCase() + w.slice(1))
    .join(' ');
}

/** { group: [setting] } → tabs in a fixed order; groups the screen does not know come last, by name. */
export function orderGroups(grouped) {
  const out = [];
  for (const [id, list] of Object.entries(grouped || {})) {
    if (!Array.isArray(list) || list.length === 0) continue;
    const meta = KNOWN.get(id) || { id, label: titleCase(id), icon: 'settings', description: '', order: GROUPS.length };
    out.push({ ...meta, id, settings: list });
  }
  return out.sort((a, b) => a.order - b.order || a.id.localeCompare(b.id));
}

export function isOn(value) {
  const v = String(value ?? '')
    .trim()
    .toLowerCase();
  return v === '1' || v === 'true';
}

/**
 * The text of a switch, in the form the stored value already uses: seeded
 * switches hold "1"/"0", switches saved as booleans "true"/"false".
 */
export function switchText(on, original) {
  const o = String(original ?? '')
    .trim()
    .toLowerCase();
  if (o === 'true' || o === 'false') return on ? 'true' : 'false';
  return on ? '1' : '0';
}

const INTEGER = /^-?\d+$/;
const HEX = /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/i;

/** The screen's own check of one value; '' when it may be saved. */
export function checkValue(type, value) {
  const v = String(value ?? '').trim();
  if (type === 'integer') {
    if (!INTEGER.test(v)) return 'Isi dengan bilangan bulat, misalnya 0 atau 15.';
    if (Number(v) < 0) return 'Nilai tidak boleh negatif.';
  }
  if (type === 'color' && !HEX.test(v)) return 'Gunakan kode warna HEX, misalnya #0284c7.';
  return '';
}

/** Value to store: integers and colours without surrounding blanks, other texts as typed. */
export function normalizeValue(type, value) {
  const v = String(value ?? '');
  if (type === 'integer' || type === 'color') return v.trim();
  return v;
}

/** { key: value } of the keys whose value differs from the loaded one. */
export function changedValues(originals, current) {
  const out = {};
  for (const [key, value] of Object.entries(current || {})) {
    if (!Object.prototype.hasOwnProperty.call(originals || {}, key)) continue;
    if (String(value ?? '') !== String(originals[key] ?? '')) out[key] = String(value ?? '');
  }
  return out;
}
