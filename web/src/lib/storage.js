// Browser storage keys shared with every screen. All values are text; JSON
// values are written with JSON.stringify and read back leniently.

export const KEYS = Object.freeze({
  adminToken: 'admin_token',
  adminUser: 'admin_user',
  adminPermissions: 'admin_permissions',
  studentToken: 'student_token',
  studentUser: 'student_user',
  examSessionPrefix: 'cbt_sess_',
  deviceId: 'cbt_device_id',
  theme: 'cbt_theme',
  fontSize: 'cbt_font_size',
  gradeViewMode: 'cbt_grade_view_mode',
  bankShowViewMode: 'zv_bank_show_view_mode',
  aiGenerateLogs: 'ai_generate_logs',
});

export const STAFF_KEYS = Object.freeze([KEYS.adminToken, KEYS.adminUser, KEYS.adminPermissions]);
export const STUDENT_KEYS = Object.freeze([KEYS.studentToken, KEYS.studentUser]);

function store() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    // Storage can be blocked (privacy settings, sandboxed frames).
    return null;
  }
}

export function getItem(key) {
  const s = store();
  if (!s) return '';
  try {
    return s.getItem(key) ?? '';
  } catch {
    return '';
  }
}

export function setItem(key, value) {
  const s = store();
  if (!s) return;
  try {
    s.setItem(key, String(value));
  } catch {
    // Quota exceeded or storage disabled: the screen keeps working without it.
  }
}

export function removeItem(key) {
  const s = store();
  if (!s) return;
  try {
    s.removeItem(key);
  } catch {
    /* ignored */
  }
}

export function getJSON(key, fallback = null) {
  const raw = getItem(key);
  if (!raw) return fallback;
  try {
    const v = JSON.parse(raw);
    return v ?? fallback;
  } catch {
    return fallback;
  }
}

export function setJSON(key, value) {
  setItem(key, JSON.stringify(value));
}

export function clearStaffSession() {
  STAFF_KEYS.forEach(removeItem);
}

export function clearStudentSession() {
  STUDENT_KEYS.forEach(removeItem);
}

export function examSessionKey(sessionId) {
  return `${KEYS.examSessionPrefix}${sessionId}`;
}
