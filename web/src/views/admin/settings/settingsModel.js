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
  { id: 'ai', label: 'Layanan AI', icon: 'sparkles', description: 'Siapa yang boleh memakai layanan AI sekolah.' },
  { id: 'general', label: 'Umum', icon: 'layers', description: 'Pengaturan lain.' },
]);

// Names of the settings the system writes, for rows that carry no label of
// their own (a row added by a save, or one whose label was emptied).
export const SETTING_LABELS = Object.freeze({
  cbt_welcome_text: 'Teks Sambutan (Welcome)',
  cbt_exam_rules_text: 'Teks Tata Tertib Ujian (Rules)',
  cbt_finish_text: 'Teks Selesai (Finish)',
  cbt_token_life: 'Masa Berlaku Token (Menit)',
  cbt_blur_limit: 'Batas Toleransi Pindah Tab (Kali)',
  cbt_late_tolerance_minutes: 'Toleransi Keterlambatan Login (Menit, 0 = Bebas)',
  cbt_allowed_browser: 'Browser Wajib (User Agent Keyword, kosong = semua)',
  cbt_allow_multiple_devices: 'Izinkan Multi-Device (Pindah Perangkat Tanpa Lapor)',
  cbt_block_inspect: 'Blokir Klik Kanan & Inspect Element',
  cbt_logout_code_enabled: 'Wajibkan Kode Pengawas untuk Selesai Ujian',
  cbt_sync_interval: 'Interval Auto-Save Jawaban (Detik)',
  cbt_max_audio_plays: 'Batas Maksimal Putar Audio (0 = Tanpa Batas)',
  cbt_block_mobile: 'Blokir Perangkat HP/Tablet',
  cbt_global_monitoring: 'Izinkan Pengawasan Silang (Semua Guru)',
  enable_live_score: 'Aktifkan Fitur Live Score Dashboard',
  cbt_seb_quit_enabled: 'Tampilkan Tombol Keluar SEB',
  cbt_primary_color: 'Warna Utama (HEX)',
  cbt_secondary_color: 'Warna Sekunder (HEX)',
  app_brand_name: 'Nama Brand / Aplikasi',
  app_brand_tagline: 'Tagline Brand / Slogan',
  app_logo_url: 'Logo Utama (Warna)',
  app_logo_white_url: 'Logo Monokrom (Dark Mode)',
  app_favicon_url: 'Favicon Browser',
  app_login_banner_url: 'Banner Hero Halaman Login',
  app_footer_copyright: 'Teks Hak Cipta Footer',
  app_hide_quvela_badge: "Sembunyikan Atribusi 'Powered by ZV-Quvela'",
  app_copilot_name: 'Nama Asisten AI Copilot',
  app_copilot_avatar_url: 'Avatar AI Copilot',
  app_copilot_greeting: 'Pesan Pembuka Copilot',
  ai_share_to_teachers: 'Bagikan Layanan AI ke Guru',
  ai_allow_teacher_custom_keys: 'Izinkan Guru Memakai API Key Pribadi',
});

// Words of setting keys, for a key the screen has no name for.
const KEY_WORDS = Object.freeze({
  enable: 'aktifkan',
  enabled: 'aktif',
  disable: 'nonaktifkan',
  allow: 'izinkan',
  block: 'blokir',
  show: 'tampilkan',
  hide: 'sembunyikan',
  max: 'maksimal',
  min: 'minimal',
  limit: 'batas',
  token: 'token',
  text: 'teks',
  color: 'warna',
  url: 'alamat',
  name: 'nama',
  interval: 'interval',
  minutes: 'menit',
  seconds: 'detik',
  exam: 'ujian',
  student: 'siswa',
  students: 'siswa',
  teacher: 'guru',
  teachers: 'guru',
  logo: 'logo',
  code: 'kode',
  mode: 'mode',
  time: 'waktu',
  score: 'nilai',
  live: 'langsung',
  device: 'perangkat',
  devices: 'perangkat',
  multiple: 'banyak',
});

/**
 * The name shown for a setting: its stored label, else the screen's own name
 * for the key, else the key's words in plain Indonesian ("cbt_enable_token" →
 * "Aktifkan token"). The key itself is never the name.
 */
export function settingLabel(setting) {
  const own = String(setting?.label ?? '').trim();
  if (own) return own;
  const key = String(setting?.key ?? '');
  if (SETTING_LABELS[key]) return SETTING_LABELS[key];
  const words = key
    .replace(/^(cbt|app)_/, '')
    .split(/[_.\s-]+/)
    .filter(Boolean)
    .map((w) => KEY_WORDS[w.toLowerCase()] || w.toLowerCase());
  if (words.length === 0) return 'Pengaturan tanpa nama';
  const text = words.join(' ');
  return text[0].toUpperCase() + text.slice(1);
}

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

// Numbers the exam runner applies only within bounds (the server refuses the rest too).
const RUNNER_RANGES = Object.freeze({
  cbt_sync_interval: { min: 5, max: 3600, text: 'Isi 5 sampai 3600 detik: halaman ujian siswa tidak dapat menyimpan jawaban dengan interval lain.' },
  cbt_max_audio_plays: { min: 0, max: 1000, text: 'Isi 0 sampai 1000 (0 = tanpa batas).' },
});

/** The screen's own check of one value (of the setting `key`); '' when it may be saved. */
export function checkValue(type, value, key = '') {
  const v = String(value ?? '').trim();
  if (type === 'integer') {
    if (!INTEGER.test(v)) return 'Isi dengan bilangan bulat, misalnya 0 atau 15.';
    if (Number(v) < 0) return 'Nilai tidak boleh negatif.';
    const range = RUNNER_RANGES[key];
    if (range && (Number(v) < range.min || Number(v) > range.max)) return range.text;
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

// The groups the branding panel edits with its own form (colours, pictures
// with previews, the assistant) instead of one field per setting.
export const BRANDING_GROUPS = Object.freeze(['appearance', 'branding', 'copilot']);

// Tabs of the screen that are panels of their own rather than a group of settings.
export const PANELS = Object.freeze({
  branding: {
    id: 'branding',
    label: 'Branding',
    icon: 'school',
    description: 'Nama, warna, logo, footer dan persona asisten AI sekolah.',
    panel: true,
    settings: [],
  },
  seb: { id: 'seb', label: 'Safe Exam Browser', icon: 'shield', description: 'File konfigurasi .seb untuk komputer ujian.', panel: true, settings: [] },
  server: {
    id: 'server',
    label: 'Server',
    icon: 'settings',
    description: 'Pembaruan aplikasi, catatan crash dan uji kecepatan jaringan.',
    panel: true,
    settings: [],
  },
  backup: {
    id: 'backup',
    label: 'Cadangan',
    icon: 'database',
    description: 'Unduh cadangan data, pulihkan dari file cadangan, atau reset data sistem.',
    panel: true,
    settings: [],
  },
});

/**
 * The screen's tabs from the ordered groups: the branding groups give way to
 * the branding panel (where the first of them stood, else after the others),
 * then the Safe Exam Browser and server panels, and for administrators the backup panel last.
 */
export function settingTabs(ordered, { admin = false } = {}) {
  const out = [];
  let branding = false;
  for (const t of ordered || []) {
    if (BRANDING_GROUPS.includes(t.id)) {
      if (!branding) out.push(PANELS.branding);
      branding = true;
      continue;
    }
    out.push(t);
  }
  if (!branding) out.push(PANELS.branding);
  out.push(PANELS.seb);
  out.push(PANELS.server);
  if (admin) out.push(PANELS.backup);
  return out;
}
