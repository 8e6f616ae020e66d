// Who is logged in on each side. Browser storage is the record; this module
// keeps a reactive copy for the screens and re-reads storage whenever the
// request client may have changed it (after a 401, on every navigation).

import { reactive, readonly } from 'vue';
import { KEYS, getItem, getJSON, setItem, setJSON, removeItem, clearStaffSession, clearStudentSession } from '../lib/storage.js';
import { hasPrivilege } from '../lib/privilege.js';
import { staffLogin, studentLogin } from '../api/auth.js';
import { fetchPrivilegeMaps } from '../api/privilege.js';

const state = reactive({
  staffToken: '',
  staffUser: null,
  permissions: null,
  studentToken: '',
  student: null,
});

export function syncSession() {
  state.staffToken = getItem(KEYS.adminToken);
  state.staffUser = getJSON(KEYS.adminUser);
  state.permissions = getJSON(KEYS.adminPermissions);
  state.studentToken = getItem(KEYS.studentToken);
  state.student = getJSON(KEYS.studentUser);
}

syncSession();

export const ROLE_LABELS = Object.freeze({
  admin: 'Administrator',
  guru: 'Guru',
  operator: 'Operator',
});

export function roleLabel(role) {
  return ROLE_LABELS[role] || role || '-';
}

/** Store the privilege map of a non-admin role; an admin keeps none. */
async function loadPermissions(user) {
  if (!user || user.role === 'admin') {
    removeItem(KEYS.adminPermissions);
    return true;
  }
  const maps = await fetchPrivilegeMaps();
  const own = maps[user.role];
  setJSON(KEYS.adminPermissions, own && typeof own === 'object' ? own : {});
  return true;
}

export async function loginStaff(email, password) {
  const { token, user } = await staffLogin(email, password);
  if (!token || !user) throw new Error('Jawaban login tidak lengkap.');
  setItem(KEYS.adminToken, token);
  setJSON(KEYS.adminUser, user);
  let permissionsLoaded = true;
  try {
    await loadPermissions(user);
  } catch {
    // The session stands; menus stay closed until the map can be read.
    permissionsLoaded = false;
    removeItem(KEYS.adminPermissions);
  }
  syncSession();
  return { user, permissionsLoaded };
}

/**
 * Re-read the privilege map once per visit of the staff area, so a change made
 * by an administrator applies without logging out; the same call confirms the
 * stored token (a 401 ends the staff session through the request client).
 */
export async function refreshStaffSession() {
  const user = getJSON(KEYS.adminUser);
  if (!getItem(KEYS.adminToken) || !user) return;
  if (user.role === 'admin') {
    await fetchPrivilegeMaps();
  } else {
    await loadPermissions(user);
  }
  syncSession();
}

export function logoutStaff() {
  clearStaffSession();
  syncSession();
}

export async function loginStudent(studentId, password) {
  const { token, student } = await studentLogin(studentId, password);
  if (!token || !student) throw new Error('Jawaban login tidak lengkap.');
  setItem(KEYS.studentToken, token);
  setJSON(KEYS.studentUser, student);
  syncSession();
  return student;
}

export function logoutStudent() {
  clearStudentSession();
  syncSession();
}

export function can(key) {
  return hasPrivilege(state.staffUser, state.permissions, key);
}

export function useSession() {
  return { session: readonly(state), can, roleLabel, logoutStaff, logoutStudent };
}
